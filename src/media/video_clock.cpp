#include "media/video_clock.hpp"

#include <algorithm>
#include <cmath>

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

ExportRange export_range(double duration, std::optional<double> from, std::optional<double> to) {
  ExportRange range;
  range.end_time = to ? *to : duration;
  // The whole export's clock, replayed up to its first frame at or after `from`; the whole export
  // always reaches a frame at or past the duration, so a `from` within the music has one.
  VideoClock clock;
  if (from) {
    while (clock.tv < *from && !is_last_frame(clock, duration)) advance(clock);
  }
  range.first_frame = clock.frames;
  range.start = VideoClock{clock.tv, 0};
  range.frame_count = 0;
  for (VideoClock at = range.start;;) {
    const bool last = is_last_frame(at, range.end_time);
    advance(at);
    if (last) {
      range.frame_count = at.frames;
      break;
    }
  }
  return range;
}

AudioSpan audio_span(const ExportRange& range, std::optional<double> to, int rate) {
  AudioSpan span;
  span.first = std::llround(range.start.tv * rate);
  if (to) span.end = std::max(span.first, static_cast<std::int64_t>(std::llround(*to * rate)));
  return span;
}

}  // namespace zelvorine
