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

// The clock values of a range's frames, as the frame loop makes them.
std::vector<double> range_frames(const ExportRange& range) {
  std::vector<double> tv;
  for (VideoClock clock = range.start;;) {
    tv.push_back(clock.tv);
    const bool last = is_last_frame(clock, range);
    advance(clock);
    if (last) return tv;
  }
}

// A range holds the whole export's frames n0 ... n1 at the very same clock values (bit for bit:
// the same additions, not k / 60): n0 the first whose nominal time k/60 is at or after --from, n1
// the first at or after --to. Times given as whole seconds, minutes and seconds, fractions, and a
// frame's own clock value copied out (as the split export passes them) all land on their frame,
// though the summed clock reads 39.99999999999957 at frame 2400.
TEST(VideoClock, RangeIsPartOfTheWholeExportByNominalTime) {
  const double duration = 200.0;
  const std::vector<double> whole = whole_export(duration);
  ASSERT_LT(whole[2400], 40.0);  // the clock that made --from 40 start a frame late
  struct Case {
    std::optional<double> from, to;
    long first, count;
  };
  const long all = static_cast<long>(whole.size());
  for (const Case c : {
           Case{std::nullopt, std::nullopt, 0, all},
           Case{40.0, std::nullopt, 2400, all - 2400},
           Case{20.0, 30.0, 1200, 601},
           Case{130.0, 140.0, 7800, 601},  // 2:10 to 2:20
           Case{0.0, 10.0, 0, 601},
           Case{std::nullopt, 1.0, 0, 61},
           Case{59.0, 60.0, 3540, 61},
           Case{100.5, 101.5, 6030, 61},
           Case{1.01, 2.0, 61, 60},           // 61/60 = 1.0167 is the first at or after 1.01
           Case{whole[2400], whole[2459], 2400, 60},  // a frame's own clock values
           Case{whole[9999], whole[10000], 9999, 2},
           Case{2.0, 2.0 + 1e-9, 120, 1},     // shorter than a frame: the one at its start
           Case{2.0 - 1e-7, 3.0, 120, 61},    // within a microsecond of 2 s: 2 s
           Case{2.0 - 1e-5, 3.0, 120, 61},    // further off: the frame at or after it is still 120
           Case{2.0 + 1e-5, 3.0, 121, 60},
           Case{190.0, duration, 11400, all - 11400},  // --to at the end: the whole export's end
           Case{duration, std::nullopt, all - 1, 1},
       }) {
    SCOPED_TRACE(testing::Message() << "from " << c.from.value_or(-1) << " to "
                                    << c.to.value_or(-1));
    const ExportRange range = export_range(duration, c.from, c.to);
    EXPECT_EQ(range.first_frame, c.first);
    EXPECT_EQ(range.frame_count, c.count);
    EXPECT_EQ(range.start.frames, 0);
    const std::vector<double> frames = range_frames(range);
    ASSERT_EQ(static_cast<long>(frames.size()), range.frame_count);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      ASSERT_LT(static_cast<std::size_t>(c.first) + k, whole.size());
      ASSERT_EQ(frames[k], whole[static_cast<std::size_t>(c.first) + k]) << "frame " << k;
    }
  }
}

// Every range of whole seconds holds exactly 60 frames a second and the one at its end, and
// consecutive ranges meet on a shared frame, wherever they lie in the music.
TEST(VideoClock, WholeSecondRangesHoldExactCounts) {
  const double duration = 180.0;
  for (int from = 0; from < 180; ++from) {
    for (const int length : {1, 10}) {
      if (from + length > 180) continue;
      const ExportRange range = export_range(duration, from, from + length);
      ASSERT_EQ(range.first_frame, 60L * from) << from;
      ASSERT_EQ(range.frame_count, 60L * length + 1) << from << "+" << length;
    }
  }
}

TEST(VideoClock, AudioSpanRunsFromTheFirstFrameToTo) {
  const ExportRange range = export_range(10.0, 1.01, 2.0);
  ASSERT_EQ(range.first_frame, 61);  // 61/60 = 1.01666...
  const AudioSpan span = audio_span(range, 2.0, 48000);
  EXPECT_EQ(span.first, 48800);
  EXPECT_EQ(span.end, 96000);
  EXPECT_EQ(audio_span(export_range(200.0, 40.0, 50.0), 50.0, 48000).first, 40 * 48000);
  const AudioSpan open_end =
      audio_span(export_range(10.0, std::nullopt, std::nullopt), std::nullopt, 48000);
  EXPECT_EQ(open_end.first, 0);
  EXPECT_EQ(open_end.end, -1);
  // A range shorter than a frame: no audio before the first frame's time.
  const ExportRange tiny = export_range(10.0, 1.001, 1.002);
  EXPECT_EQ(tiny.frame_count, 1);
  EXPECT_EQ(audio_span(tiny, 1.002, 48000).end, audio_span(tiny, 1.002, 48000).first);
}

TEST(VideoClock, FirstFrameAtClampsOutsideTheMusic) {
  EXPECT_EQ(first_frame_at(0.0), 0);
  EXPECT_EQ(first_frame_at(-5.0), 0);
  EXPECT_EQ(first_frame_at(1e300), 1000000000000000L);
  EXPECT_EQ(first_frame_at(std::nan("")), 0);
}

}  // namespace
}  // namespace zelvorine
