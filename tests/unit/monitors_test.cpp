#include "display/monitors.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

VideoMode mode(int width, int height, int rate, int bits = 8) {
  return VideoMode{width, height, bits, bits, bits, rate};
}

// Two monitors side by side; the first offers 1920x1080 at 60 Hz twice, first with 24-bit and
// then with 30-bit colour.
std::vector<MonitorInfo> two_monitors() {
  MonitorInfo left{"DUMMY0", 0, 0, mode(1920, 1080, 60), {}};
  left.modes = {mode(1280, 720, 60), mode(1920, 1080, 60, 8), mode(1920, 1080, 60, 10),
                mode(1920, 1080, 144)};
  MonitorInfo right{"DUMMY1", 1920, 0, mode(2560, 1440, 144), {}};
  right.modes = {mode(1920, 1080, 60, 6), mode(2560, 1440, 144)};
  return {left, right};
}

TEST(MonitorListing, HeadersThenModesForEachMonitorInOrder) {
  EXPECT_EQ(monitor_listing(two_monitors()),
            "Monitor 0: DUMMY0\n"
            "  Position: 0, 0\n"
            "  Resolution: 1920x1080\n"
            "  Refresh Rate: 60 Hz\n"
            "  Supported modes:\n"
            "  - 1280x720 @ 60 Hz\n"
            "  - 1920x1080 @ 60 Hz\n"
            "  - 1920x1080 @ 60 Hz\n"
            "  - 1920x1080 @ 144 Hz\n"
            "Monitor 1: DUMMY1\n"
            "  Position: 1920, 0\n"
            "  Resolution: 2560x1440\n"
            "  Refresh Rate: 144 Hz\n"
            "  Supported modes:\n"
            "  - 1920x1080 @ 60 Hz\n"
            "  - 2560x1440 @ 144 Hz\n");
}

TEST(MonitorListing, NegativePositionAndNoModes) {
  const std::vector<MonitorInfo> monitors{
      {"left of primary", -1280, -200, mode(1280, 720, 75), {}}};
  EXPECT_EQ(monitor_listing(monitors),
            "Monitor 0: left of primary\n"
            "  Position: -1280, -200\n"
            "  Resolution: 1280x720\n"
            "  Refresh Rate: 75 Hz\n"
            "  Supported modes:\n");
  EXPECT_EQ(monitor_listing({}), "");
}

TEST(RequestedMode, SearchesOnlyTheRequestedMonitorAndTheLastMatchWins) {
  const auto monitors = two_monitors();
  struct Case {
    int monitor, width, height, rate;
    std::optional<int> red_bits;  // of the chosen mode, or nothing when none matches
  };
  const Case cases[] = {
      {0, 1920, 1080, 60, 10},             // both depths match: the later, 30-bit one
      {1, 1920, 1080, 60, 6},              // the same size on the other monitor
      {0, 1920, 1080, 144, 8},             // the rate tells modes of one size apart
      {0, 2560, 1440, 144, std::nullopt},  // offered by monitor 1 only
      {1, 1920, 1080, 144, std::nullopt},  // size matches, rate doesn't
      {0, 1080, 1920, 60, std::nullopt},   // width and height swapped
      {2, 1920, 1080, 60, std::nullopt},   // index past the end
      {-1, 1920, 1080, 60, std::nullopt},  // negative index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "monitor " << c.monitor << ", " << c.width << "x" << c.height
                                    << " @ " << c.rate);
    const auto found = find_requested_mode(monitors, c.monitor, c.width, c.height, c.rate);
    ASSERT_EQ(found.has_value(), c.red_bits.has_value());
    if (!found) continue;
    EXPECT_EQ(found->width, c.width);
    EXPECT_EQ(found->height, c.height);
    EXPECT_EQ(found->refresh_rate, c.rate);
    EXPECT_EQ(found->red_bits, *c.red_bits);
    EXPECT_EQ(found->green_bits, *c.red_bits);
    EXPECT_EQ(found->blue_bits, *c.red_bits);
  }
}

}  // namespace
}  // namespace zelvorine
