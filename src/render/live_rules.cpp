/*
 * Computes where playback may move, what follows at its end and what the status shows, from the
 * arguments alone. Seeks and frame steps clamp to a range built beforehand, and the caller keeps
 * the frame counter's record between calls.
 */
#include "render/live_rules.hpp"

#include <algorithm>
#include <cstdio>

#include "base/time_text.hpp"

namespace zelvorine {

PlayRange play_range(std::optional<double> from, std::optional<double> to, double duration) {
  // The outer max keeps the end at 0 or above, as the clamp below needs its bounds in order; from
  // 50 with to 30 gives 30 to 30.
  const double end = std::max(0.0, std::min(to.value_or(duration), duration));
  return PlayRange{std::clamp(from.value_or(0.0), 0.0, end), end};
}

double seek_target(double position, double by, const PlayRange& range) {
  return std::clamp(position + by, range.start, range.end);
}

double step_target(double position, int frames, const PlayRange& range) {
  return seek_target(position, frames * kFrameStepSeconds, range);
}

EndAction end_action(double t, std::optional<double> to, double duration, bool cycle) {
  if (t < to.value_or(duration)) return EndAction::PLAY;
  if (cycle) return EndAction::RESTART;
  return to ? EndAction::QUIT : EndAction::PLAY;
}

void count_frame(FrameRate& rate, std::int64_t now_ns) {
  constexpr std::int64_t kSecondNs = 1'000'000'000;
  if (rate.window_start_ns < 0) rate.window_start_ns = now_ns;
  ++rate.frames_in_window;
  const std::int64_t elapsed = now_ns - rate.window_start_ns;
  if (elapsed >= kSecondNs) {
    // Dividing by the time really elapsed keeps a late frame from inflating the figure: 60 frames
    // in 1.2 s give 50.0.
    rate.per_second =
        static_cast<double>(rate.frames_in_window) * 1e9 / static_cast<double>(elapsed);
    rate.window_start_ns = now_ns;
    rate.frames_in_window = 0;
  }
}

std::string status_line(double t, double frames_per_second, bool paused,
                        const std::string& beside) {
  char fps[32];
  std::snprintf(fps, sizeof fps, "%.1f fps", frames_per_second);
  return format_demo_time(t) + "  " + fps + beside + (paused ? "  paused" : "");
}

}  // namespace zelvorine
