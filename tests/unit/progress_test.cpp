#include "media/progress.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

struct LineCase {
  ExportProgress progress;
  std::vector<std::string> parts;  // texts the line must contain
};

TEST(Progress, LineShowsFramesRateEtaAndSpeed) {
  const std::vector<LineCase> cases{
      // 120 of 600 frames in 4 s: 30 fps, 480 frames left = 16 s, 2 demo s in 4 s = 0.5x.
      {{120, 600, 4.0, 2.0}, {"120/600", "(20%)", "30.0 fps", "ETA 0:16", "speed 0.50x"}},
      // Faster than real time, an hour and more left.
      {{60, 120 * 3600 + 60, 0.5, 1.0}, {"120.0 fps", "ETA 1:00:00", "speed 2.00x"}},
      // Nothing measured yet: no rate and no ETA, but no division by zero either.
      {{0, 600, 0.0, 0.0}, {"0/600", "(0%)", "- fps", "ETA --:--", "speed -x"}},
      // Done (or past the planned total after a withdrawn close request).
      {{601, 600, 10.0, 10.0}, {"601/600", "(100%)", "ETA 0:00"}},
  };
  for (const LineCase& c : cases) {
    const std::string line = progress_line(c.progress);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (const std::string& part : c.parts) {
      EXPECT_NE(line.find(part), std::string::npos) << "'" << part << "' in: " << line;
    }
  }
}

TEST(Progress, SummaryTellsACompleteFromAnInterruptedExport) {
  const std::string complete = summary_line({600, 600, 20.0, 10.0}, "demo.mp4");
  EXPECT_EQ(complete.rfind("Wrote 600 frames (10.00 s) to demo.mp4", 0), 0u) << complete;
  EXPECT_NE(complete.find("30.0 fps"), std::string::npos) << complete;
  EXPECT_NE(complete.find("speed 0.50x"), std::string::npos) << complete;

  const std::string stopped = summary_line({100, 600, 4.0, 1.6666}, "demo.mp4");
  EXPECT_NE(stopped.find("Stopped early: wrote 100 of 600 frames"), std::string::npos) << stopped;
}

}  // namespace
}  // namespace zelvorine
