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

long first_frame_at(double seconds) {
  // Whole frames of 1/60 s: k/60 >= seconds - tolerance, for the least whole k.
  const double frames = std::ceil((seconds - kRangeTimeTolerance) * 60.0);
  if (!(frames > 0.0)) return 0;
  return frames < 1e15 ? static_cast<long>(frames) : 1000000000000000L;  // past any music
}

ExportRange export_range(double duration, std::optional<double> from, std::optional<double> to) {
  ExportRange range;
  range.end_time = to ? *to : duration;
  const long whole_last = expected_frame_count(duration) - 1;
  const long first = from ? std::min(first_frame_at(*from), whole_last) : 0;
  long last = whole_last;
  if (to && *to < duration - kRangeTimeTolerance) last = std::min(first_frame_at(*to), whole_last);
  last = std::max(last, first);
  // The whole export's clock at its frame `first`: the same additions from 0.
  VideoClock clock;
  while (clock.frames < first) advance(clock);
  range.first_frame = first;
  range.start = VideoClock{clock.tv, 0};
  range.frame_count = last - first + 1;
  return range;
}

AudioSpan audio_span(const ExportRange& range, std::optional<double> to, int rate) {
  AudioSpan span;
  span.first = std::llround(static_cast<double>(range.first_frame) * rate / 60.0);
  if (to) span.end = std::max(span.first, static_cast<std::int64_t>(std::llround(*to * rate)));
  return span;
}

}  // namespace zelvorine
