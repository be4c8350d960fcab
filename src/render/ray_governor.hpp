// ray_governor.hpp: the sample count of adaptive live playback (--adapt), and the run's tally.
//
// The shader traces iSamples x iSamples rays per pixel. With --adapt, --samples N is a ceiling
// and the governor picks the count from 1 to N that keeps each frame's GPU time within the
// display's refresh period with headroom: it lowers at once when frames miss, raises one step at
// a time after seconds of room, and never flips back and forth. The tally counts what a live run
// cost, with or without --adapt, for the status line and the closing summary.
//
// Usage:
//   RayGovernor governor = start_governor(4, true, 60);
//   each frame presented, with the GPU times that came in (timer queries read a frame or two late):
//     cost = frame_cost(gpu_ns, interval_ns, governor.period_ns, timed);
//     if (cost >= 0) note_frame_cost(governor, FrameCost{now_ns, cost, samples_in_use});
//     governor.samples  // the count for the next frame
//   each frame drawn: tally_frame(tally, ...); at the end: run_summary_line(tally).
//
// Plain records and pure functions, main thread. Nothing here fails.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace zelvorine {

// The refresh rate assumed when the display reports none.
inline constexpr int kFallbackRefreshHz = 60;

// One measured frame.
struct FrameCost {
  std::int64_t at_ns = 0;    // when its cost became known (monotonic clock)
  std::int64_t cost_ns = 0;  // its cost, by frame_cost()
  int samples = 1;           // the sample count it was drawn with
};

// The governor's state. Without --adapt it holds the --samples count and never changes it.
struct RayGovernor {
  bool adaptive = false;       // --adapt: the count follows the frames' cost
  int ceiling = 1;             // --samples: the highest count (and the fixed one without --adapt)
  int samples = 1;             // the count in use for the next frame
  std::int64_t period_ns = 0;  // the display's refresh period
  int unjudged = 1;            // frames still to pass unjudged: a program's first carries its build
  unsigned recent_misses = 0;  // of the last three frames at the current count, those over budget
  double smoothed_ns = -1.0;   // the cost at the current count, smoothed; -1: none yet
  // The cost measured at each count tried, smoothed: the current count's is smoothed_ns, the
  // others' as last measured (a count left because its frames missed: the frame that lowered
  // it), carried along in proportion as the current one's cost moves (a section that costs more
  // costs more at every count). What the predictions learn from.
  std::map<int, double> measured_ns;
  std::int64_t last_note_ns = -1;    // when the previous cost came in
  std::int64_t room_since_ns = -1;   // since when every frame had room for one step more; -1: none
  std::int64_t last_change_ns = -1;  // when the count last changed; -1: never
  std::int64_t last_raise_ns = -1;   // when it was last raised; -1: never
  std::int64_t raise_wait_ns = 0;    // the room a raise needs; doubles after a raise that failed
};

// The fractions of the refresh period the rule works with.
inline constexpr double kMissBudget = 0.85;  // a frame over this much of the period has no room
inline constexpr double kRaiseBudget = 0.7;  // one step more must be predicted within this
inline constexpr double kSevereMiss = 2.0;   // a frame this many periods long lowers at once
inline constexpr std::int64_t kSmoothingNs = 500'000'000;    // the smoothed cost's time constant
inline constexpr std::int64_t kRaiseWaitNs = 3'000'000'000;  // room before a raise
inline constexpr std::int64_t kLongestRaiseWaitNs = 24'000'000'000;  // after raises that failed

// The refresh period for a rate in Hz; kFallbackRefreshHz when the rate is not positive.
std::int64_t refresh_period_ns(int refresh_hz);

// The cost the rule goes by for the frame just presented, `interval_ns` after the one before (-1
// for the first): the newest GPU time of a frame with the count in use (`gpu_ns`, -1 when none
// came in), but the interval where the frame missed the refresh (more than one and a half
// periods) and the timer did not see it (a driver whose timer leaves part of the work out, as a
// software renderer's does, or work held up elsewhere), and the interval alone for a frame
// without a timer query (`timed` false). -1: nothing to go by.
std::int64_t frame_cost(std::int64_t gpu_ns, std::int64_t interval_ns, std::int64_t period_ns,
                        bool timed);

