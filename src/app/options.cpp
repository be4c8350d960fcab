/*
 * Turns the program's arguments into a CommandLine, checks the options against each other and the
 * music's length, and builds the help text. One option table feeds getopt_long, the help and the
 * wording of errors. parse_command_line converts whole numbers and times at once but leaves the
 * resolution as text for parse_resolution, which run calls later. check_options comes after
 * parsing because it needs the duration. Faults in options throw UsageError, a bad resolution
 * FatalError. Parsing goes through getopt's process-wide variables, so two parses must not
 * overlap.
 */
#include "app/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "base/time_text.hpp"
#include "base/errors.hpp"
#include "render/output_limits.hpp"

#ifndef ZELVORINE_VERSION
#error "the build defines ZELVORINE_VERSION"
#endif

namespace zelvorine {
namespace {

// Ids for long options start at 1000, beyond any character code, so the parser can tell them from
// a short letter by testing for less than 256. OPT_HELP equals 'h' so that -h and --help reach the
// same case.
enum OptionId : int {
  OPT_LIST_MONITORS = 1000,
  OPT_MONITOR,
  OPT_RESOLUTION,
  OPT_RATE,
  OPT_PRINT_SHADER,
  OPT_SAMPLES,
  OPT_VIDEO,
  OPT_WINDOWED,
  OPT_FROM,
  OPT_TO,
  OPT_CYCLE,
  OPT_WATCH,
  OPT_ADAPT,
  OPT_HELP = 'h',
  OPT_VERSION = 'V',  // short only: a long --version would make --v ambiguous with --video
};

// One row per option: its name, whether it takes a value, the value's placeholder and its help.
struct OptionRow {
  // Without the leading dashes; error handling also matches typed prefixes against it.
  const char* name;
  int id;
  const char* value_name;  // nullptr for a switch
  const char* help;
  // Shown in the help only. Parsing never reads it, so editing it does not change what a left-out
  // option yields.
  const char* default_text;  // nullptr when there is nothing to show
};

// A new row also needs an OptionId and a case in parse_command_line. Without the case the option
// falls into the default branch and is reported as an error although the help lists it.
constexpr OptionRow kOptionRows[] = {
    {"list-monitors", OPT_LIST_MONITORS, nullptr, "List all monitors and modes.", nullptr},
    {"monitor", OPT_MONITOR, "INDEX", "Monitor to start demo on.", "0"},
    {"resolution", OPT_RESOLUTION, "WxH", "Resolution to use, in the form [WIDTH]x[HEIGHT].",
     "1920x1080"},
    {"rate", OPT_RATE, "HZ", "Rate to use in Hz.", "60"},
    {"print-shader", OPT_PRINT_SHADER, nullptr, "Print the shader and exit.", nullptr},
    {"samples", OPT_SAMPLES, "N", "Set supersampling to something you can afford.", "4"},
    {"video", OPT_VIDEO, "FILE", "Render a video.", nullptr},
    // The options below must never make a prefix of the ones above ambiguous: none of them
    // starts with l, m, p, s, v, h, "re" or "ra"; nor may a later one make "--f", "--t", "--c",
    // "--wi" or "--wa" ambiguous.
    {"windowed", OPT_WINDOWED, nullptr, "Play in a window centred on the monitor, no mode change.",
     nullptr},
    {"from", OPT_FROM, "TIME", "Start at TIME: seconds (42.5) or minutes:seconds (1:05.25).",
     nullptr},
    {"to", OPT_TO, "TIME", "End at TIME.", nullptr},
    {"cycle", OPT_CYCLE, nullptr, "Live: start again at the end (or --to), forever.", nullptr},
    {"watch", OPT_WATCH, nullptr, "Live: reload the patch when it changes on disk.", nullptr},
    {"adapt", OPT_ADAPT, nullptr, "Live: as many rays as the refresh rate allows, up to --samples.",
     nullptr},
    {"help", OPT_HELP, nullptr, "Show this help and exit.", nullptr},
};

// A whole number that fits an int: an optional sign and decimal digits, nothing else.
std::optional<int> parse_int(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // One sign at most: from_chars would take the '-' of "+-0" after a skipped '+'.
  if (first != last && *first == '+') {
    // from_chars accepts no leading '+', so it is skipped by hand.
    ++first;
    if (first != last && *first == '-') return std::nullopt;
  }
  if (first == last || (*first == '-' && first + 1 == last)) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Both tests are needed: "2147483648" sets the error because it overflows int, while "60Hz"
  // converts to 60 without an error and is caught only because end stops at the 'H'.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

// Checks the form, not the range: "--monitor=-1" passes here and is refused by run once the
// monitors are known.
int int_option(const char* option, const char* text) {
  const auto value = parse_int(text);
  if (!value) {
    throw UsageError(std::string("option '--") + option + "' needs a whole number, not '" + text +
                     "'");
  }
  return *value;
}

// A time past the end of the music still passes here; check_options catches it, since the duration
// is not known during parsing.
double time_option(const char* option, const char* text) {
  const auto value = parse_time(text);
  if (!value) {
    throw UsageError(std::string("option '--") + option +
                     "' needs a time in seconds (42.5) or minutes and seconds (1:05.25), not '" +
                     text + "'");
  }
  return *value;
}

}  // namespace

void check_options(const Options& options, double duration) {
  const auto check_within = [duration](const char* option, double seconds) {
    // A time equal to the duration is accepted.
    if (seconds > duration) {
      throw UsageError(std::string("option '--") + option + "' is past the end of the music (" +
                       format_demo_time(seconds) + " of " + format_demo_time(duration) + ")");
    }
  };
  if (options.from) check_within("from", *options.from);
  if (options.to) check_within("to", *options.to);
  // A missing '--from' counts as 0, so "--to 0" alone is refused, as is "--from 10 --to 10": the
  // range must not be empty.
  if (options.to && *options.to <= options.from.value_or(0.0)) {
    throw UsageError("option '--to' must come after " +
                     (options.from ? "'--from' (" + format_demo_time(*options.from) + ")"
                                   : std::string("the start")));
  }
  if (options.video && options.cycle) {
    throw UsageError("option '--cycle' is for live playback; it cannot go with '--video'");
  }
  if (options.video && options.watch) {
    throw UsageError("option '--watch' is for live playback; it cannot go with '--video'");
  }
  if (options.video && options.adapt) {
    throw UsageError(
        "option '--adapt' is for live playback; it cannot go with '--video', which keeps its "
        "--samples exactly in every frame");
  }
}

// The order decides when several options are given: a listing wins over printing the shader, which
// wins over an export. It matches run, where a listing returns before the video file is opened.
RunKind run_kind(const Options& options) {
  if (options.list_monitors) return RunKind::LISTING;
  if (options.print_shader) return RunKind::PRINT_SHADER;
  if (options.video) return RunKind::EXPORT;
  return RunKind::LIVE;
}

std::string usage_line() {
  return "Usage: zelvorine [OPTIONS]";
}

std::string version_text() {
  return std::string("zelvorine ") + ZELVORINE_VERSION;
}

std::string help_text() {
  std::ostringstream out;
  out << usage_line() << "\n"
      << "Zelvorine by Plomvareth: a real-time demo, played full screen in time with its music.\n"
      << "This is " << version_text() << ".\n"
      << "\nOptions:\n";
  // The option in a column of 32 characters, then its help.
  const auto write_row = [&out](const std::string& left, const std::string& help) {
    // "      --resolution=WxH" is 22 characters and gets 10 blanks; an entry of 32 or more still
    // gets one, so it never runs into its help.
    out << left << std::string(left.size() < 32 ? 32 - left.size() : 1, ' ') << help << "\n";
  };
  for (const auto& row : kOptionRows) {
    std::string left = std::string(row.id == OPT_HELP ? "  -h, --" : "      --") + row.name;
    if (row.value_name) left += std::string("=") + row.value_name;
    std::string help = row.help;
    if (row.default_text) help += std::string(" (default: ") + row.default_text + ")";
    write_row(left, help);
  }
  // Added by hand because each table row also becomes a long option, and this one has only a
  // letter.
  write_row("  -V", "Show the version and exit.");
  out << "\nKeys: Space pauses and resumes, Escape or Ctrl+Q quits.\n"
      << "Live only: Left and Right seek 5 s (1 s with Shift), Home goes back to the start,\n"
      << "'.' and ',' step one frame while paused, F12 saves a screenshot.\n";
  return out.str();
}

// Reads every argument before returning, so a bad option after --help still throws. When a value
// option is repeated, the last one wins.
CommandLine parse_command_line(const std::vector<std::string>& args) {
  std::vector<option> long_options;
  for (const auto& row : kOptionRows) {
    long_options.push_back(
        {row.name, row.value_name ? required_argument : no_argument, nullptr, row.id});
  }
  // getopt_long finds the end of the array by this zero row.
  long_options.push_back({nullptr, 0, nullptr, 0});

  // getopt_long permutes and keeps pointers into argv, so give it a private, writable copy.
  std::vector<std::string> storage(args);
  // Slot 0 must hold a program name, because the scan begins at index 1.
  if (storage.empty()) storage.emplace_back("zelvorine");
  std::vector<char*> argv;
  // The pointers lead into the strings' own buffers, so storage must not grow or change from here
  // on.
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());

