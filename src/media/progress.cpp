/*
 * Turns a snapshot of export progress into display text, keeping nothing between calls. Rates are
 * divided by elapsed time, and one that cannot be computed travels as NaN until the text helpers
 * print a placeholder for it.
 */
#include "media/progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvorine {
namespace {

// Seconds as M:SS, or H:MM:SS from an hour on; "--:--" when unknown.
std::string clock_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0) return "--:--";
  // Rounding comes before the split into units, so 59.6 s gives 1:00 rather than 0:60, and 3599.5
  // s already takes the hour form.
  const long total = std::lround(seconds);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// Frames per second and speed (demo seconds per wall-clock second); NaN before any time passed.
double frames_per_second(const ExportProgress& p) {
  return p.elapsed > 0.0 ? static_cast<double>(p.frames_done) / p.elapsed : std::nan("");
}
double speed(const ExportProgress& p) {
  return p.elapsed > 0.0 ? p.demo_seconds / p.elapsed : std::nan("");
}

// The format must hold exactly one floating-point conversion, since value is its only argument.
std::string number_text(double value, const char* format) {
  if (!std::isfinite(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string progress_line(const ExportProgress& p) {
  const double fps = frames_per_second(p);
  const long remaining = p.frames_total > p.frames_done ? p.frames_total - p.frames_done : 0;
  // With 300 of 900 frames done in 10 s, fps is 30 and the 600 left give 0:20. A zero or NaN rate
  // makes the time unknown, unless no frames remain.
  const double eta =
      remaining == 0 ? 0.0 : (std::isfinite(fps) && fps > 0.0 ? remaining / fps : std::nan(""));
  // Integer division rounds down: 599 of 600 shows 99%, and 100% appears only once the total is
  // reached.
  const int percent =
      p.frames_total > 0
          ? static_cast<int>(100 * std::min(p.frames_done, p.frames_total) / p.frames_total)
          : 0;
  return "frame " + std::to_string(p.frames_done) + "/" + std::to_string(p.frames_total) + " (" +
         std::to_string(percent) + "%)  " + number_text(fps, "%.1f") + " fps  ETA " +
         clock_text(eta) + "  speed " + number_text(speed(p), "%.2f") + "x";
}

std::string summary_line(const ExportProgress& p, const std::string& path) {
  // Frames beyond the total still count as complete; the total is named only when the export fell
  // short.
  const bool complete = p.frames_done >= p.frames_total;
  return std::string(complete ? "Wrote " : "Stopped early: wrote ") +
         std::to_string(p.frames_done) + (complete ? "" : " of " + std::to_string(p.frames_total)) +
         " frames (" + number_text(p.demo_seconds, "%.2f") + " s) to " + path + " in " +
         clock_text(p.elapsed) + ", " + number_text(frames_per_second(p), "%.1f") + " fps, speed " +
         number_text(speed(p), "%.2f") + "x";
}

}  // namespace zelvorine
