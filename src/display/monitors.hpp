// monitors.hpp: monitors and video modes as plain records, the listing text and the mode choice.
//
// Pure functions over records collected from GLFW by window.cpp; no state, any thread.
// Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvorine {

// One video mode, as GLFWvidmode reports it.
struct VideoMode {
  int width = 0;         // pixels
  int height = 0;        // pixels
  int red_bits = 0;      // colour depth of the red channel
  int green_bits = 0;    // colour depth of the green channel
  int blue_bits = 0;     // colour depth of the blue channel
  int refresh_rate = 0;  // Hz
};

// One monitor, in the order glfwGetMonitors gives them.
struct MonitorInfo {
  std::string name;              // glfwGetMonitorName
  int x = 0;                     // desktop position, glfwGetMonitorPos
  int y = 0;                     //
  VideoMode current;             // glfwGetVideoMode
  std::vector<VideoMode> modes;  // glfwGetVideoModes, in GLFW's order
};

// The listing of all monitors: five header lines and one line per mode each, monitor 0 first.
std::string monitor_listing(const std::vector<MonitorInfo>& monitors);

// The last mode of monitor `monitor` whose width, height and refresh rate equal the request,
// or nothing when none does (or the index is out of range).
std::optional<VideoMode> find_requested_mode(const std::vector<MonitorInfo>& monitors, int monitor,
                                             int width, int height, int rate);

}  // namespace zelvorine
