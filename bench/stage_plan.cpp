/*
 * Prepares what a benchmark or check renders, and judges the pixels read back, without touching
 * GL. load_timeline picks one of two JSON readers, and both build their spans through the same
 * helpers, so every Span they yield has finite ends and a positive length. The moment functions
 * then turn those spans into sample times. with_quality and count_non_finite stand apart, working
 * on shader text and on pixels, and no state is kept between calls.
 */
#include "stage_plan.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zelvorine {

namespace {

using json = nlohmann::json;

std::string_view trimmed(std::string_view line) {
  // The carriage return counts as blank so that a line from a CRLF file still matches.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

json parse_json(std::string_view text, const std::string& source) {
  // The false turns off the parser's own exceptions. A syntax error then comes back as a discarded
  // value, and the message can name the source.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error(source + " is not valid JSON");
  return document;
}

double seconds(const json& value, const std::string& where) {
  if (!value.is_number()) throw std::runtime_error(where + " is not a number of seconds");
  const double t = value.get<double>();
  if (!std::isfinite(t)) throw std::runtime_error(where + " is not finite");
  return t;
}

Span span(const json& start, const json& end, const std::string& where) {
  const Span s{seconds(start, where + " start"), seconds(end, where + " end")};
  // Equal ends are refused too: [4, 4] throws. Written as a negated comparison, it would also
  // reject NaN.
  if (!(s.end > s.start)) throw std::runtime_error(where + " ends before it starts");
  return s;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Copies the source line by line, replacing the matching line whole, so blanks around it go as
// well: with quality 3, "  #define QUALITY 1" followed by CRLF becomes "#define QUALITY 3" and a
// plain newline. Other lines are copied unchanged.
std::string with_quality(const std::string& source, int quality) {
  std::string out;
  out.reserve(source.size() + 8);
  int found = 0;
  std::size_t begin = 0;
  while (begin < source.size()) {
    std::size_t end = source.find('\n', begin);
    const bool last = end == std::string::npos;
    if (last) end = source.size();
    const std::string_view line(source.data() + begin, end - begin);
    // The whole trimmed line must be equal, so "#define QUALITY 10" or a line with a trailing
    // comment does not count.
    if (trimmed(line) == kQualityLine) {
      ++found;
      out += "#define QUALITY " + std::to_string(quality);
    } else {
      out += line;
    }
    // A last line without a newline stays without one.
    if (!last) out += '\n';
    begin = end + 1;
  }
  if (found != 1) {
    throw std::runtime_error("the shader must have exactly one line \"" +
                             std::string(kQualityLine) + "\" to switch the march budget; it has " +
                             std::to_string(found));
  }
  return out;
}

Timeline parse_timeline(std::string_view text, const std::string& source) {
  const json document = parse_json(text, source);
  // Keys are tested with contains before being read, here and below, because operator[] on a const
  // json object requires the key to exist.
  if (!document.is_object() || !document.contains("worlds") || !document["worlds"].is_array()) {
    throw std::runtime_error(source + " has no array \"worlds\"");
  }
  Timeline timeline;
  timeline.source = source;
  for (const json& w : document["worlds"]) {
    if (!w.is_object() || !w.contains("name") || !w["name"].is_string()) {
      throw std::runtime_error(source + ": a world without a name");
    }
    World world{w["name"].get<std::string>(), {}};
    const std::string where = source + ": world " + world.name;
    if (!w.contains("spans") || !w["spans"].is_array() || w["spans"].empty()) {
      throw std::runtime_error(where + " has no spans");
    }
    for (const json& s : w["spans"]) {
      if (!s.is_array() || s.size() != 2) {
        throw std::runtime_error(where + ": a span is not [start, end]");
      }
      world.spans.push_back(span(s[0], s[1], where + " span"));
    }
    timeline.worlds.push_back(std::move(world));
  }
  if (timeline.worlds.empty()) throw std::runtime_error(source + " lists no worlds");
  if (document.contains("transitions")) {
    if (!document["transitions"].is_array()) {
      throw std::runtime_error(source + ": \"transitions\" is not an array");
    }
    for (const json& t : document["transitions"]) {
      if (!t.is_object()) throw std::runtime_error(source + ": a transition is not an object");
      // Kind, from and to are only labels here: a missing or non-string one becomes empty, while
      // start and end are required.
      const auto text_of = [&](const char* key) {
        return t.contains(key) && t[key].is_string() ? t[key].get<std::string>() : std::string();
      };
      const std::string where = source + ": transition " + text_of("kind") + " " + text_of("from") +
                                " to " + text_of("to");
      if (!t.contains("start") || !t.contains("end")) {
        throw std::runtime_error(where + " has no start or end");
      }
      timeline.transitions.push_back(
          {text_of("kind"), text_of("from"), text_of("to"), span(t["start"], t["end"], where)});
    }
  }
  return timeline;
}

Timeline timeline_from_grid(std::string_view grid_text, const std::string& source) {
  const json grid = parse_json(grid_text, source);
  if (!grid.is_object() || !grid.contains("sections") || !grid["sections"].is_array() ||
      grid["sections"].empty()) {
    throw std::runtime_error(source + " has no sections");
  }
  Timeline timeline;
  timeline.source = source + " (its sections standing in for worlds)";
  for (const json& s : grid["sections"]) {
    // Unnamed sections all get the name "section", so names need not be unique.
    const std::string name = s.value("name", std::string("section"));
    if (!s.contains("start_seconds") || !s.contains("end_seconds")) {
      throw std::runtime_error(source + ": section " + name + " has no start or end");
    }
    timeline.worlds.push_back(
        {name, {span(s["start_seconds"], s["end_seconds"], source + ": section " + name)}});
  }
  return timeline;
}

Timeline load_timeline(const std::filesystem::path& timeline, const std::filesystem::path& grid) {
  // Only existence decides. A timeline file that exists but is malformed throws and does not fall
  // back to the grid.
  if (std::filesystem::exists(timeline)) {
    return parse_timeline(read_text(timeline), timeline.string());
  }
  return timeline_from_grid(read_text(grid), grid.string());
}

std::vector<double> world_moments(const World& world, const std::vector<Transition>& transitions,
                                  int count) {
  double total = 0.0;
  for (const Span& s : world.spans) total += s.end - s.start;
  std::vector<double> moments;
  for (int k = 0; k < count; ++k) {
    double along = (k + 0.5) / count * total;
    std::size_t i = 0;
    // A position exactly on a join goes to the start of the next span. The last span is never
    // stepped past, even if rounding leaves a little over.
    while (i + 1 < world.spans.size() && along >= world.spans[i].end - world.spans[i].start) {
      along -= world.spans[i].end - world.spans[i].start;
      ++i;
    }
    const Span& s = world.spans[i];
    double t = s.start + along;
    // Out of any transition that covers it: to the nearer of its edges that stays in the span.
    for (const Transition& tr : transitions) {
      if (t < tr.span.start || t >= tr.span.end) continue;
      // A transition includes its start but not its end, so leaving backwards takes a step of 1/60
      // s, while its end is already outside.
      const double before = tr.span.start - 1.0 / 60.0;
      const double after = tr.span.end;
      const bool before_ok = before >= s.start;
      const bool after_ok = after < s.end;
      // The earlier side wins a tie. In span [0, 10] with a transition [8, 10], a moment at 8.5
      // moves to about 7.983, since 10 is outside the span. If neither side fits, t stays put. A
      // moved t is tested against the transitions that follow.
      if (before_ok && (!after_ok || t - before <= after - t)) {
        t = before;
      } else if (after_ok) {
        t = after;
      }
    }
    moments.push_back(t);
  }
  return moments;
}

// From 10 to 12 s with count 4 this gives 10.25, 10.75, 11.25 and 11.75. The 0.5 also keeps the
// division in floating point.
std::vector<double> transition_moments(const Transition& transition, int count) {
  std::vector<double> moments;
  const double length = transition.span.end - transition.span.start;
  for (int k = 0; k < count; ++k)
    moments.push_back(transition.span.start + (k + 0.5) / count * length);
  return moments;
}

std::vector<double> even_moments(double end, int count) {
  std::vector<double> moments;
  // An end of 120 with count 3 gives 20, 60 and 100; a count of 0 gives none.
  for (int k = 0; k < count; ++k) moments.push_back((k + 0.5) / count * end);
  return moments;
}

NonFinite count_non_finite(const std::vector<float>& rgba) {
  NonFinite counts;
  // A pixel counts once per kind however many channels are bad, and in both counts if it has both.
  // An incomplete pixel at the tail is ignored.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    bool nan = false, inf = false;
    for (std::size_t c = 0; c < 4; ++c) {
      nan = nan || std::isnan(rgba[i + c]);
      inf = inf || std::isinf(rgba[i + c]);
    }
    counts.nan_pixels += nan ? 1 : 0;
    counts.inf_pixels += inf ? 1 : 0;
  }
  return counts;
}

}  // namespace zelvorine
