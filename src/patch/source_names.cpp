/*
 * Turns the shader's comment lines into a table of numbers and names, then walks the log once,
 * copying it to a new string and putting a name in place of a known number. Both passes read
 * numbers through the same two helpers, so a number is bounded and parsed alike in shader and log.
 */
#include "patch/source_names.hpp"

#include <cstddef>

namespace zelvorine {
namespace {

constexpr std::string_view kEntry = "// source ";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at `at` (which may be empty), and where it ends.
std::size_t digits_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// A number of at most nine digits, which fits any source number a shader uses.
bool small_number(std::string_view text, unsigned long& value) {
  // Nine digits reach at most 999999999, which 32 bits hold, so the sum below cannot overflow. The
  // caller passes digits only; on false, value keeps what it had.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned long>(c - '0');
  return true;
}

}  // namespace

std::map<unsigned long, std::string> shader_sources(std::string_view shader) {
  std::map<unsigned long, std::string> sources;
  std::size_t start = 0;
  while (start < shader.size()) {
    std::size_t end = shader.find('\n', start);
    if (end == std::string_view::npos) end = shader.size();
    std::string_view line = shader.substr(start, end - start);
    // Without this, a shader with CRLF line ends would give names ending in a carriage return.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // For a last line without a newline this steps one past the end, which ends the loop.
    start = end + 1;
    if (line.substr(0, kEntry.size()) != kEntry) continue;
    const std::size_t number_end = digits_end(line, kEntry.size());
    unsigned long number = 0;
    if (!small_number(line.substr(kEntry.size(), number_end - kEntry.size()), number)) continue;
    if (line.substr(number_end, 2) != ": " || number_end + 2 >= line.size()) continue;
    sources.emplace(number, std::string(line.substr(number_end + 2)));
  }
  return sources;
}

std::string name_shader_sources(std::string_view log, std::string_view shader) {
  const std::map<unsigned long, std::string> sources = shader_sources(shader);
  if (sources.empty()) return std::string(log);
  std::string out;
  out.reserve(log.size());
  std::size_t at = 0;
  while (at < log.size()) {
    const bool starts_token = at == 0 || log[at - 1] == '\n' || log[at - 1] == ' ';
    if (starts_token && is_digit(log[at])) {
      const std::size_t number_end = digits_end(log, at);
      // For "3:57(12)" at 0, number_end is 1 and line_end is 4, where the '(' stands. "3:(" gives
      // a line_end of 2, no digits after the colon, and fails the test below.
      const std::size_t line_end = number_end < log.size() && log[number_end] == ':'
                                       ? digits_end(log, number_end + 1)
                                       : number_end;
      unsigned long number = 0;
      const auto named = small_number(log.substr(at, number_end - at), number)
                             ? sources.find(number)
                             : sources.end();
      if (named != sources.end() && line_end > number_end + 1 && line_end < log.size() &&
          (log[line_end] == '(' || log[line_end] == ':')) {
        out += named->second;
        at = number_end;  // the ':' and the line number follow as they are
        continue;
      }
      out.append(log.substr(at, number_end - at));
      at = number_end;
      continue;
    }
    out += log[at++];
  }
  return out;
}

}  // namespace zelvorine
