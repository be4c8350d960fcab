// time_text.hpp: demo times as the command line writes them.
//
// TIME is seconds ("42.5", ".5") or minutes and seconds ("1:05.25"): decimal digits with an
// optional fraction, the seconds after a colon below 60. A number of any length is a TIME; one
// too large for a double stands for an infinite time (past any end). Also the way the player writes a demo time for
// people (the status line) and for file names (screenshots). Pure functions; any thread; never
// throw.
#pragma once

#include <optional>
#include <string>

namespace zelvorine {

// The seconds a TIME stands for, or nothing when the text is not a TIME (signs, blanks,
// exponents, "1:60", "1:" and the like).
std::optional<double> parse_time(const std::string& text);

// A demo time as minutes, seconds and milliseconds, "m:ss.mmm" ("1:05.250"), rounded to the
// millisecond. Negative times read as 0; times beyond 999999999:59.999 (and infinity) read
// "over 999999999:59.999".
std::string format_demo_time(double seconds);

// A screenshot's file name for a demo time: "zelvorine-01m05.250s.png".
std::string screenshot_file_name(double seconds);

}  // namespace zelvorine
