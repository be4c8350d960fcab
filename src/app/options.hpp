// options.hpp: the command line and the output size.
//
// Owns the Options record, read once at start-up and never changed afterwards. Pure functions,
// no state of their own (getopt_long's globals are reset on every call); main thread.
// Failures: UsageError for a command line that cannot be used (status 2), FatalError for a
// resolution that cannot make a window (status 1).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_size.hpp"
#include "display/display_plan.hpp"

namespace zelvorine {

// The parsed command line, one field per option.
struct Options {
  bool list_monitors = false;            // --list-monitors: print monitors and modes, then end
  int monitor = 0;                       // --monitor: index into the monitor list
  std::string resolution = "1920x1080";  // --resolution: [WIDTH]x[HEIGHT], checked later
  int rate = 60;                         // --rate: refresh rate in Hz
  bool print_shader = false;             // --print-shader: print the prepared shader, then end
  std::string samples = "4";             // --samples: supersampling count, read when it is set
  std::optional<std::string> video;      // --video: path of the video file to write
  bool windowed = false;                 // --windowed: a centred window, no mode change
  std::optional<double> from;            // --from: seconds of demo time to start at
  std::optional<double> to;              // --to: seconds of demo time to end at
  bool cycle = false;                    // --cycle: live, start again at the end, forever
  bool watch = false;                    // --watch: live, reload cables.json when it changes
  bool adapt = false;                    // --adapt: live, --samples is the most the count may be
};

// What the command line asks for.
struct CommandLine {
  bool help = false;     // -h/--help: print help_text() and end with status 0
  bool version = false;  // -V: print version_text() and end with status 0
  Options options;    // the options, when help is not asked for
};

// Reads the argument vector (argv[0] included). Throws UsageError on an unknown or ambiguous
// option, a missing value, a --monitor or --rate that is not a whole int, a --from or --to that is
// not a TIME (see time_text.hpp), or a positional argument.
CommandLine parse_command_line(const std::vector<std::string>& args);

// Checks what only the music's length can tell: --from and --to within the music (0 to
// `duration` seconds), --to after --from; and the live-only options without --video. Throws
// UsageError naming the option.
void check_options(const Options& options, double duration);

// What the options ask for: the listing, the shader, an export or live playback, in that order
// of precedence (the start-up sequence ends at the first of them that applies).
RunKind run_kind(const Options& options);

// "Usage: zelvorine [OPTIONS]"
std::string usage_line();

// The usage line, a sentence on the program with its version, and every option with its help.
std::string help_text();

// "zelvorine 1.0": the program's name and version, as the build sets it.
std::string version_text();

// Whether the text matches ^\d+x\d+$ (ASCII digits, a lower-case x, ASCII digits), checked in
// one pass without a regular expression, so any length is safe.
bool matches_resolution_pattern(std::string_view text);

// Matches resolution against ^\d+x\d+$ and splits it. Throws FatalError with
// "Could not parse resolution string: `TEXT`." when it doesn't match, a FatalError that names
// the text when a side is zero or doesn't fit an int, and one that names the size and the limit
// when it is beyond the fixed bound of output_limits.hpp.
OutputSize parse_resolution(const std::string& resolution);

}  // namespace zelvorine
