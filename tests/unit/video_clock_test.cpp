#include "media/video_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace zelvorine {
namespace {

// The clock values of every frame of a whole export, replayed as the export makes them.
std::vector<double> whole_export(double duration) {
  std::vector<double> tv;
  for (VideoClock clock;;) {
    tv.push_back(clock.tv);
    const bool last = is_last_frame(clock, duration);
    advance(clock);
    if (last) return tv;
  }
}

// A range holds the whole export's frames from the first at or after `from`, at the very same
// clock values (bit for bit: the same additions, not k / 60), up to the first that reaches `to`.
TEST(VideoClock, RangeIsPartOfTheWholeExport) {
  const double duration = 7.3;
  const std::vector<double> whole = whole_export(duration);
  struct Case {
    std::optional<double> from, to;
  };
  for (const Case c : {Case{}, Case{1.0, std::nullopt}, Case{std::nullopt, 2.0}, Case{1.0, 2.0},
                       Case{0.5, 0.51}, Case{5.0, duration}, Case{duration, std::nullopt},
                       Case{0.0166, 3.3333}, Case{2.0, 2.0 + 1e-9}}) {
    SCOPED_TRACE(testing::Message()
                 << "from " << c.from.value_or(-1) << " to " << c.to.value_or(-1));
    const ExportRange range = export_range(duration, c.from, c.to);
    std::size_t n0 = 0;
    while (whole[n0] < c.from.value_or(0.0)) ++n0;
    EXPECT_EQ(range.first_frame, static_cast<long>(n0));
    EXPECT_EQ(range.start.frames, 0);
    EXPECT_EQ(range.end_time, c.to.value_or(duration));

    std::vector<double> frames;
    for (VideoClock clock = range.start;;) {
      frames.push_back(clock.tv);
      const bool last = is_last_frame(clock, range.end_time);
      advance(clock);
      if (last) break;
    }
    ASSERT_EQ(static_cast<long>(frames.size()), range.frame_count);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      ASSERT_LT(n0 + k, whole.size());
      ASSERT_EQ(frames[k], whole[n0 + k]) << "frame " << k;
    }
    EXPECT_GE(frames.back(), c.to.value_or(duration));
    if (frames.size() > 1) {
      EXPECT_LT(frames[frames.size() - 2], c.to.value_or(duration));
    }
  }
  EXPECT_EQ(export_range(duration, std::nullopt, std::nullopt).frame_count,
            expected_frame_count(duration));
  const ExportRange tail = export_range(duration, 4.0, duration);
  EXPECT_EQ(tail.first_frame + tail.frame_count, expected_frame_count(duration));
}

TEST(VideoClock, AudioSpanStartsAtTheFirstFramesTime) {
  const ExportRange range = export_range(10.0, 1.01, 2.0);
  ASSERT_EQ(range.first_frame, 61);  // 61/60 = 1.01666...
  const AudioSpan span = audio_span(range, 2.0, 48000);
  EXPECT_EQ(span.first, 48800);
  EXPECT_EQ(span.end, 96000);
  const AudioSpan open_end =
      audio_span(export_range(10.0, std::nullopt, std::nullopt), std::nullopt, 48000);
  EXPECT_EQ(open_end.first, 0);
  EXPECT_EQ(open_end.end, -1);
  // A range shorter than a frame: no audio before the first frame's time.
  const ExportRange tiny = export_range(10.0, 1.001, 1.002);
  EXPECT_EQ(tiny.frame_count, 1);
  EXPECT_EQ(audio_span(tiny, 1.002, 48000).end, audio_span(tiny, 1.002, 48000).first);
}

}  // namespace
}  // namespace zelvorine
