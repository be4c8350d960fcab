// progress.hpp: the export's progress line and summary, as text.
//
// Pure formatting; the frame loop prints the results. Any thread; never fails.
#pragma once

#include <string>

namespace zelvorine {

// Where an export stands.
struct ExportProgress {
  long frames_done = 0;       // frames written so far
  long frames_total = 0;      // frames the whole export will hold
  double elapsed = 0.0;       // wall-clock seconds since the first frame began
  double demo_seconds = 0.0;  // demo time covered by the frames written (of the range exported)
};

// One line, without a line feed: frames done of total, frames per second, ETA, speed.
std::string progress_line(const ExportProgress& progress);

// The closing line, without a line feed.
std::string summary_line(const ExportProgress& progress, const std::string& path);

}  // namespace zelvorine
