// music_clock.hpp: the arithmetic of the music player's clock.
//
// The audio thread sets an anchor at every callback: the frames handed out before it (where the
// position stands at that moment), the frames handed out including it (the furthest the position
// may go) and the monotonic time. The main thread turns the latest anchor and the time elapsed
// since then into the position: interpolated at the sample rate, capped at what has been handed
// out, never below the last value it returned, and frozen while paused.
//
// Plain records and plain functions; AnchorCell carries an anchor from the audio thread to the
// main thread without a lock. Nothing here allocates or fails.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelvorine {

// Where the music stood at one moment, in frames at the output rate.
struct ClockAnchor {
  double start = 0.0;        // position at `time_ns`
  double end = 0.0;          // frames handed out so far: the position never passes this
  std::int64_t time_ns = 0;  // monotonic time of the anchor, in nanoseconds
};

// The reading side of the clock, kept by the main thread.
struct MusicClock {
  double rate = 48000.0;  // frames per second
  double last = 0.0;      // the last position returned, in frames
  bool paused = false;    // while set, the position stays at `last`
};

// The anchor of a callback at `now_ns` that hands out frames [handed_before, handed_after).
inline ClockAnchor callback_anchor(std::int64_t handed_before, std::int64_t handed_after,
                                   std::int64_t now_ns) {
  return {static_cast<double>(handed_before), static_cast<double>(handed_after), now_ns};
}

// The position the anchor gives at `now_ns`, in frames: its start plus the elapsed time at the
// clock's rate, no further than its end. A time before the anchor counts as no time.
double interpolate(const ClockAnchor& anchor, std::int64_t now_ns, double rate);

// The position at `now_ns`, in frames, as the main thread reports it: frozen while paused, and
// never below the last value returned. Records the value returned in clock.last.
double read_position(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns);

// Freezes the clock at its position at `now_ns`.
void pause_clock(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns);

// Unfreezes the clock at `now_ns`; returns the anchor to publish so the position continues from
// where it stood, towards the frames already handed out (`handed_out`).
ClockAnchor resume_clock(MusicClock& clock, double handed_out, std::int64_t now_ns);

// One anchor shared between one writer and readers, as a sequence lock: the writer never waits,
// a reader retries while a write is under way. Writers must not overlap each other.
class AnchorCell {
 public:
  void store(const ClockAnchor& anchor);
  ClockAnchor load() const;

 private:
  std::atomic<std::uint32_t> sequence_{0};  // odd while a write is under way
  std::atomic<double> start_{0.0};          // ClockAnchor::start
  std::atomic<double> end_{0.0};            // ClockAnchor::end
  std::atomic<std::int64_t> time_ns_{0};    // ClockAnchor::time_ns
};

}  // namespace zelvorine
