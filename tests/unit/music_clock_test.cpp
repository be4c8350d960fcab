#include "media/music_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

namespace zelvorine {
namespace {

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds
constexpr double kRate = 48000.0;

TEST(MusicClock, InterpolatesFromTheAnchorUpToTheFramesHandedOut) {
  const ClockAnchor anchor{1000.0, 2024.0, 5000 * kMs};
  struct Case {
    std::int64_t now_ns;  // when the position is read
    double frames;        // what it must be
  };
  for (const Case c : {Case{5000 * kMs, 1000.0},          // at the callback: its start
                       Case{5010 * kMs, 1480.0},          // 10 ms later: 480 frames on
                       Case{5000 * kMs + 1, 1000.000048},  // one nanosecond moves it
                       Case{5030 * kMs, 2024.0},          // past the buffer: held at its end
                       Case{4990 * kMs, 1000.0}}) {       // a read older than the anchor
    EXPECT_NEAR(interpolate(anchor, c.now_ns, kRate), c.frames, 1e-6) << c.now_ns;
  }
}

// A device whose callbacks come early and late: the position never steps back, never passes
// what has been handed out, and is never behind the start of the latest buffer.
TEST(MusicClock, StaysMonotonicAndBoundedUnderJitteryCallbacks) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> jitter(-4 * kMs, 8 * kMs);
  const std::int64_t buffer = 1024;
  const std::int64_t period = buffer * 1'000'000'000 / 48000;

  MusicClock clock{kRate, 0.0, false};
  ClockAnchor anchor = callback_anchor(0, buffer, 0);
  std::int64_t handed = buffer;
  std::int64_t next_callback = period + jitter(random);
  double previous = 0.0;
  for (std::int64_t now = 0; now < 5000 * kMs; now += 16'667'000 / 7) {
    while (next_callback <= now) {
      anchor = callback_anchor(handed, handed + buffer, next_callback);
      handed += buffer;
      next_callback += period + jitter(random);
    }
    const double position = read_position(clock, anchor, now);
    ASSERT_GE(position, previous) << now;
    ASSERT_LE(position, static_cast<double>(handed)) << now;
    ASSERT_GE(position, static_cast<double>(handed - buffer)) << now;
    previous = position;
  }
}

// Pausing freezes the value for as long as it lasts; resuming continues from it at the rate, and
// the next callback's anchor (a little ahead) does not pull it back.
TEST(MusicClock, PauseFreezesAndResumeContinues) {
  MusicClock clock{kRate, 0.0, false};
  const ClockAnchor playing = callback_anchor(4096, 5120, 100 * kMs);
  pause_clock(clock, playing, 110 * kMs);
  const double frozen = clock.last;
  EXPECT_DOUBLE_EQ(frozen, 4096 + 480);
  for (const std::int64_t later : {110 * kMs, 111 * kMs, 900 * kMs}) {
    EXPECT_EQ(read_position(clock, playing, later), frozen);
  }

  const ClockAnchor resumed = resume_clock(clock, 5120, 2000 * kMs);
  EXPECT_EQ(resumed.start, frozen);
  EXPECT_EQ(resumed.end, 5120);
  EXPECT_EQ(read_position(clock, resumed, 2000 * kMs), frozen);
  EXPECT_DOUBLE_EQ(read_position(clock, resumed, 2005 * kMs), frozen + 240);

  // The first callback after resuming starts at the frames handed out before the pause.
  const ClockAnchor next = callback_anchor(5120, 6144, 2006 * kMs);
  EXPECT_DOUBLE_EQ(read_position(clock, next, 2006 * kMs), 5120);
  EXPECT_DOUBLE_EQ(read_position(clock, next, 2008 * kMs), 5120 + 96);

  // Playing without a device: one anchor over the whole track, resumed the same way.
  MusicClock silent{kRate, 0.0, false};
  const ClockAnchor track{0.0, 48000.0, 0};
  pause_clock(silent, track, 250 * kMs);
  EXPECT_EQ(read_position(silent, track, 5000 * kMs), 12000);
  const ClockAnchor rest = resume_clock(silent, track.end, 6000 * kMs);
  EXPECT_EQ(read_position(silent, rest, 6500 * kMs), 36000);
  EXPECT_EQ(read_position(silent, rest, 9000 * kMs), 48000) << "rests at the end";
}

// A reader racing a writer sees only whole anchors.
TEST(MusicClock, AnchorCellNeverTears) {
  AnchorCell cell;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int64_t i = 1; i <= 300000; ++i) {
      cell.store({static_cast<double>(i), static_cast<double>(2 * i), 3 * i});
    }
    done = true;
  });
  std::int64_t torn = 0;
  double last = 0.0;
  while (!done) {
    const ClockAnchor seen = cell.load();
    if (seen.end != 2 * seen.start || seen.time_ns != static_cast<std::int64_t>(3 * seen.start) ||
        seen.start < last) {
      ++torn;
    }
    last = seen.start;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(cell.load().start, 300000.0);
}

}  // namespace
}  // namespace zelvorine
