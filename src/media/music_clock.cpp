/*
 * Turns uneven audio callback times into a position that moves smoothly. Each callback passes
 * through callback_anchor, which updates the cadence and returns a line segment: a start, a time,
 * a rate and an end. AnchorCell carries that segment to the reader, where read_position evaluates
 * it and keeps the result in clock.last as a floor. Resuming and seeking build replacement
 * segments. Only AnchorCell synchronises threads; the cadence and the clock rely on their callers
 * for that.
 */
#include "media/music_clock.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvorine {

CallbackCadence make_cadence(double rate, double buffer_frames, double bandwidth_hz) {
  CallbackCadence cadence;
  cadence.buffer_frames = buffer_frames;
  cadence.nominal_ns = buffer_frames / rate * 1e9;
  // The critically damped loop of a second-order DLL: omega = 2 pi B T.
  const double omega = 2.0 * std::numbers::pi * bandwidth_hz * cadence.nominal_ns * 1e-9;
  // With 1024 frames at 48000 Hz and 0.2 Hz, omega is about 0.0268, so the gains are about 0.038
  // and 0.0007: a callback 1 ms late moves the next prediction by only some 38 µs.
  cadence.gain_b = std::numbers::sqrt2 * omega;
  cadence.gain_c = omega * omega;
  return cadence;
}

ClockAnchor callback_anchor(CallbackCadence& cadence, std::int64_t handed_before,
                            std::int64_t handed_after, std::int64_t now_ns) {
  const double now = static_cast<double>(now_ns - cadence.origin_ns);
  const double error = now - cadence.next_ns;
  const bool restart = !cadence.locked || std::abs(error) > 2.0 * cadence.nominal_ns;
  if (restart) {
    cadence.locked = true;
    cadence.origin_ns = now_ns;
    cadence.this_ns = 0.0;
    cadence.period_ns = cadence.nominal_ns;
    cadence.next_ns = cadence.period_ns;
  } else {
    cadence.this_ns = cadence.next_ns;
    // This uses the period from before the correction below, so the order of the two lines
    // matters.
    cadence.next_ns += cadence.gain_b * error + cadence.period_ns;
    cadence.period_ns += cadence.gain_c * error;
  }
  ClockAnchor anchor;
  if (restart) {
    // Nothing handed out before is known to be playing: the buffer just filled starts when the
    // next callback is due. If the buffer before held nothing new either (the end of the music,
    // or a decoder that fell behind), everything handed out has been heard already.
    const bool drained =
        handed_before > 0 && cadence.playing_from == static_cast<double>(handed_before);
    anchor.start = static_cast<double>(handed_before);
    // An undrained restart dates the anchor one buffer ahead. Until then interpolate gives less
    // than the start, and clock.last holds the position still.
    anchor.time_ns = cadence.origin_ns + (drained ? 0 : std::llround(cadence.next_ns));
  } else {
    // In steady play with 1024-frame buffers, a callback handing out 2048 to 3072 gets start 1024
    // and end 3072.
    anchor.start = cadence.playing_from;
    anchor.time_ns = cadence.origin_ns + std::llround(cadence.this_ns);
  }
  // Overwritten only now, because the drained test and the start above need the previous
  // callback's value.
  cadence.playing_from = static_cast<double>(handed_before);
  anchor.end = static_cast<double>(handed_after);
  // At this rate the segment reaches start plus one buffer exactly at next_ns, where the next
  // anchor begins.
  anchor.rate = cadence.buffer_frames / (cadence.next_ns - cadence.this_ns) * 1e9;
  return anchor;
}

double interpolate(const ClockAnchor& anchor, std::int64_t now_ns) {
  const double moved = static_cast<double>(now_ns - anchor.time_ns) * 1e-9 * anchor.rate;
  return std::min(anchor.start + moved, anchor.end);
}

double read_position(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns) {
  if (!clock.paused) clock.last = std::max(clock.last, interpolate(anchor, now_ns));
  return clock.last;
}

void pause_clock(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns) {
  // Must come before the flag is set, since read_position stops updating clock.last once paused.
  read_position(clock, anchor, now_ns);
  clock.paused = true;
}

ClockAnchor resume_clock(MusicClock& clock, double handed_out, std::int64_t now_ns) {
  clock.paused = false;
  return {clock.last, std::max(handed_out, clock.last), now_ns, clock.rate};
}

std::int64_t seek_frame(double seconds, double rate, std::int64_t total_frames) {
  // Written as a negation so that NaN also lands on frame 0.
  if (!(seconds > 0.0)) return 0;
  const double frame = std::round(seconds * rate);
  // Compared as doubles before the cast, because converting an out-of-range value or infinity to
  // an integer is undefined.
  if (frame >= static_cast<double>(total_frames)) return total_frames;
  return static_cast<std::int64_t>(frame);
}

ClockAnchor seek_clock(MusicClock& clock, double frame, double end, std::int64_t now_ns) {
  // Assigned directly: the maximum in read_position would otherwise refuse a backward seek.
  clock.last = frame;
  return {frame, std::max(frame, end), now_ns, clock.rate};
}

void restart_cadence(CallbackCadence& cadence) {
  cadence.locked = false;
  cadence.playing_from = -1.0;  // matches no frame count: the next buffer is not a drained one
}

void AnchorCell::store(const ClockAnchor& anchor) {
  const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  // Keeps the field stores below from being seen before the odd count.
  std::atomic_thread_fence(std::memory_order_release);
  start_.store(anchor.start, std::memory_order_relaxed);
  end_.store(anchor.end, std::memory_order_relaxed);
  time_ns_.store(anchor.time_ns, std::memory_order_relaxed);
  rate_.store(anchor.rate, std::memory_order_relaxed);
  sequence_.store(sequence + 2, std::memory_order_release);
}

ClockAnchor AnchorCell::load() const {
  for (;;) {
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1U) != 0) continue;
    ClockAnchor anchor{start_.load(std::memory_order_relaxed), end_.load(std::memory_order_relaxed),
                       time_ns_.load(std::memory_order_relaxed),
                       rate_.load(std::memory_order_relaxed)};
    // Keeps the field reads above ahead of the second count check; a changed count means the
    // fields may mix two anchors.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return anchor;
  }
}

}  // namespace zelvorine
