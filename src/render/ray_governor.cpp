/*
 * Chooses how many rays to trace from what recent frames cost, and separately keeps the run's
 * statistics. frame_cost settles which time counts for a frame, and note_frame_cost smooths it,
 * then lowers the count by searching predicted_cost_ns or raises it by one after lasting room. The
 * tally functions collect presentations and GPU times, which run_summary_line turns into text.
 * Governor and tally share no state, so the tally works for a fixed count too.
 */
#include "render/ray_governor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

namespace zelvorine {
namespace {

// Bucket i of the histogram holds costs from kFirstBucketNs * kBucketGrowth^i on.
constexpr double kFirstBucketNs = 1000.0;
// A quantile read from the middle of a bucket is thus within about half a percent of the true
// cost, inside the histogram's range.
constexpr double kBucketGrowth = 1.01;

std::string milliseconds(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / 1e6);
  return text;
}

std::string seconds(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ns) / 1e9);
  return text;
}

std::string rays(int samples) {
  return std::to_string(samples) + "x" + std::to_string(samples) + " rays";
}

// The cost at `samples` of a frame that costs `cost_ns` at `from`, if every ray costs the same.
double square_law(int from, double cost_ns, int samples) {
  const double ratio = static_cast<double>(samples) / from;
  return cost_ns * ratio * ratio;
}

// cost = a + b*n*n through two measured counts (`low` below `high`), at `samples`, from the one
// nearer to it; b is not below 0.
double fit(const std::pair<const int, double>& low, const std::pair<const int, double>& high,
           int samples) {
  const auto squared = [](int n) { return static_cast<double>(n) * n; };
  // With 6 ms at 2 and 18 ms at 4, b is 12 / (16 - 4) = 1 ms, so 3 is predicted at 6 + (9 - 4) =
  // 11 ms and 5 at 18 + (25 - 16) = 27 ms. Squaring in double keeps large counts from overflowing
  // int.
  const double b =
      std::max(0.0, (high.second - low.second) / (squared(high.first) - squared(low.first)));
  const auto& near = samples > high.first ? high : low;
  return near.second + b * (squared(samples) - squared(near.first));
}

}  // namespace

double predicted_cost_ns(const std::map<int, double>& measured, int from, double cost_ns,
                         int samples) {
  if (samples == from) return cost_ns;
  std::map<int, double> points = measured;
  // The given cost replaces the table's figure for this count, in a copy, so a caller can predict
  // from a single frame without changing what was measured.
  points[from] = cost_ns;
  double cost = 0.0;
  const auto exact = points.find(samples);
  const auto high = points.upper_bound(samples);
  if (exact != points.end()) {
    cost = exact->second;
  } else if (high == points.begin()) {
    cost = square_law(high->first, high->second, samples);  // below every measured count
  } else {
    const auto low = std::prev(high);
    if (high != points.end()) {
      cost = fit(*low, *high, samples);
    } else if (low != points.begin()) {
      cost = fit(*std::prev(low), *low, samples);
    } else {
      cost = square_law(low->first, low->second, samples);  // above the only measured count
    }
  }
  // For 20 ms at 4, the bound at 3 is 20 * 9 / 16 = 11.25 ms, so the answer lies between 11.25 and
  // 20 ms. The cost must not be negative, or the limits given to clamp would be reversed.
  const double bound = square_law(from, cost_ns, samples);
  return samples > from ? std::clamp(cost, cost_ns, bound) : std::clamp(cost, bound, cost_ns);
}

