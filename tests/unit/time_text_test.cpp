/*
 * Checks how typed times become seconds and how demo times are written out. Parsing returns an
 * optional, so refused text stays distinct from a real zero. Formatting covers display text and
 * screenshot names, including rounding, negative input and huge values.
 */
#include "base/time_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelvorine {
namespace {

TEST(TimeText, ParsesSecondsAndMinutesAndSeconds) {
  const std::vector<std::pair<std::string, double>> good = {
      {"0", 0.0},           {"42.5", 42.5},
      {"42.", 42.0},        {"007", 7.0},
      {"1:05.25", 65.25},   {"1:5", 65.0},
      {"0:59.999", 59.999}, {"12:00", 720.0},
      {"100", 100.0},       {"0.016666666666666666", 0.016666666666666666},
      {".5", 0.5},          {"1:.5", 60.5},
      // Any number of digits is a time; past a double's range it is infinitely far.
      {"99999999999", 99999999999.0}, {"12345678901:00", 12345678901.0 * 60.0},
      {std::string(400, '9'), std::numeric_limits<double>::infinity()},
  };
  for (const auto& [text, seconds] : good) {
    EXPECT_EQ(parse_time(text), seconds) << text;
  }
  // Seconds must stay below 60 only after a minutes part: "100" is accepted above, "1:60" is not.
  // Both sides of a colon need a digit.
  for (const std::string text : {"", ".", "1:.", "abc", "-1", "+1", " 1", "1 ", "1e3", "inf", "nan",
                                 "1:60", "1:", ":5", "1:-5", "1:2:3", "1,5", "0x10", "1..2"}) {
    EXPECT_FALSE(parse_time(text).has_value()) << text;
  }
}

TEST(TimeText, DemoTimesForPeopleAndFileNames) {
  EXPECT_EQ(format_demo_time(65.25), "1:05.250");
  EXPECT_EQ(format_demo_time(0.0), "0:00.000");
  EXPECT_EQ(format_demo_time(-3.0), "0:00.000");
  EXPECT_EQ(format_demo_time(59.9996), "1:00.000");  // rounded, never "0:60.000"
  EXPECT_EQ(format_demo_time(725.0005), "12:05.001");
  EXPECT_EQ(screenshot_file_name(65.25), "zelvorine-01m05.250s.png");
  EXPECT_EQ(screenshot_file_name(0.0166666), "zelvorine-00m00.017s.png");
  // Minutes are padded to two digits but may grow wider: 6000 / 60 = 100.
  EXPECT_EQ(screenshot_file_name(6000.0), "zelvorine-100m00.000s.png");
}

// Times far past any music still read as minutes and seconds, never as overflowed numbers.
TEST(TimeText, HugeTimesStayReadable) {
  EXPECT_EQ(format_demo_time(999999999.0 * 60.0 + 59.999), "999999999:59.999");
  // 1e11 s is about 1.67e9 minutes, past the nine-digit limit; the next value, in milliseconds, is
  // about 2^63, where a signed 64-bit count overflows.
  for (const double seconds : {1e11, 9.2233720368547758e15, 1e300,
                               std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(format_demo_time(seconds), "over 999999999:59.999") << seconds;
  }
}

}  // namespace
}  // namespace zelvorine
