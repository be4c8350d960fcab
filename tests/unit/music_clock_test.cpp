#include "media/music_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace zelvorine {
namespace {

constexpr std::int64_t kMs = 1'000'000;  // nanoseconds
constexpr double kRate = 48000.0;
constexpr std::int64_t kBuffer = 1024;

TEST(MusicClock, InterpolatesFromTheAnchorUpToTheFramesHandedOut) {
  const ClockAnchor anchor{1000.0, 2024.0, 5000 * kMs, kRate};
  struct Case {
    std::int64_t now_ns;  // when the position is read
    double frames;        // what it must be
  };
  for (const Case c : {Case{5000 * kMs, 1000.0},           // at the anchor: its start
                       Case{5010 * kMs, 1480.0},           // 10 ms later: 480 frames on
                       Case{5000 * kMs + 1, 1000.000048},  // one nanosecond moves it
                       Case{5030 * kMs, 2024.0},           // past what was handed out: held
                       Case{4990 * kMs, 520.0}}) {         // before the anchor: before its start
    EXPECT_NEAR(interpolate(anchor, c.now_ns), c.frames, 1e-6) << c.now_ns;
  }
  EXPECT_NEAR(interpolate({0.0, 1e9, 0, 44100.0}, 1000 * kMs), 44100.0, 1e-6) << "its own rate";
}

// A simulated device: a callback every buffer on average, each one early or late by up to
// `jitter`, the device playing `speed` times as fast as its nominal rate, and callbacks missing
// for `gap` from `gap_at`. The main thread reads the position every 16.667 ms.
struct Device {
  double speed = 1.0;        // the device's real pace against the nominal one
  std::int64_t jitter = 0;   // largest lateness or earliness of a callback, ns
  std::int64_t gap_at = -1;  // when callbacks stop for a while, ns (-1: never)
  std::int64_t gap = 0;      // how long they stop, ns
  std::int64_t total = -1;   // frames of music; silence afterwards (-1: endless)
};

struct Reads {
  std::vector<double> wall;      // seconds of each read
  std::vector<double> position;  // seconds the clock reported
  std::vector<double> handed;    // seconds handed out at each read
};

Reads simulate(const Device& device, double seconds) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::int64_t> jitter(-device.jitter, device.jitter);
  const double period = static_cast<double>(kBuffer) / kRate * 1e9 / device.speed;
  CallbackCadence cadence = make_cadence(kRate, kBuffer);
  MusicClock clock{kRate, 0.0, false};
  ClockAnchor anchor{0.0, 0.0, 0, kRate};
  std::int64_t handed = 0;
  std::int64_t callbacks = 0;
  std::int64_t next = 0;
  Reads reads;
  for (std::int64_t now = 0; now < static_cast<std::int64_t>(seconds * 1e9); now += 16'666'667) {
    while (next <= now) {
      const std::int64_t count =
          device.total < 0 ? kBuffer : std::clamp<std::int64_t>(device.total - handed, 0, kBuffer);
      anchor = callback_anchor(cadence, handed, handed + count, next);
      handed += count;
      ++callbacks;
      std::int64_t scheduled = std::llround(static_cast<double>(callbacks) * period);
      if (device.gap_at >= 0 && scheduled >= device.gap_at) scheduled += device.gap;
      next = scheduled + jitter(random);
    }
    reads.wall.push_back(static_cast<double>(now) * 1e-9);
    reads.position.push_back(read_position(clock, anchor, now) / kRate);
    reads.handed.push_back(static_cast<double>(handed) / kRate);
  }
  return reads;
}

// Δposition − Δwall between consecutive reads from `from` on, in ms: its standard deviation
// and the repeated values. Also checks that the position never steps back and never passes
// what has been handed out.
struct Steadiness {
  double sd_ms = 0.0;  // standard deviation of Δposition − Δwall × speed
  int repeats = 0;     // reads that returned the previous value
};

Steadiness check(const Reads& reads, double speed, double from) {
  double sum = 0.0, sum_sq = 0.0;
  int n = 0;
  Steadiness result;
  for (std::size_t i = 1; i < reads.wall.size(); ++i) {
    const double step = reads.position[i] - reads.position[i - 1];
    EXPECT_GE(step, 0.0) << "backwards at " << reads.wall[i];
    EXPECT_LE(reads.position[i], reads.handed[i]) << "past the samples at " << reads.wall[i];
    if (reads.wall[i - 1] < from) continue;
    if (step == 0.0) ++result.repeats;
    const double error = (step - (reads.wall[i] - reads.wall[i - 1]) * speed) * 1e3;
    sum += error;
    sum_sq += error * error;
    ++n;
  }
  const double mean = sum / n;
  result.sd_ms = std::sqrt(std::max(sum_sq / n - mean * mean, 0.0));
  return result;
}

