// video_clock.hpp: the video clock `tv`, demo time while exporting.
//
// A plain record; main thread; never fails.
#pragma once

namespace zelvorine {

// One sixtieth of a second, added to tv after every exported frame, as this exact double.
inline constexpr double kVideoFrameStep = 0.016666666666666666;

struct VideoClock {
  double tv = 0.0;  // seconds of demo time of the frame being made
  long frames = 0;  // frames exported so far
};

// True when the frame at clock.tv is the last one: tv has reached the music's duration.
inline bool is_last_frame(const VideoClock& clock, double duration) {
  return clock.tv >= duration;
}

// After a frame has been written: count it and advance tv by one step.
inline void advance(VideoClock& clock) {
  clock.tv += kVideoFrameStep;
  ++clock.frames;
}

// How many frames an export of music lasting `duration` seconds holds: the frames for
// tv = 0, 1/60, ... up to and including the first tv that reaches the duration.
long expected_frame_count(double duration);

}  // namespace zelvorine
