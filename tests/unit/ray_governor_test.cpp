#include "render/ray_governor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace zelvorine {
namespace {

constexpr std::int64_t kMs = 1'000'000;
const std::int64_t kPeriod = refresh_period_ns(60);  // 16.7 ms

// Runs the governor on frames presented every `period` ns whose cost at the count in use comes
// from `cost(t_ns, samples)`, for `seconds`; returns the count after every frame.
std::vector<int> run(RayGovernor& governor, std::int64_t& now, double seconds,
                     const std::function<std::int64_t(std::int64_t, int)>& cost) {
  std::vector<int> counts;
  const std::int64_t end = now + static_cast<std::int64_t>(seconds * 1e9);
  while (now < end) {
    now += kPeriod;
    note_frame_cost(governor, FrameCost{now, cost(now, governor.samples), governor.samples});
    counts.push_back(governor.samples);
  }
  return counts;
}

// The cost of a shader whose every ray costs `per_ray` ns over the frame: it grows with n*n.
std::function<std::int64_t(std::int64_t, int)> per_ray(std::int64_t ns) {
  return [ns](std::int64_t, int n) {
    return static_cast<std::int64_t>(std::min(1e15, static_cast<double>(ns) * n * n));
  };
}

int changes(const std::vector<int>& counts) {
  int n = 0;
  for (std::size_t i = 1; i < counts.size(); ++i) n += counts[i] != counts[i - 1];
  return n;
}

TEST(RayGovernor, FixedCountNeverMoves) {
  for (const bool adaptive : {false, true}) {
    for (const int samples : {0, -3}) {
      RayGovernor governor = start_governor(samples, adaptive, 60);
      std::int64_t now = 0;
      run(governor, now, 2.0, [](std::int64_t, int) { return 100 * kMs; });
      EXPECT_EQ(governor.samples, samples);
    }
  }
  RayGovernor fixed = start_governor(4, false, 60);
  std::int64_t now = 0;
  run(fixed, now, 2.0, [](std::int64_t, int) { return 100 * kMs; });
  EXPECT_EQ(fixed.samples, 4);
}

TEST(RayGovernor, RefreshPeriod) {
  EXPECT_EQ(refresh_period_ns(60), 16'666'667);
  EXPECT_EQ(refresh_period_ns(144), 6'944'444);
  EXPECT_EQ(refresh_period_ns(0), refresh_period_ns(kFallbackRefreshHz));
  EXPECT_EQ(refresh_period_ns(-5), refresh_period_ns(kFallbackRefreshHz));
}

// A frame far over the period lowers at once, to the count its cost predicts to fit; one
// slightly over waits for a second.
TEST(RayGovernor, LowersQuicklyToWhatFits) {
  struct Case {
    int ceiling;
    std::int64_t per_ray_ns;
    int settled;  // where it stays
  };
  const Case cases[] = {
      {4, 20 * kMs, 1},       // 320 ms a frame at 4x4: down to 1 at once
      {4, 1 * kMs, 3},        // 16 ms at 4x4 under a 14 ms budget: 3x3 (9 ms) fits
      {8, 1 * kMs / 2, 5},    // 32 ms at 8x8; 5x5 is 12.5 ms
      {1000, 1 * kMs, 3},     // a huge ceiling comes down in a few frames
      {INT_MAX, 1 * kMs, 3},  // and the largest one --samples takes
  };
  for (const Case& c : cases) {
    RayGovernor governor = start_governor(c.ceiling, true, 60);
    std::int64_t now = 0;
    const std::vector<int> counts = run(governor, now, 0.5, per_ray(c.per_ray_ns));
    int first_drop = 0;
    while (counts[first_drop] == c.ceiling) ++first_drop;
    EXPECT_LT(first_drop, 3) << c.ceiling;
    EXPECT_EQ(governor.samples, c.settled) << c.ceiling;
    // Well within half a second it has settled.
    EXPECT_EQ(counts[counts.size() / 2], c.settled) << c.ceiling;
  }
  // Just over the budget: a frame now and then is no reason, two of three are (in a row, or a
  // miss every other frame).
  RayGovernor governor = start_governor(2, true, 60);
  const std::int64_t just_over = 15 * kMs;
  for (const std::int64_t cost :
       {10 * kMs, just_over, 10 * kMs, 10 * kMs, just_over, 10 * kMs, 10 * kMs, just_over}) {
    note_frame_cost(governor, FrameCost{0, cost, 2});
  }
  EXPECT_EQ(governor.samples, 2);
  note_frame_cost(governor, FrameCost{0, just_over, 2});
  EXPECT_EQ(governor.samples, 1);
  RayGovernor alternating = start_governor(2, true, 60);
  std::int64_t now = 0;
  run(alternating, now, 1.0,
      [](std::int64_t t, int) { return (t / kPeriod) % 2 ? 24 * kMs : 8 * kMs; });
  EXPECT_EQ(alternating.samples, 1);
}

// A program's first frame carries the driver's one-off work (the shader compiled on first use):
// it lowers nothing, at the start and after a reload.
TEST(RayGovernor, FirstFrameOfAProgramIsNotJudged) {
  RayGovernor governor = start_governor(4, true, 60);
  note_frame_cost(governor, FrameCost{kPeriod, 300 * kMs, 4});
  std::int64_t now = kPeriod;
  run(governor, now, 1.0, per_ray(kMs / 2));
  EXPECT_EQ(governor.samples, 4);
  pass_over_next_frame(governor);
  note_frame_cost(governor, FrameCost{now + kPeriod, 300 * kMs, 4});
  EXPECT_EQ(governor.samples, 4);
  note_frame_cost(governor, FrameCost{now + 2 * kPeriod, 300 * kMs, 4});
  EXPECT_EQ(governor.samples, 1);
}

// Frames drawn before a change tell nothing about the new count.
TEST(RayGovernor, IgnoresFramesOfAnotherCount) {
  RayGovernor governor = start_governor(4, true, 60);
  note_frame_cost(governor, FrameCost{0, kMs, 4});
  note_frame_cost(governor, FrameCost{kPeriod, 100 * kMs, 4});
  ASSERT_EQ(governor.samples, 1);
  for (int n = 2; n < 10; ++n) note_frame_cost(governor, FrameCost{n * kPeriod, 100 * kMs, 4});
  EXPECT_EQ(governor.samples, 1);
  EXPECT_EQ(governor.recent_misses, 0u);
}

// Room for more: one step at a time, each after seconds of room, never two within 3 s.
TEST(RayGovernor, RaisesSlowlyOneStepAtATime) {
  RayGovernor governor = start_governor(4, true, 60);
  std::int64_t now = 0;
  run(governor, now, 0.2, per_ray(20 * kMs));  // an expensive section
  ASSERT_EQ(governor.samples, 1);
  // Then a cheap one: 0.5 ms a ray, 8 ms at 4x4.
  const std::vector<int> counts = run(governor, now, 12.0, per_ray(kMs / 2));
  EXPECT_EQ(counts.front(), 1);
  EXPECT_EQ(counts.back(), 4);
  EXPECT_EQ(changes(counts), 3);
  std::size_t last_change = 0;
  for (std::size_t i = 1; i < counts.size(); ++i) {
    if (counts[i] == counts[i - 1]) continue;
    EXPECT_EQ(counts[i], counts[i - 1] + 1);
    EXPECT_GE(static_cast<double>(i - last_change) * kPeriod, 3e9);
    last_change = i;
  }
  // Stray slow frames among a thousand a second (a busy machine) do not hold a raise back.
  RayGovernor busy = start_governor(2, true, 60);
  now = 0;
  run(busy, now, 0.2, per_ray(20 * kMs));
  ASSERT_EQ(busy.samples, 1);
  const std::vector<int> raised = run(busy, now, 6.0, [](std::int64_t t, int) {
    return (t / kPeriod) % 50 == 0 ? 12 * kMs : kMs / 2;
  });
  EXPECT_EQ(raised.back(), 2);

  // No room: a count whose next step would not fit stays.
  RayGovernor tight = start_governor(4, true, 60);
  now = 0;
  run(tight, now, 0.2, per_ray(20 * kMs));
  const std::vector<int> held = run(tight, now, 10.0, per_ray(3 * kMs));  // 2x2 would be 12 ms
  EXPECT_EQ(changes(held), 0);
  EXPECT_EQ(tight.samples, 1);
}

// A section that costs more gets fewer rays while it plays and more again after, without
// flapping, also where the cost sits near a threshold and the rule's prediction is wrong.
TEST(RayGovernor, FollowsASectionDownAndUpWithoutFlapping) {
  RayGovernor governor = start_governor(4, true, 60);
  std::int64_t now = 0;
  const auto section = [](std::int64_t t, int n) {
    const bool heavy = t > 4'000'000'000 && t < 8'000'000'000;
    return (heavy ? 3 * kMs : kMs / 2) * n * n;
  };
  const std::vector<int> counts = run(governor, now, 20.0, section);
  const auto at = [&](double seconds) {
    return counts[static_cast<std::size_t>(seconds * 1e9 / kPeriod)];
  };
  EXPECT_EQ(at(3.9), 4);
  EXPECT_EQ(at(4.5), 2);  // 48 ms at 4x4: 2x2 is predicted at 12 ms
  EXPECT_EQ(at(7.9), 2);
  EXPECT_EQ(at(19.9), 4);
  EXPECT_EQ(changes(counts), 3);  // down once, up twice

  // A count whose cost the square law underestimates: 2x2 costs 4x as predicted. Each try
  // fails, and the tries come further and further apart.
  RayGovernor wrong = start_governor(2, true, 60);
  now = 0;
  const std::vector<int> tries =
      run(wrong, now, 60.0, [](std::int64_t, int n) { return n == 1 ? 3 * kMs : 48 * kMs; });
  EXPECT_LE(changes(tries), 2 * 4);  // 3 s, 6 s, 12 s, 24 s apart at most
  EXPECT_EQ(tries.back(), 1);
}

// The prediction learns from the counts measured: the square law only where nothing else is
// known, and as the bound of what a count can cost.
TEST(RayGovernor, PredictsFromTheCountsMeasured) {
  struct Case {
    std::map<int, double> measured;
    int from;
    double cost;
    int samples;
    double predicted;
  };
  const Case cases[] = {
      {{}, 2, 8.0, 4, 32.0},                  // nothing else measured: the square law
      {{}, 2, 8.0, 1, 2.0},                   // downwards too
      {{{1, 10.0}, {4, 15.0}}, 1, 10.0, 2, 11.0},    // between two: a + b*n*n through them
      {{{1, 10.0}, {4, 15.0}}, 1, 10.0, 3, 38.0 / 3},
      {{{1, 10.0}, {2, 11.0}}, 2, 11.0, 4, 15.0},    // above two: through the nearest two
      {{{1, 10.0}, {4, 15.0}}, 1, 10.0, 4, 15.0},    // measured
      {{{2, 11.0}, {3, 12.0}}, 4, 40.0, 1, 2.75},    // below every one: the square law from 2
      {{{1, 10.0}, {2, 8.0}}, 1, 10.0, 2, 10.0},     // more rays never cost less
      {{{4, 320.0}}, 1, 0.5, 2, 2.0},  // a costlier section's figure: no more than the square law
      {{{4, 320.0}}, 1, 0.5, 4, 8.0},
      {{{1, 0.1}}, 4, 64.0, 2, 16.0},  // nor less than it downwards
      {{{2, 5.0}}, 2, 5.0, INT_MAX, 5.0 * (INT_MAX / 2.0) * (INT_MAX / 2.0)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(predicted_cost_ns(c.measured, c.from, c.cost, c.samples), c.predicted,
                1e-9 * c.predicted)
        << c.from << " -> " << c.samples;
  }
}

// Cost curves of every shape, after a costly start has brought the count down: the count comes
// back up to what the curve affords, one step at a time and seconds apart, and stays there.
TEST(RayGovernor, LearnsTheCostCurve) {
  using Cost = std::function<std::int64_t(std::int64_t, int)>;
  // A shader that marches one ray a pixel and more only near edges: 4x4 costs 1.5x of 1x1.
  const auto flat = [](double one_ray_ms) {
    return [one_ray_ms](int n) { return one_ray_ms * kMs * (1.0 + (n * n - 1) / 30.0); };
  };
  const auto costly_until = [](double seconds, std::function<double(int)> costly,
                               std::function<double(int)> after) -> Cost {
    return [=](std::int64_t t, int n) {
      return static_cast<std::int64_t>(t < seconds * 1e9 ? costly(n) : after(n));
    };
  };
  const auto square = [](double ms) { return [ms](int n) { return ms * kMs * n * n; }; };
  struct Case {
    const char* name;
    Cost cost;
    int low;       // the count at the end of the costly start, at most
    int settled;   // where it ends
    int changes;   // down and up, at most
    int ceiling = 4;
    double start_s = 1.9;  // how long the costly start lasts
  };
  const Case cases[] = {
      // The square law would see 2x2 at 4x the 6 ms of 1x1 and never raise; 4x4 is 9 ms.
      {"flat", costly_until(2.0, flat(30.0), flat(6.0)), 1, 4, 5},
      // 4x4 at 13 ms fits the refresh but leaves no room to raise to it: 3x3 it stays.
      {"flat near the budget", costly_until(2.0, flat(30.0), flat(13.0 / 1.5)), 1, 3, 4},
      {"quadratic", costly_until(2.0, square(20.0), square(0.5)), 1, 4, 4},
      {"quadratic, 3x3 affordable", costly_until(2.0, square(20.0), square(1.0)), 1, 3, 3},
      // Costlier from 4 s to 8 s, then cheap again.
      {"a costly section",
       [flat](std::int64_t t, int n) {
         const bool costly = t > 4'000'000'000 && t < 8'000'000'000;
         return static_cast<std::int64_t>(flat(costly ? 14.0 : 6.0)(n));
       },
       2, 4, 6, 4, 7.9},
      // A cut to a world where 2x2 rays cost twice 1x1, and miss: the frames that missed tell
      // what 2x2 costs there, not the cheap world's frames before them, and no raise is tried.
      {"a cut to a costlier world",
       [](std::int64_t t, int n) {
         const double one_ray_ms = t < 2'000'000'000 ? 3.0 : 8.0;
         return static_cast<std::int64_t>(one_ray_ms * kMs * (1.0 + (n * n - 1) / 3.0));
       },
       1, 1, 1, 2, 3.0},
  };
  for (const Case& c : cases) {
    RayGovernor governor = start_governor(c.ceiling, true, 60);
    std::int64_t now = 0;
    const std::vector<int> start = run(governor, now, c.start_s, c.cost);
    EXPECT_LE(start.back(), c.low) << c.name;
    const std::vector<int> rest = run(governor, now, 30.0, c.cost);
    EXPECT_EQ(rest.back(), c.settled) << c.name;
    std::vector<int> counts = start;
    counts.insert(counts.end(), rest.begin(), rest.end());
    EXPECT_LE(changes(counts), c.changes) << c.name;
    // Every raise is by one, 3 s after the one before; none is undone.
    std::int64_t last_raise = -1;
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] == rest[i - 1]) continue;
      EXPECT_EQ(rest[i], rest[i - 1] + 1) << c.name << " at " << i;
      const std::int64_t at = static_cast<std::int64_t>(i) * kPeriod;
      if (last_raise >= 0) {
        EXPECT_GE(at - last_raise, 3'000'000'000) << c.name;
      }
      last_raise = at;
    }
  }
}