// A governor for `samples` (--samples) on a display of `refresh_hz`. Adaptive, it starts at the
// ceiling (at least 1); a ceiling below 1 leaves nothing to adapt and is held as it is.
RayGovernor start_governor(int samples, bool adaptive, int refresh_hz);

// Takes one frame's cost into account and may change `governor.samples`. A frame drawn with a
// count other than the one in use (from before a change) tells nothing and is ignored, and so
// does the first frame of a program (start_governor, pass_over_next_frame), which carries the
// driver's one-off work.
//   Lower: on a frame over kMissBudget of the period that is the second such of the last three,
//     or is over kSevereMiss periods.
//     The new count is the highest that predicted_cost_ns() puts within kMissBudget.
//   Raise: by one, when the cost smoothed over about kSmoothingNs has predicted the next count
//     within kRaiseBudget of the period for raise_wait_ns (a stray slow frame does not count), and
//     no raise came in the last kRaiseWaitNs. A raise undone within kRaiseWaitNs doubles the wait
//     for the next (up to kLongestRaiseWaitNs); a raise that holds for that long sets it back.
void note_frame_cost(RayGovernor& governor, const FrameCost& cost);

// The cost predicted at count `samples` for a frame that costs `cost_ns` at count `from`, by the
// costs measured at other counts (`measured`, at the level of the count in use):
//   - a count measured: what it cost;
//   - between two measured counts, or above two: cost = a + b*n*n through the nearest two (b not
//     below 0: more rays never cost less);
//   - above a single measured count, or below every one: the square law from the nearest.
// Whatever the table says, the rays of a frame can at most all cost as much as the ones at
// `from`: the square law from `from` bounds the prediction, from above for a higher count and
// from below for a lower one, and a higher count costs at least `cost_ns`, a lower one at most.
double predicted_cost_ns(const std::map<int, double>& measured, int from, double cost_ns,
                         int samples);

// The next frame carries one-off work (the build of a program that has taken the place of the
// running one, a screenshot's write): it is not judged.
void pass_over_next_frame(RayGovernor& governor);

// GPU times of frames in buckets about 1% wide, for the median and the 99th percentile of any
// number of frames in a fixed amount of memory.
struct CostHistogram {
  static constexpr std::size_t kBuckets = 2000;  // 1 us to about 7 minutes
  std::array<std::int64_t, kBuckets> counts{};
  std::int64_t total = 0;
};

void add_cost(CostHistogram& histogram, std::int64_t cost_ns);

// The cost under which `fraction` (0 to 1) of the frames lie, in nanoseconds (the middle of its
// bucket); 0 for an empty histogram.
std::int64_t cost_quantile(const CostHistogram& histogram, double fraction);

// How long one sample count was in use.
struct SamplesUse {
  long frames = 0;           // frames drawn with it
  std::int64_t time_ns = 0;  // wall time from their presentation to the next
};

// What a live run cost.
struct RunTally {
  std::int64_t period_ns = 0;         // the refresh period the frames are measured against
  long frames = 0;                    // frames drawn
  long missed = 0;                    // of them, frames that missed the refresh
  CostHistogram gpu;                  // the GPU time of every frame whose cost was measured
  std::map<int, SamplesUse> use;      // by sample count, highest first in the summary
  std::int64_t last_present_ns = -1;  // when the previous frame was presented; -1: none yet
  int last_samples = 0;               // the count of the previous frame
  std::int64_t last_cost_ns = -1;     // the latest measured GPU time; -1: none yet
};

// A frame drawn with `samples`, presented at `now_ns`. It missed the refresh when more than one
// and a half periods passed since the previous one (the old picture stood for another refresh).
// The time between the two presentations counts for the previous frame's count.
void tally_frame(RunTally& tally, int samples, std::int64_t now_ns);

// A frame's GPU time, as measured (a frame or two late).
void tally_cost(RunTally& tally, std::int64_t cost_ns);

// What the status line adds after the frame rate: "  4x4 rays  12.3 ms GPU" ("  -- ms GPU"
// before any frame has been measured).
std::string rays_status(int samples, std::int64_t cost_ns);

// The closing line, without a line feed:
// "zelvorine: 812 frames drawn, 23 missed the refresh (60 Hz); GPU time per frame 14.2 ms
// median, 31.0 ms 99th percentile; 4x4 rays 1.2 s (4 frames), 2x2 rays 24.8 s (800 frames)".
std::string run_summary_line(const RunTally& tally);

}  // namespace zelvorine