std::int64_t refresh_period_ns(int refresh_hz) {
  const int hz = refresh_hz > 0 ? refresh_hz : kFallbackRefreshHz;
  // Adding half the divisor rounds to nearest: 60 Hz gives 16,666,667 ns.
  return (1'000'000'000 + hz / 2) / hz;
}

std::int64_t frame_cost(std::int64_t gpu_ns, std::int64_t interval_ns, std::int64_t period_ns,
                        bool timed) {
  if (!timed) return interval_ns;
  // One and a half periods in whole numbers: at 60 Hz an interval above 25 ms is a miss. Without a
  // miss the result can still be -1, which the caller must not pass on.
  const bool missed = interval_ns >= 0 && 2 * interval_ns > 3 * period_ns;
  return missed ? std::max(gpu_ns, interval_ns) : gpu_ns;
}

RayGovernor start_governor(int samples, bool adaptive, int refresh_hz) {
  RayGovernor governor;
  governor.adaptive = adaptive && samples >= 1;
  governor.ceiling = samples;
  governor.samples = samples;
  governor.period_ns = refresh_period_ns(refresh_hz);
  // The field's default of 0 would let the count rise at the first sign of room.
  governor.raise_wait_ns = kRaiseWaitNs;
  return governor;
}

void note_frame_cost(RayGovernor& governor, const FrameCost& cost) {
  RayGovernor& g = governor;
  // Tested before unjudged, so a late cost from an earlier count does not use up the frame to be
  // passed over.
  if (!g.adaptive || cost.samples != g.samples) return;
  if (g.unjudged > 0) {
    --g.unjudged;
    return;
  }
  const double period = static_cast<double>(g.period_ns);
  // At least 1 ns, because the smoothed cost is a divisor below.
  const double spent = static_cast<double>(std::max<std::int64_t>(cost.cost_ns, 1));
  const std::int64_t now = cost.at_ns;
  // True while the latest change was a raise; a later lowering moves last_change_ns on.
  const bool raise_pending = g.last_raise_ns >= 0 && g.last_change_ns == g.last_raise_ns;
  if (raise_pending && now - g.last_raise_ns >= kRaiseWaitNs) {
    g.raise_wait_ns = kRaiseWaitNs;  // the last raise held
  }

  if (g.smoothed_ns < 0.0) {
    g.smoothed_ns = spent;
  } else {
    const double before = g.smoothed_ns;
    const double since = static_cast<double>(std::max<std::int64_t>(now - g.last_note_ns, 0));
    // The weight is the time since the last cost over 500 ms, so smoothing does not depend on the
    // frame rate. After 50 ms a 30 ms frame moves a figure of 10 ms by a tenth of the gap, to 12
    // ms; after 500 ms or more it replaces it.
    g.smoothed_ns += (spent - g.smoothed_ns) * std::min(1.0, since / kSmoothingNs);
    // The other counts' costs follow the level of this one's.
    for (auto& [samples, measured] : g.measured_ns) measured *= g.smoothed_ns / before;
  }
  // The loop above scaled this count's entry as well; the smoothed figure overwrites it.
  g.measured_ns[g.samples] = g.smoothed_ns;
  g.last_note_ns = now;

  const bool miss = spent > kMissBudget * period;
  // Three bits, the newest lowest. On a miss the low bit is set, so 3 means the last two missed, 5
  // the first and third, and 7 all three.
  g.recent_misses = ((g.recent_misses << 1) | (miss ? 1u : 0u)) & 7u;
  if (miss) {
    const bool lower_now = g.recent_misses == 3u || g.recent_misses >= 5u ||  // 2 of the last 3
                           spent > kSevereMiss * period;
    // A lone miss leaves room_since_ns alone, so one slow frame does not restart the wait for a
    // raise.
    if (g.samples <= 1 || !lower_now) return;
    // The highest count predicted to fit (1 if none is); the predictions grow with the count.
    int lower = 1;
    int highest = g.samples - 1;
    while (lower < highest) {
      // Rounded up, so that lower = middle always makes progress. At 60 Hz the budget is 14.2 ms:
      // with 40 ms at 4 and nothing else measured, 2 is predicted at 10 ms and fits, 3 at 22.5 ms
      // does not, and the count becomes 2.
      const int middle = lower + (highest - lower + 1) / 2;
      if (predicted_cost_ns(g.measured_ns, g.samples, spent, middle) <= kMissBudget * period) {
        lower = middle;
      } else {
        highest = middle - 1;
      }
    }
    if (raise_pending && now - g.last_raise_ns < kRaiseWaitNs) {
      // Repeated failures wait 3, 6, 12 and then 24 seconds, so a count that does not fit is tried
      // less and less often.
      g.raise_wait_ns = std::min(2 * g.raise_wait_ns, kLongestRaiseWaitNs);  // it did not hold
    }
    // The frames that missed tell the cost at the level now, more than the smoothed figure that
    // still holds the time before (the other side of a cut to a costlier world).
    g.measured_ns[g.samples] = spent;
    g.samples = lower;
    g.last_change_ns = now;
    // Misses, smoothed cost and room belong to the count just left, so all three start again.
    g.recent_misses = 0;
    g.smoothed_ns = -1.0;
    g.room_since_ns = -1;
    return;
  }

  if (g.samples >= g.ceiling ||  // first: the ceiling may be INT_MAX
      predicted_cost_ns(g.measured_ns, g.samples, g.smoothed_ns, g.samples + 1) >
          kRaiseBudget * period) {
    // One frame without predicted room restarts the wait. At 60 Hz the next count must fit in 11.7
    // ms: with 5 ms at 2 and 17 ms at 4, 3 is predicted at 10 ms and has room.
    g.room_since_ns = -1;
    return;
  }
  if (g.room_since_ns < 0) g.room_since_ns = now;
  const bool raised_lately = g.last_raise_ns >= 0 && now - g.last_raise_ns < kRaiseWaitNs;
  if (now - g.room_since_ns >= g.raise_wait_ns && !raised_lately) {
    ++g.samples;
    // Equal times for raise and change mark the raise as pending, to be judged by the frames that
    // follow.
    g.last_raise_ns = now;
    g.last_change_ns = now;
    g.room_since_ns = -1;
    g.smoothed_ns = -1.0;
  }
}

void pass_over_next_frame(RayGovernor& governor) {
  // Set, not added to: several calls before the next judged cost still pass over one frame.
  governor.unjudged = 1;
}

void add_cost(CostHistogram& histogram, std::int64_t cost_ns) {
  const double ratio = static_cast<double>(cost_ns) / kFirstBucketNs;
  // 2 ms is 2000 times the first bucket's start, and ln 2000 / ln 1.01 is 763.9, so it goes into
  // bucket 763. Costs up to 1 us go into bucket 0, and the limit is applied before the cast so
  // that the index stays in range.
  double index = ratio > 1.0 ? std::floor(std::log(ratio) / std::log(kBucketGrowth)) : 0.0;
  index = std::min(index, static_cast<double>(CostHistogram::kBuckets - 1));
  ++histogram.counts[static_cast<std::size_t>(index)];
  ++histogram.total;
}

std::int64_t cost_quantile(const CostHistogram& histogram, double fraction) {
  if (histogram.total == 0) return 0;
  // The rank counts from 1: 0.99 of 812 frames is 803.88, so the 804th smallest cost is wanted.
  const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * histogram.total);
  const std::int64_t rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted));
  std::int64_t seen = 0;
  std::size_t index = 0;
  for (; index + 1 < CostHistogram::kBuckets; ++index) {
    seen += histogram.counts[index];
    if (seen >= rank) break;
  }
  // Half a step up is the bucket's middle on the logarithmic scale; bucket 763 reads as about 1.99
  // ms.
  return static_cast<std::int64_t>(kFirstBucketNs *
                                   std::pow(kBucketGrowth, static_cast<double>(index) + 0.5));
}