// Callbacks early and late by up to 5 ms (a quarter of a buffer), on a device at its nominal
// pace, one a little fast and one a little slow: once locked on, the position moves smoothly at
// the device's pace.
TEST(MusicClock, FollowsTheDevicePaceThroughCallbackJitter) {
  for (const double speed : {1.0, 1.002, 0.96}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    const Reads reads = simulate({speed, 5 * kMs, -1, 0}, 12.0);
    const Steadiness steadiness = check(reads, speed, 4.0);
    EXPECT_LT(steadiness.sd_ms, 0.1) << steadiness.sd_ms;
    EXPECT_EQ(steadiness.repeats, 0);
    // From the start, once the first buffer plays, on a device at its nominal pace.
    if (speed == 1.0) {
      EXPECT_EQ(check(reads, speed, 0.01).repeats, 0);
    }
    // Behind what has been handed out by about one buffer, never by much more.
    EXPECT_NEAR(reads.handed.back() - reads.position.back(), kBuffer / kRate * 1.5,
                kBuffer / kRate);
  }
}

// Callbacks that stop for 300 ms (a stalled device): the position stops at what was handed out
// and continues once they come back.
TEST(MusicClock, HoldsThroughAStalledDevice) {
  const Reads reads = simulate({1.0, 2 * kMs, 2000 * kMs, 300 * kMs}, 5.0);
  check(reads, 1.0, 1e9);  // monotonic and capped throughout
  const auto at = [&](double t) {
    std::size_t i = 0;
    while (reads.wall[i] < t) ++i;
    return reads.position[i];
  };
  EXPECT_EQ(at(2.15), at(2.25)) << "held while no samples arrive";
  EXPECT_NEAR(at(4.5) - at(3.5), 1.0, 0.002) << "moving again afterwards";
}

// The music ends part-way through a buffer: the position comes to rest on its last frame, also
// on a device whose pace the filter cannot follow (four times too fast: it restarts again and
// again).
TEST(MusicClock, RestsOnTheLastFrameHandedOut) {
  const std::int64_t total = 48000 + 300;
  for (const double speed : {1.0, 4.0}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    const Reads reads = simulate({speed, 1 * kMs, -1, 0, total}, 2.0);
    check(reads, speed, 1e9);
    EXPECT_EQ(reads.position.back(), total / kRate);
    EXPECT_EQ(reads.handed.back(), total / kRate);
  }
}

// Pausing freezes the value for as long as it lasts; resuming continues from it at the nominal
// rate, and the next callback's anchor does not pull it back.
TEST(MusicClock, PauseFreezesAndResumeContinues) {
  MusicClock clock{kRate, 0.0, false};
  const ClockAnchor playing{4096, 6144, 100 * kMs, kRate};
  pause_clock(clock, playing, 110 * kMs);
  const double frozen = clock.last;
  EXPECT_DOUBLE_EQ(frozen, 4096 + 480);
  for (const std::int64_t later : {110 * kMs, 111 * kMs, 900 * kMs}) {
    EXPECT_EQ(read_position(clock, playing, later), frozen);
  }

  const ClockAnchor resumed = resume_clock(clock, 6144, 2000 * kMs);
  EXPECT_EQ(read_position(clock, resumed, 2000 * kMs), frozen);
  EXPECT_DOUBLE_EQ(read_position(clock, resumed, 2005 * kMs), frozen + 240);

  // The first callback after the gap starts its filter afresh: its buffer counts as starting to
  // play when the next callback is due, and the position moves on from the value reported.
  CallbackCadence cadence = make_cadence(kRate, kBuffer);
  const std::int64_t buffer_ns = kBuffer * 1'000'000'000 / 48000;
  const ClockAnchor next = callback_anchor(cadence, 6144, 7168, 2006 * kMs);
  EXPECT_EQ(next.start, 6144);
  EXPECT_NEAR(static_cast<double>(next.time_ns), 2006 * kMs + buffer_ns, 1.0);
  EXPECT_NEAR(read_position(clock, next, 2006 * kMs), 5120, 0.01);
  EXPECT_NEAR(read_position(clock, next, 2010 * kMs), 5120 + 192, 0.01);
  // The next one, on time, continues that anchor exactly.
  const ClockAnchor after = callback_anchor(cadence, 7168, 8192, 2006 * kMs + buffer_ns);
  EXPECT_EQ(after.start, 6144);
  EXPECT_EQ(after.time_ns, next.time_ns);
  // A callback whose anchor stands behind the value already reported does not pull it back.
  const double reported = clock.last;
  const ClockAnchor behind{reported - 500, reported + 1000, 2010 * kMs, kRate};
  EXPECT_EQ(read_position(clock, behind, 2010 * kMs), reported);
  EXPECT_EQ(read_position(clock, behind, 2011 * kMs), reported);
  EXPECT_NEAR(read_position(clock, behind, 2030 * kMs), reported - 500 + 960, 0.01);

  // Playing without a device: one anchor over the whole track, resumed the same way.
  MusicClock silent{kRate, 0.0, false};
  const ClockAnchor track{0.0, 48000.0, 0, kRate};
  pause_clock(silent, track, 250 * kMs);
  EXPECT_EQ(read_position(silent, track, 5000 * kMs), 12000);
  const ClockAnchor rest = resume_clock(silent, track.end, 6000 * kMs);
  EXPECT_EQ(read_position(silent, rest, 6500 * kMs), 36000);
  EXPECT_EQ(read_position(silent, rest, 9000 * kMs), 48000) << "rests at the end";
}

