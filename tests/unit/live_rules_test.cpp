/*
 * Playback rules are checked on plain numbers, with no clock or music running. play_range turns
 * the optional limits and the music's length into a range, and seeks and steps are held inside it.
 * end_action works from the time and the optional limit itself, while the frame rate builds up in
 * a FrameRate passed to successive calls.
 */
#include "render/live_rules.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

TEST(LiveRules, SeeksAndStepsStayWithinTheMusic) {
  const PlayRange whole = play_range(std::nullopt, std::nullopt, 60.0);
  EXPECT_EQ(seek_target(10.0, 5.0, whole), 15.0);
  EXPECT_EQ(seek_target(3.0, -5.0, whole), 0.0);
  EXPECT_EQ(seek_target(58.0, 5.0, whole), 60.0);
  EXPECT_EQ(seek_target(60.0, -1.0, whole), 59.0);
  // One step is a sixtieth of a second. The expected value is written as the same sum, so exact
  // comparison can hold.
  EXPECT_EQ(step_target(1.0, 1, whole), 1.0 + 1.0 / 60.0);
  EXPECT_EQ(step_target(1.0, -1, whole), 1.0 - 1.0 / 60.0);
  EXPECT_EQ(step_target(0.0, -1, whole), 0.0);
  EXPECT_EQ(step_target(60.0, 1, whole), 60.0);
}

// Left, Right, `,` and `.` never leave --from .. --to.
TEST(LiveRules, SeeksStayInsideTheRange) {
  // Targets are clamped, not refused: 22 - 5 = 17 becomes 20, and 28 + 5 = 33 becomes 30.
  const PlayRange range = play_range(20.0, 30.0, 60.0);
  EXPECT_EQ(seek_target(22.0, -5.0, range), 20.0);
  EXPECT_EQ(seek_target(28.0, 5.0, range), 30.0);
  EXPECT_EQ(seek_target(25.0, -1.0, range), 24.0);
  EXPECT_EQ(step_target(20.0, -1, range), 20.0);
  EXPECT_EQ(step_target(30.0, 1, range), 30.0);
  // --to past the music ends at the music; --from alone runs to the music's end.
  EXPECT_EQ(play_range(std::nullopt, 90.0, 60.0).end, 60.0);
  EXPECT_EQ(play_range(50.0, std::nullopt, 60.0).start, 50.0);
  EXPECT_EQ(play_range(50.0, std::nullopt, 60.0).end, 60.0);
}

// Reaching the limit counts as the end, so 20.0 of 20.0 quits but 19.99 plays on. Cycling restarts
// instead, and falls back to the duration when no limit is given.
TEST(LiveRules, EndOfTheRange) {
  struct Case {
    double t;
    std::optional<double> to;
    bool cycle;
    EndAction action;
  };
  const double duration = 30.0;
  for (const Case c : {
           Case{10.0, std::nullopt, false, EndAction::PLAY},
           Case{30.0, std::nullopt, false, EndAction::PLAY},  // the music's end ends nothing
           Case{30.0, std::nullopt, true, EndAction::RESTART},
           Case{29.99, std::nullopt, true, EndAction::PLAY},
           Case{19.99, 20.0, false, EndAction::PLAY},
           Case{20.0, 20.0, false, EndAction::QUIT},
           Case{25.0, 20.0, false, EndAction::QUIT},  // a seek past --to
           Case{20.0, 20.0, true, EndAction::RESTART},
       }) {
    EXPECT_EQ(end_action(c.t, c.to, duration, c.cycle), c.action)
        << c.t << " " << c.to.value_or(-1) << " " << c.cycle;
  }
}

TEST(LiveRules, FrameRateAndStatusLine) {
  FrameRate rate;
  // 20 ms in nanoseconds. Calls 0 to 50 span exactly one second but number 51, hence the first
  // rate of 51; calls 51 to 100 add 50 over the next second.
  constexpr std::int64_t kFrame = 1'000'000'000 / 50;
  for (int i = 0; i <= 50; ++i) count_frame(rate, 7'000'000'000 + i * kFrame);
  EXPECT_DOUBLE_EQ(rate.per_second, 51.0);  // 51 frames counted over the first second
  for (int i = 51; i <= 100; ++i) count_frame(rate, 7'000'000'000 + i * kFrame);
  EXPECT_DOUBLE_EQ(rate.per_second, 50.0);
  // 65.25 s splits into 1 minute and 5.250 seconds, and the rate is cut to one decimal.
  EXPECT_EQ(status_line(65.25, 59.94, false), "1:05.250  59.9 fps");
  EXPECT_EQ(status_line(0.0, 0.0, true), "0:00.000  0.0 fps  paused");
}

}  // namespace
}  // namespace zelvorine