  CommandLine result;
  Options& options = result.options;
  optind = 0;  // full re-initialisation of getopt's state, so the parser can run more than once
  opterr = 0;  // messages are ours
  for (;;) {
    // getopt moves optind on before it reports an error, so the index of the argument about to be
    // read is kept for the messages. The 0 set above stands for "not started", which means
    // argument 1.
    const int previous_optind = optind == 0 ? 1 : optind;
    // '+' stops at the first argument that is not an option, and ':' makes a missing value return
    // ':' rather than '?'.
    const int id = getopt_long(argc, argv.data(), "+:hV", long_options.data(), nullptr);
    if (id == -1) break;
    switch (id) {
      case OPT_LIST_MONITORS:
        options.list_monitors = true;
        break;
      case OPT_MONITOR:
        options.monitor = int_option("monitor", optarg);
        break;
      case OPT_RESOLUTION:
        options.resolution = optarg;
        break;
      case OPT_RATE:
        options.rate = int_option("rate", optarg);
        break;
      case OPT_PRINT_SHADER:
        options.print_shader = true;
        break;
      case OPT_SAMPLES:
        options.samples = optarg;
        break;
      case OPT_VIDEO:
        options.video = optarg;
        break;
      case OPT_WINDOWED:
        options.windowed = true;
        break;
      case OPT_FROM:
        options.from = time_option("from", optarg);
        break;
      case OPT_TO:
        options.to = time_option("to", optarg);
        break;
      case OPT_CYCLE:
        options.cycle = true;
        break;
      case OPT_WATCH:
        options.watch = true;
        break;
      case OPT_ADAPT:
        options.adapt = true;
        break;
      case OPT_HELP:
        result.help = true;
        break;
      case OPT_VERSION:
        result.version = true;
        break;
      case ':':
        throw UsageError("option '" + storage[static_cast<size_t>(previous_optind)] +
                         "' needs a value");
      default: {
        // The index is capped to stay inside storage; below, the name is cut at '=' so that
        // "--windowed=1" is reported as '--windowed'.
        const std::string& arg = storage[static_cast<size_t>(std::min(previous_optind, argc - 1))];
        const std::string name = arg.substr(0, arg.find('='));
        // The "--" test matters because getopt also sets optopt for a long switch given a value:
        // "--help=x" leaves 'h' there, which alone would look like an unknown short letter. For
        // "-hx" the message names '-x'.
        if (optopt != 0 && optopt < 256 && name.rfind("--", 0) != 0) {
          throw UsageError(std::string("unrecognised option '-") + static_cast<char>(optopt) + "'");
        }
        // getopt_long also lands here for an ambiguous prefix and for a value given to a switch
        // (whose name, or unique prefix, then matches one option).
        int matches = 0;
        for (const auto& row : kOptionRows) {
          // "--w" matches windowed and watch and is ambiguous; "--cycle=1" matches one row, so the
          // fault is its value. The length test keeps a bare "--" from matching every row.
          if (name.size() > 2 && std::string(row.name).rfind(name.substr(2), 0) == 0) ++matches;
        }
        if (matches > 1) throw UsageError("option '" + name + "' is ambiguous");
        if (matches == 1) throw UsageError("option '" + name + "' takes no value");
        throw UsageError("unrecognised option '" + name + "'");
      }
    }
  }
  // With scanning stopped at the first non-option, "demo.mp4 --help" ends here, naming 'demo.mp4'.
  if (optind < argc) {
    throw UsageError("unexpected argument '" + storage[static_cast<size_t>(optind)] + "'");
  }
  return result;
}

// Form only: "0x0" passes. A second 'x', as in "1920x1080x2", fails the digit test on the height,
// and so does a sign.
bool matches_resolution_pattern(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos || x == 0 || x + 1 == text.size()) return false;
  const std::string_view width = text.substr(0, x);
  const std::string_view height = text.substr(x + 1);
  return std::all_of(width.begin(), width.end(), digit) &&
         std::all_of(height.begin(), height.end(), digit);
}

OutputSize parse_resolution(const std::string& resolution) {
  if (!matches_resolution_pattern(resolution)) {
    throw FatalError("Could not parse resolution string: `" + resolution + "`.");
  }
  const auto x = resolution.find('x');
  const auto width = parse_int(resolution.substr(0, x));
  const auto height = parse_int(resolution.substr(x + 1));
  // Digits too large for int pass the pattern but leave no value, so they are reported as out of
  // range, like a zero side.
  if (!width || !height || *width <= 0 || *height <= 0) {
    throw FatalError("Resolution out of range: `" + resolution +
                     "`: each side must be between 1 and " + std::to_string(kMaxOutputSide) +
                     " pixels.");
  }
  const OutputSize size{*width, *height};
  check_output_size(size);
  return size;
}

}  // namespace zelvorine