// A reader racing a writer sees only whole anchors.
TEST(MusicClock, SeekFrameIsTheNearestFrameWithinTheTrack) {
  struct Case {
    double seconds;
    std::int64_t frame;
  };
  for (const Case c :
       {Case{0.0, 0}, Case{-3.0, 0}, Case{1.0, 48000}, Case{1.0 / 60.0, 800}, Case{65.25, 3132000},
        Case{0.00001, 0}, Case{0.0000105, 1}, Case{66.0, 3168000}, Case{66.01, 3168000},
        Case{1e300, 3168000}, Case{std::nan(""), 0}}) {
    EXPECT_EQ(seek_frame(c.seconds, kRate, 3168000), c.frame) << c.seconds;
  }
  // Frame steps of 1/60 s from any sample land exactly 800 frames on.
  for (const std::int64_t from : {0LL, 1LL, 47999LL, 3131999LL}) {
    const double position = static_cast<double>(from) / kRate;
    EXPECT_EQ(seek_frame(position + 1.0 / 60.0, kRate, 1LL << 40), from + 800);
    if (from >= 800) {
      EXPECT_EQ(seek_frame(position - 1.0 / 60.0, kRate, 1LL << 40), from - 800);
    }
  }
}

// A seek back or forward: the next read is the target exactly, paused or not; the position stays
// there until a callback says the new sound plays, then moves on and never goes back again.
TEST(MusicClock, SeekLandsExactlyAndMovesOnFromThere) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    CallbackCadence cadence = make_cadence(kRate, kBuffer);
    MusicClock clock{kRate, 0.0, false};
    std::int64_t handed = 0;
    std::int64_t now = 0;
    ClockAnchor anchor;
    for (int i = 0; i < 50; ++i, now += 21333333) {  // a second of playing
      anchor = callback_anchor(cadence, handed, handed + kBuffer, now);
      handed += kBuffer;
      read_position(clock, anchor, now);
    }
    if (paused) pause_clock(clock, anchor, now);
    for (const double target : {1000.0, 30000.0, 0.0, 96000.0}) {
      anchor = seek_clock(clock, target, target, now);
      restart_cadence(cadence);
      handed = static_cast<std::int64_t>(target);
      EXPECT_EQ(read_position(clock, anchor, now), target);
      EXPECT_EQ(read_position(clock, anchor, now + 5 * kMs), target) << "nothing heard yet";
      if (paused) continue;
      double last = target;
      for (int i = 0; i < 10; ++i) {
        now += 21333333;
        anchor = callback_anchor(cadence, handed, handed + kBuffer, now);
        handed += kBuffer;
        const double read = read_position(clock, anchor, now + 3 * kMs);
        EXPECT_GE(read, last);
        last = read;
      }
      EXPECT_GT(last, target);
      EXPECT_LE(last, static_cast<double>(handed));
    }
  }
  // Without a device the clock runs on the timer from the target, up to the end of the track.
  MusicClock clock{kRate, 5000.0, false};
  const ClockAnchor anchor = seek_clock(clock, 480.0, 96000.0, 0);
  EXPECT_EQ(read_position(clock, anchor, 0), 480.0);
  EXPECT_NEAR(read_position(clock, anchor, 10 * kMs), 960.0, 1e-6);
}

TEST(MusicClock, AnchorCellNeverTears) {
  AnchorCell cell;
  cell.store({0.0, 0.0, 0, 0.0});
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int64_t i = 1; i <= 300000; ++i) {
      const auto x = static_cast<double>(i);
      cell.store({x, 2 * x, 3 * i, 4 * x});
    }
    done = true;
  });
  std::int64_t torn = 0;
  double last = 0.0;
  while (!done) {
    const ClockAnchor seen = cell.load();
    if (seen.end != 2 * seen.start || seen.time_ns != std::llround(3 * seen.start) ||
        seen.rate != 4 * seen.start || seen.start < last) {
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
