#include "render/ray_governor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvorine {
namespace {

// Bucket i of the histogram holds costs from kFirstBucketNs * kBucketGrowth^i on.
constexpr double kFirstBucketNs = 1000.0;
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

}  // namespace

std::int64_t refresh_period_ns(int refresh_hz) {
  const int hz = refresh_hz > 0 ? refresh_hz : kFallbackRefreshHz;
  return (1'000'000'000 + hz / 2) / hz;
}

std::int64_t frame_cost(std::int64_t gpu_ns, std::int64_t interval_ns, std::int64_t period_ns,
                        bool timed) {
  if (!timed) return interval_ns;
  const bool missed = interval_ns >= 0 && 2 * interval_ns > 3 * period_ns;
  return missed ? std::max(gpu_ns, interval_ns) : gpu_ns;
}

RayGovernor start_governor(int samples, bool adaptive, int refresh_hz) {
  RayGovernor governor;
  governor.adaptive = adaptive && samples >= 1;
  governor.ceiling = samples;
  governor.samples = samples;
  governor.period_ns = refresh_period_ns(refresh_hz);
  governor.raise_wait_ns = kRaiseWaitNs;
  return governor;
}

void note_frame_cost(RayGovernor& governor, const FrameCost& cost) {
  RayGovernor& g = governor;
  if (!g.adaptive || cost.samples != g.samples) return;
  if (g.unjudged > 0) {
    --g.unjudged;
    return;
  }
  const double period = static_cast<double>(g.period_ns);
  const double spent = static_cast<double>(std::max<std::int64_t>(cost.cost_ns, 1));
  const std::int64_t now = cost.at_ns;
  const bool raise_pending = g.last_raise_ns >= 0 && g.last_change_ns == g.last_raise_ns;
  if (raise_pending && now - g.last_raise_ns >= kRaiseWaitNs) {
    g.raise_wait_ns = kRaiseWaitNs;  // the last raise held
  }

  if (g.smoothed_ns < 0.0) {
    g.smoothed_ns = spent;
  } else {
    const double since = static_cast<double>(std::max<std::int64_t>(now - g.last_note_ns, 0));
    g.smoothed_ns += (spent - g.smoothed_ns) * std::min(1.0, since / kSmoothingNs);
  }
  g.last_note_ns = now;

  const bool miss = spent > kMissBudget * period;
  g.recent_misses = ((g.recent_misses << 1) | (miss ? 1u : 0u)) & 7u;
  if (miss) {
    const bool lower_now = g.recent_misses == 3u || g.recent_misses >= 5u ||  // 2 of the last 3
                           spent > kSevereMiss * period;
    if (g.samples <= 1 || !lower_now) return;
    // The cost grows with the square of the count: the highest count predicted to fit.
    const double fit = std::floor(g.samples * std::sqrt(kMissBudget * period / spent));
    const int lower = static_cast<int>(std::clamp(fit, 1.0, static_cast<double>(g.samples - 1)));
    if (raise_pending && now - g.last_raise_ns < kRaiseWaitNs) {
      g.raise_wait_ns = std::min(2 * g.raise_wait_ns, kLongestRaiseWaitNs);  // it did not hold
    }
    g.samples = lower;
    g.last_change_ns = now;
    g.recent_misses = 0;
    g.smoothed_ns = -1.0;
    g.room_since_ns = -1;
    return;
  }

  const double step = (g.samples + 1.0) / g.samples;  // in double: the ceiling may be INT_MAX
  if (g.samples >= g.ceiling || g.smoothed_ns * step * step > kRaiseBudget * period) {
    g.room_since_ns = -1;
    return;
  }
  if (g.room_since_ns < 0) g.room_since_ns = now;
  const bool raised_lately = g.last_raise_ns >= 0 && now - g.last_raise_ns < kRaiseWaitNs;
  if (now - g.room_since_ns >= g.raise_wait_ns && !raised_lately) {
    ++g.samples;
    g.last_raise_ns = now;
    g.last_change_ns = now;
    g.room_since_ns = -1;
    g.smoothed_ns = -1.0;
  }
}

void pass_over_next_frame(RayGovernor& governor) {
  governor.unjudged = 1;
}

void add_cost(CostHistogram& histogram, std::int64_t cost_ns) {
  const double ratio = static_cast<double>(cost_ns) / kFirstBucketNs;
  double index = ratio > 1.0 ? std::floor(std::log(ratio) / std::log(kBucketGrowth)) : 0.0;
  index = std::min(index, static_cast<double>(CostHistogram::kBuckets - 1));
  ++histogram.counts[static_cast<std::size_t>(index)];
  ++histogram.total;
}

std::int64_t cost_quantile(const CostHistogram& histogram, double fraction) {
  if (histogram.total == 0) return 0;
  const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * histogram.total);
  const std::int64_t rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted));
  std::int64_t seen = 0;
  std::size_t index = 0;
  for (; index + 1 < CostHistogram::kBuckets; ++index) {
    seen += histogram.counts[index];
    if (seen >= rank) break;
  }
  return static_cast<std::int64_t>(kFirstBucketNs *
                                   std::pow(kBucketGrowth, static_cast<double>(index) + 0.5));
}

void tally_frame(RunTally& tally, int samples, std::int64_t now_ns) {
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
  add_cost(tally.gpu, cost_ns);
  tally.last_cost_ns = cost_ns;
}

std::string rays_status(int samples, std::int64_t cost_ns) {
  return "  " + rays(samples) + "  " +
         (cost_ns < 0 ? std::string("-- ms") : milliseconds(cost_ns)) + " GPU";
}

std::string run_summary_line(const RunTally& tally) {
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
  const char* separator = "; ";
  for (auto use = tally.use.rbegin(); use != tally.use.rend(); ++use) {
    line += separator + rays(use->first) + " " + seconds(use->second.time_ns) + " (" +
            std::to_string(use->second.frames) + (use->second.frames == 1 ? " frame)" : " frames)");
    separator = ", ";
  }
  return line;
}

}  // namespace zelvorine
