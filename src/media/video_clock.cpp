#include "media/video_clock.hpp"

namespace zelvorine {

long expected_frame_count(double duration) {
  // Replays the additions themselves: tv is a sum of steps, not k / 60, and the two differ in
  // the last bits.
  VideoClock clock;
  for (;;) {
    const bool last = is_last_frame(clock, duration);
    advance(clock);
    if (last) return clock.frames;
  }
}

}  // namespace zelvorine
