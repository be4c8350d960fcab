/*
 * Formats monitor records as text and looks up a video mode in them. Both functions number
 * monitors by vector position, so an index read from the listing fits the lookup.
 */
#include "display/monitors.hpp"

#include <sstream>

namespace zelvorine {

std::string monitor_listing(const std::vector<MonitorInfo>& monitors) {
  std::ostringstream out;
  for (std::size_t index = 0; index < monitors.size(); ++index) {
    const MonitorInfo& monitor = monitors[index];
    out << "Monitor " << index << ": " << monitor.name << "\n"
        << "  Position: " << monitor.x << ", " << monitor.y << "\n"
        << "  Resolution: " << monitor.current.width << "x" << monitor.current.height << "\n"
        << "  Refresh Rate: " << monitor.current.refresh_rate << " Hz\n"
        << "  Supported modes:\n";
    for (const VideoMode& mode : monitor.modes) {
      out << "  - " << mode.width << "x" << mode.height << " @ " << mode.refresh_rate << " Hz\n";
    }
  }
  return out.str();
}

std::optional<VideoMode> find_requested_mode(const std::vector<MonitorInfo>& monitors, int monitor,
                                             int width, int height, int rate) {
  // With no monitors even index 0 is rejected, which keeps the subscript below in range.
  if (monitor < 0 || static_cast<std::size_t>(monitor) >= monitors.size()) return std::nullopt;
  std::optional<VideoMode> found;
  for (const VideoMode& mode : monitors[static_cast<std::size_t>(monitor)].modes) {
    // The loop runs on after a match: of two 1920x1080 modes at 60 Hz with different colour bits,
    // the later one wins.
    if (mode.width == width && mode.height == height && mode.refresh_rate == rate) found = mode;
  }
  return found;
}

}  // namespace zelvorine
