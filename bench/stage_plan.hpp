// stage_plan.hpp: what the shader benchmarks and checks render, decided before anything is drawn.
//
// The march budget switch in the shader's source, the demo's worlds and transitions read from the
// choreography's timeline (or the music grid's sections standing in for worlds), the moments
// measured in each, and the count of non-finite values in a read-back render target.
// Pure functions over plain records; any thread. Bad input throws std::runtime_error saying what
// is wrong and where.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvorine {

// The line of the fragment code that sets the march budget.
inline constexpr std::string_view kQualityLine = "#define QUALITY 1";

// The source with its one line `#define QUALITY 1` (blanks around it allowed) set to `quality`.
// Throws when the line is missing or stands more than once.
std::string with_quality(const std::string& source, int quality);

// A stretch of the demo, in seconds of the music's timeline.
struct Span {
  double start = 0.0;
  double end = 0.0;
};

// A place the demo goes to, shown during its spans.
struct World {
  std::string name;
  std::vector<Span> spans;
};

// A passage from one world to another.
struct Transition {
  std::string kind;  // iris, wipe, ...
  std::string from;  // world names
  std::string to;
  Span span;
};

struct Timeline {
  std::vector<World> worlds;
  std::vector<Transition> transitions;
  std::string source;  // what it was read from, for the reports
};

// Reads the choreography's timeline document:
//   {"worlds": [{"name": ..., "spans": [[start, end], ...]}, ...],
//    "transitions": [{"kind": ..., "from": ..., "to": ..., "start": ..., "end": ...}, ...]}
Timeline parse_timeline(std::string_view text, const std::string& source);

// The music grid's sections as worlds of one span each, with no transitions: for a demo whose
// choreography has no timeline of worlds.
Timeline timeline_from_grid(std::string_view grid_text, const std::string& source);

// The timeline file when it exists, else the grid's sections.
Timeline load_timeline(const std::filesystem::path& timeline, const std::filesystem::path& grid);

// `count` moments spread evenly over a world's spans taken end to end (each in the middle of its
// share), so that a long span gets more of them than a short one. Moments that fall inside a
// transition are moved to the nearest time outside it within the same span, where there is one.
std::vector<double> world_moments(const World& world, const std::vector<Transition>& transitions,
                                  int count);

// `count` moments spread evenly over a transition, each in the middle of its share.
std::vector<double> transition_moments(const Transition& transition, int count);

// `count` moments spread evenly over [0, end), each in the middle of its share.
std::vector<double> even_moments(double end, int count);

// Pixels of an RGBA float image (4 floats each) with a NaN, and with an infinity, in any channel.
struct NonFinite {
  std::size_t nan_pixels = 0;
  std::size_t inf_pixels = 0;
};
NonFinite count_non_finite(const std::vector<float>& rgba);

}  // namespace zelvorine
