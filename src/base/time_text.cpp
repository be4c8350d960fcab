/*
 * Turns typed times into seconds and seconds back into text. Reading splits at the first colon and
 * hands each part to one strict number parser; writing rounds to whole milliseconds first and then
 * takes minutes, seconds and thousandths from that one integer. The functions share no state, just
 * the upper limit for shown times.
 */
#include "base/time_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zelvorine {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal digits with an optional fraction ("5", "05.25", "5.", ".5"), nothing else; its value.
// A number too large for a double is infinitely far: a time, but past any end.
std::optional<double> parse_seconds(const std::string& text) {
  // This scan settles the syntax first: from_chars alone would also accept a minus sign, "inf" and
  // "nan".
  std::size_t i = 0;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::size_t whole_digits = i;
  std::size_t fraction_digits = 0;
  if (i < text.size()) {
    if (text[i] != '.') return std::nullopt;
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      if (!is_digit(text[j])) return std::nullopt;
      ++fraction_digits;
    }
  }
  if (whole_digits == 0 && fraction_digits == 0) return std::nullopt;
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The longest time written out in full: 999999999:59.999.
constexpr double kLongestShownSeconds = 999999999.0 * 60.0 + 59.999;

// Whole milliseconds of a time, rounded, never negative, at most kLongestShownSeconds.
std::int64_t milliseconds(double seconds) {
  // Written as a negation so that NaN gives 0 too.
  if (!(seconds > 0.0)) return 0;
  // Infinity must be capped here, since llround has no defined result for it.
  if (!(seconds < kLongestShownSeconds)) seconds = kLongestShownSeconds;
  return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

}  // namespace

std::optional<double> parse_time(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return parse_seconds(text);
  const std::string minutes_text = text.substr(0, colon);
  if (minutes_text.empty()) return std::nullopt;
  // Minutes are whole: without this check parse_seconds would let "1.5:00" through.
  for (const char c : minutes_text) {
    if (!is_digit(c)) return std::nullopt;
  }
  const auto minutes = parse_seconds(minutes_text);
  const auto seconds = parse_seconds(text.substr(colon + 1));
  if (!minutes || !seconds || *seconds >= 60.0) return std::nullopt;
  // "1:05.25" gives 1 * 60 + 5.25 = 65.25.
  return *minutes * 60.0 + *seconds;
}

std::string format_demo_time(double seconds) {
  const std::int64_t ms = milliseconds(seconds);
  // The second test keeps the limit itself free of "over", which also ends the recursion after one
  // step.
  if (ms == milliseconds(kLongestShownSeconds) && seconds > kLongestShownSeconds) {
    return "over " + format_demo_time(kLongestShownSeconds);
  }
  char text[48];
  // Because rounding came first, 59.9996 is 60000 ms and reads "1:00.000", not "0:60.000".
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

std::string screenshot_file_name(double seconds) {
  const std::int64_t ms = milliseconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "zelvorine-%02lldm%02lld.%03llds.png",
                static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace zelvorine