void tally_frame(RunTally& tally, int samples, std::int64_t now_ns) {
  // The first frame has no interval to judge, and the last one of a run adds to the frame count
  // but not to the time.
  if (tally.last_present_ns >= 0) {
    const std::int64_t since = now_ns - tally.last_present_ns;
    tally.use[tally.last_samples].time_ns += since;
    if (2 * since > 3 * tally.period_ns) ++tally.missed;
  }
  ++tally.frames;
  ++tally.use[samples].frames;
  tally.last_present_ns = now_ns;
  tally.last_samples = samples;
}

void tally_cost(RunTally& tally, std::int64_t cost_ns) {
  // The cost must be a real measurement: -1 would be counted in the lowest bucket.
  add_cost(tally.gpu, cost_ns);
  tally.last_cost_ns = cost_ns;
}

std::string rays_status(int samples, std::int64_t cost_ns) {
  return "  " + rays(samples) + "  " +
         (cost_ns < 0 ? std::string("-- ms") : milliseconds(cost_ns)) + " GPU";
}

std::string run_summary_line(const RunTally& tally) {
  // Undoes refresh_period_ns with the same rounding, so 16,666,667 ns reads as 60 Hz; an unset
  // period gives 0.
  const std::int64_t hz =
      tally.period_ns > 0 ? (1'000'000'000 + tally.period_ns / 2) / tally.period_ns : 0;
  std::string line = "zelvorine: " + std::to_string(tally.frames) + " frames drawn, " +
                     std::to_string(tally.missed) + " missed the refresh (" + std::to_string(hz) +
                     " Hz); GPU time per frame ";
  if (tally.gpu.total == 0) {
    line += "not measured";
  } else {
    line += milliseconds(cost_quantile(tally.gpu, 0.5)) + " median, " +
            milliseconds(cost_quantile(tally.gpu, 0.99)) + " 99th percentile";
  }
  // A semicolon sets the first count off from the GPU figures, and commas part the rest. With no
  // frames drawn, nothing is added.
  const char* separator = "; ";
  for (auto use = tally.use.rbegin(); use != tally.use.rend(); ++use) {
    line += separator + rays(use->first) + " " + seconds(use->second.time_ns) + " (" +
            std::to_string(use->second.frames) + (use->second.frames == 1 ? " frame)" : " frames)");
    separator = ", ";
  }
  return line;
}

}  // namespace zelvorine
