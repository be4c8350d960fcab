// video_clock.hpp: the video clock `tv`, demo time while exporting.
//
// A plain record; main thread; never fails.
#pragma once

#include <cstdint>
#include <optional>

namespace zelvorine {

// One sixtieth of a second, added to tv after every exported frame, as this exact double.
inline constexpr double kVideoFrameStep = 0.016666666666666666;

// Frames per second of the export's audio track.
inline constexpr int kExportSampleRate = 48000;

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

// The part of the whole export that an export with --from and --to holds. Its frames are frames
// n0, n0 + 1, ... of the whole export, drawn at the same clock values: the clock starts at the
// value the whole export's clock has at frame n0 (the same additions from 0), and the range
// ends like the whole export does, with the first frame that reaches its end time.
struct ExportRange {
  VideoClock start;       // the clock of the range's first frame (frames counts from 0)
  long first_frame = 0;   // n0: the first frame of the whole export whose tv is at or after from
  long frame_count = 0;   // frames the range holds
  double end_time = 0.0;  // the end test's time: --to, or the music's duration
};

// The range of an export of music lasting `duration` seconds, from `from` (or the start) to `to`
// (or the end).
ExportRange export_range(double duration, std::optional<double> from, std::optional<double> to);

// The audio of a range: frames [first, end) of the music at the output rate.
struct AudioSpan {
  std::int64_t first = 0;  // the music's frame at the range's first video frame
  std::int64_t end = -1;   // the frame where the range ends; -1: the end of the music
};

// The audio span of a range at `rate` frames per second: from the first frame's clock value, to
// --to or the end of the music, each rounded to the nearest frame.
AudioSpan audio_span(const ExportRange& range, std::optional<double> to, int rate);

}  // namespace zelvorine
