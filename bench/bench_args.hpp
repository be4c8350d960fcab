// bench_args.hpp: the benchmarks' command lines, read strictly.
//
// Every benchmark has a usage line; `-h` or `--help` prints it (and what the arguments mean) on
// standard output and ends with status 0, and an argument that cannot be read prints the usage
// and the reason on the error stream and ends with status 2, before anything is measured or
// written. Header-only, main thread, at start-up.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace bench_args {

struct Usage {
  const char* name;      // the program's name, e.g. "bench_loop"
  const char* synopsis;  // the arguments, e.g. "[seconds=3] [WxH=64x64]"
  const char* details;   // what they mean, one or more lines ending in a line feed
};

// Prints the help and exits 0 when any argument is -h or --help.
inline void answer_help(const Usage& usage, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("Usage: %s %s\n%s", usage.name, usage.synopsis, usage.details);
      std::exit(0);
    }
  }
}

[[noreturn]] inline void usage_error(const Usage& usage, const std::string& reason) {
  std::fprintf(stderr, "Usage: %s %s\n%s: %s\nTry '%s --help' for more information.\n", usage.name,
               usage.synopsis, usage.name, reason.c_str(), usage.name);
  std::exit(2);
}

// Refuses more than `most` positional arguments (and anything that looks like an option).
inline void check_count(const Usage& usage, int argc, char** argv, int most) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      usage_error(usage, std::string("unknown option ") + argv[i]);
    }
  }
  if (argc - 1 > most) usage_error(usage, std::string("too many arguments: ") + argv[most + 1]);
}

// A whole number from `low` to `high`, the whole text.
inline long whole_number(const Usage& usage, const char* what, const char* text, long low,
                         long high) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
    usage_error(usage, std::string(what) + " must be a whole number from " + std::to_string(low) +
                           " to " + std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

// A finite number of seconds above 0, the whole text.
inline double positive_seconds(const Usage& usage, const char* what, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0.0) {
    usage_error(usage,
                std::string(what) + " must be a number of seconds above 0, not '" + text + "'");
  }
  return value;
}

// A finite number of seconds at or above 0 (a moment of the demo), the whole text.
inline double seconds(const Usage& usage, const char* what, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0) {
    usage_error(usage, std::string(what) + " wants seconds at or above 0, not '" + text + "'");
  }
  return value;
}

// WIDTHxHEIGHT, each side from 1 to 16384 pixels.
inline std::pair<int, int> size(const Usage& usage, const char* what, const char* text) {
  const std::string value = text;
  const auto x = value.find('x');
  if (x == std::string::npos) {
    usage_error(usage, std::string(what) + " must be WIDTHxHEIGHT, not '" + value + "'");
  }
  const std::string width = value.substr(0, x);
  const std::string height = value.substr(x + 1);
  return {static_cast<int>(whole_number(usage, what, width.c_str(), 1, 16384)),
          static_cast<int>(whole_number(usage, what, height.c_str(), 1, 16384))};
}

// The live benchmarks' arguments, `[seconds] [WxH]`: the help answered, the count checked, each
// read strictly, the defaults where they are left out.
struct SecondsAndSize {
  double seconds;  // above 0
  int width;       // pixels, 1 to 16384
  int height;
};
inline SecondsAndSize seconds_and_size(const Usage& usage, int argc, char** argv,
                                       SecondsAndSize fallback) {
  answer_help(usage, argc, argv);
  check_count(usage, argc, argv, 2);
  if (argc > 1) fallback.seconds = positive_seconds(usage, "seconds", argv[1]);
  if (argc > 2) std::tie(fallback.width, fallback.height) = size(usage, "WxH", argv[2]);
  return fallback;
}

// `text` as one word of a POSIX shell command, whatever it holds (a path from the command line
// or from TMPDIR): in single quotes, each single quote written as '\''.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Reads one of the options that the shader bench and the shader probe share into `s` (a record
// with the fields stage, times, timeline, grid, per_world and per_transition); `next` gives the
// option's value. Returns false when `arg` is none of them.
template <class Settings, class Next>
bool read_stage_option(const Usage& usage, const std::string& arg, Next&& next, Settings& s) {
  if (arg == "--patch") {
    s.stage.patch = next();
  } else if (arg == "--size") {
    const std::string v = next();
    std::tie(s.stage.width, s.stage.height) = size(usage, "--size", v.c_str());
  } else if (arg == "--samples") {
    s.stage.samples = static_cast<int>(whole_number(usage, "--samples", next().c_str(), 1, 8));
  } else if (arg == "--times") {
    std::stringstream list(next());
    for (std::string item; std::getline(list, item, ',');) {
      s.times.push_back(seconds(usage, "--times", item.c_str()));
    }
    if (s.times.empty()) usage_error(usage, "--times needs at least one time");
  } else if (arg == "--timeline") {
    s.timeline = next();
  } else if (arg == "--grid") {
    s.grid = next();
  } else if (arg == "--per-world") {
    s.per_world = static_cast<int>(whole_number(usage, "--per-world", next().c_str(), 1, 1000));
  } else if (arg == "--per-transition") {
    s.per_transition =
        static_cast<int>(whole_number(usage, "--per-transition", next().c_str(), 1, 1000));
  } else {
    return false;
  }
  return true;
}

}  // namespace bench_args