TEST(RayGovernor, FrameCost) {
  const std::int64_t ok = kPeriod;
  const std::int64_t late = 2 * kPeriod;
  EXPECT_EQ(frame_cost(5 * kMs, ok, kPeriod, true), 5 * kMs);
  EXPECT_EQ(frame_cost(-1, ok, kPeriod, true), -1);           // nothing came in
  EXPECT_EQ(frame_cost(5 * kMs, late, kPeriod, true), late);  // the timer missed the work
  EXPECT_EQ(frame_cost(50 * kMs, late, kPeriod, true), 50 * kMs);
  EXPECT_EQ(frame_cost(-1, late, kPeriod, true), late);
  EXPECT_EQ(frame_cost(-1, ok, kPeriod, false), ok);  // no timer: the interval
  EXPECT_EQ(frame_cost(-1, -1, kPeriod, false), -1);  // the first frame
}

TEST(RunTally, QuantilesOfAnyNumberOfFrames) {
  CostHistogram histogram;
  EXPECT_EQ(cost_quantile(histogram, 0.5), 0);
  for (int ms = 1; ms <= 100; ++ms) add_cost(histogram, ms * kMs);
  EXPECT_NEAR(static_cast<double>(cost_quantile(histogram, 0.5)), 50e6, 0.5e6);
  EXPECT_NEAR(static_cast<double>(cost_quantile(histogram, 0.99)), 99e6, 1e6);
  EXPECT_NEAR(static_cast<double>(cost_quantile(histogram, 1.0)), 100e6, 1e6);
  // Out of the histogram's range: the end buckets, never out of bounds.
  add_cost(histogram, 0);
  add_cost(histogram, -5);
  add_cost(histogram, INT64_MAX);
  EXPECT_GT(cost_quantile(histogram, 1.0), 400'000 * kMs);
  EXPECT_LE(cost_quantile(histogram, 0.0), 1'100);
}

TEST(RunTally, SummaryAgreesWithTheFrames) {
  RunTally tally;
  tally.period_ns = kPeriod;
  std::int64_t now = 1'000 * kMs;
  for (int n = 0; n < 10; ++n) {  // 10 frames at 4x4, 100 ms apart: each one late
    tally_frame(tally, 4, now);
    tally_cost(tally, 90 * kMs);
    now += 100 * kMs;
  }
  for (int n = 0; n < 60; ++n) {  // 60 at 2x2 on time
    tally_frame(tally, 2, now);
    tally_cost(tally, 10 * kMs);
    now += kPeriod;
  }
  EXPECT_EQ(tally.frames, 70);
  EXPECT_EQ(tally.missed, 10);  // the nine 4x4 frames after the first, and the first 2x2 one
  EXPECT_EQ(run_summary_line(tally),
            "zelvorine: 70 frames drawn, 10 missed the refresh (60 Hz); GPU time per frame 10.0 ms "
            "median, 90.0 ms 99th percentile; 4x4 rays 1.0 s (10 frames), 2x2 rays 1.0 s (60 "
            "frames)");
  EXPECT_EQ(rays_status(2, 12'345'678), "  2x2 rays  12.3 ms GPU");
  EXPECT_EQ(rays_status(4, -1), "  4x4 rays  -- ms GPU");

  RunTally empty;
  empty.period_ns = refresh_period_ns(144);
  tally_frame(empty, 3, 0);
  EXPECT_EQ(run_summary_line(empty),
            "zelvorine: 1 frames drawn, 0 missed the refresh (144 Hz); GPU time per frame not "
            "measured; 3x3 rays 0.0 s (1 frame)");
}

}  // namespace
}  // namespace zelvorine
