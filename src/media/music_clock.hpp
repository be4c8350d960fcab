// music_clock.hpp: the arithmetic of the music player's clock.
//
// The audio thread sets an anchor at every callback: where the position stands at that moment,
// the frames handed out so far (the furthest the position may go), the moment itself and the
// pace of the device. The main thread turns the latest anchor and the monotonic time elapsed
// since then into the position: interpolated at that pace, capped at what has been handed out,
// never below the last value it returned, and frozen while paused.
//
// The callbacks of a device come at a steady average pace but each one early or late by the
// scheduler's whims. A callback's own time stamp would pass that jitter on to the position, as a
// jump when it comes early and a stall when it comes late. So the times are filtered by a
// second-order delay-locked loop, which follows the device's real pace (a device that plays a
// little slow is followed) while ignoring the jitter; consecutive anchors then continue each
// other exactly. The buffer just filled is queued behind the one the device is playing, so the
// position at a callback is the start of the buffer handed out at the callback before, which also
// leaves a late callback a buffer of slack before the cap.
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
  double rate = 48000.0;     // frames per second the position moves at from here
};

// The reading side of the clock, kept by the main thread. Between seeks it never goes back.
struct MusicClock {
  double rate = 48000.0;  // nominal frames per second, used when resuming
  double last = 0.0;      // the last position returned, in frames
  bool paused = false;    // while set, the position stays at `last`
};

// The callback side: the filtered pace of the device's callbacks, kept by the audio thread.
struct CallbackCadence {
  double buffer_frames = 1024.0;  // frames the device asks for at each callback
  double nominal_ns = 0.0;        // one buffer at the nominal rate, in nanoseconds
  double gain_b = 0.0;            // loop gain on the phase error
  double gain_c = 0.0;            // loop gain on the period error
  bool locked = false;            // false before the first callback, and after a pause or a gap
  std::int64_t origin_ns = 0;     // monotonic time the times below count from
  double this_ns = 0.0;           // filtered time of the latest callback, from origin_ns
  double next_ns = 0.0;           // predicted time of the next callback, from origin_ns
  double period_ns = 0.0;         // filtered time between two callbacks
  double playing_from = 0.0;      // frames handed out before the previous callback: where the
                                  // buffer the device is playing now begins
};

// A cadence for buffers of `buffer_frames` at `rate` frames per second, following the device's
// pace with a loop bandwidth of `bandwidth_hz`, for playing from frame 0.
CallbackCadence make_cadence(double rate, double buffer_frames, double bandwidth_hz = 0.2);

// The anchor of a callback at `now_ns` that hands out frames [handed_before, handed_after).
// Advances the cadence. A callback more than two buffers away from its prediction (the first
// one, the first after a pause or a stall) starts the filter afresh, and its buffer counts as
// starting to play one buffer later.
ClockAnchor callback_anchor(CallbackCadence& cadence, std::int64_t handed_before,
                            std::int64_t handed_after, std::int64_t now_ns);

// The position the anchor gives at `now_ns`, in frames: its start plus the time since it at its
// rate (less than its start for a time before it), no further than its end.
double interpolate(const ClockAnchor& anchor, std::int64_t now_ns);

// The position at `now_ns`, in frames, as the main thread reports it: frozen while paused, never
// below 0 and never below the last value returned. Records the value returned in clock.last.
double read_position(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns);

// Freezes the clock at its position at `now_ns`.
void pause_clock(MusicClock& clock, const ClockAnchor& anchor, std::int64_t now_ns);

// Unfreezes the clock at `now_ns`; returns the anchor to publish so the position continues from
// where it stood at the nominal rate, towards the frames already handed out (`handed_out`).
ClockAnchor resume_clock(MusicClock& clock, double handed_out, std::int64_t now_ns);

// The frame a seek to `seconds` lands on: the nearest frame at `rate`, within 0 to `total_frames`.
std::int64_t seek_frame(double seconds, double rate, std::int64_t total_frames);

// Moves the clock to `frame`, paused or not: the next read returns exactly `frame`, and the
// position moves on from there once the anchor a callback publishes says so. Returns the anchor
// to publish now: standing at `frame`, allowed up to `end` (the frame itself while a device has
// yet to play from there; the end of the track when the clock runs without a device).
ClockAnchor seek_clock(MusicClock& clock, double frame, double end, std::int64_t now_ns);

// Makes the next callback start the filter afresh with nothing known to be playing: after a
// seek, the buffer it fills is the first one from the new place.
void restart_cadence(CallbackCadence& cadence);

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
  std::atomic<double> rate_{48000.0};       // ClockAnchor::rate
};

}  // namespace zelvorine
