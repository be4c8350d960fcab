#include "media/music_clock.hpp"

#include <algorithm>

namespace zelvorine {

double interpolate(const ClockAnchor& anchor, std::int64_t now_ns, double rate) {
  const std::int64_t elapsed_ns = std::max<std::int64_t>(now_ns - anchor.time_ns, 0);
  const double moved = static_cast<double>(elapsed_ns) * 1e-9 * rate;
  return std::min(anchor.start + moved, std::max(anchor.end, anchor.start));
}

double read_position(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns) {
  if (!clock.paused) clock.last = std::max(clock.last, interpolate(anchor, now_ns, clock.rate));
  return clock.last;
}

void pause_clock(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns) {
  read_position(clock, anchor, now_ns);
  clock.paused = true;
}

ClockAnchor resume_clock(MusicClock& clock, double handed_out, std::int64_t now_ns) {
  clock.paused = false;
  return {clock.last, std::max(handed_out, clock.last), now_ns};
}

void AnchorCell::store(const ClockAnchor& anchor) {
  const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  start_.store(anchor.start, std::memory_order_relaxed);
  end_.store(anchor.end, std::memory_order_relaxed);
  time_ns_.store(anchor.time_ns, std::memory_order_relaxed);
  sequence_.store(sequence + 2, std::memory_order_release);
}

ClockAnchor AnchorCell::load() const {
  for (;;) {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1U) != 0) continue;
    ClockAnchor anchor{start_.load(std::memory_order_relaxed), end_.load(std::memory_order_relaxed),
                       time_ns_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return anchor;
  }
}

}  // namespace zelvorine
