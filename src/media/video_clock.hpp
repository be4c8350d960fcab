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

// How far a time given on the command line may lie before a frame's nominal time k/60 and still
// pick that frame: a second. The clock's own values (a sum of steps) fall within it of k/60 for
// far longer than any music, so a time copied from a frame's clock value picks that frame.
inline constexpr double kRangeTimeTolerance = 1e-6;

// The first frame whose nominal time k/60 is at or after `seconds` (within
// kRangeTimeTolerance); 0 for a time at or before 0.
long first_frame_at(double seconds);

// The part of the whole export that an export with --from and --to holds: the whole export's
// frames n0 ... n1, drawn at the same clock values (the clock starts at the value the whole
// export's clock has at frame n0: the same additions from 0). n0 is the first frame at or after
// --from and n1 the first at or after --to, both by nominal time (first_frame_at), so that a
// range of whole seconds holds an exact count of frames: 60 a second and the one at its end.
// Without --to the range ends where the whole export does, with the first frame whose clock
// reaches the music's duration; so does a --to at the duration.
struct ExportRange {
  VideoClock start;       // the clock of the range's first frame (frames counts from 0)
  long first_frame = 0;   // n0: the whole export's frame that the range starts with
  long frame_count = 0;   // frames the range holds: n1 - n0 + 1, at least 1
  double end_time = 0.0;  // --to, or the music's duration
};

// The range of an export of music lasting `duration` seconds, from `from` (or the start) to `to`
// (or the end).
ExportRange export_range(double duration, std::optional<double> from, std::optional<double> to);

// True when the frame at `clock` (counted from the range's start) is the range's last.
inline bool is_last_frame(const VideoClock& clock, const ExportRange& range) {
  return clock.frames + 1 >= range.frame_count;
}

// The audio of a range: frames [first, end) of the music at the output rate.
struct AudioSpan {
  std::int64_t first = 0;  // the music's frame at the range's first video frame
  std::int64_t end = -1;   // the frame where the range ends; -1: the end of the music
};

// The audio span of a range at `rate` frames per second: from the first frame's nominal time
// n0/60, to --to or the end of the music, each rounded to the nearest frame.
AudioSpan audio_span(const ExportRange& range, std::optional<double> to, int rate);

}  // namespace zelvorine
