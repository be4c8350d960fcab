// window.hpp: GLFW itself, the monitors it reports, and the one full-screen window.
//
// Owns the GLFW session (glfwInit .. glfwTerminate) and the window with its OpenGL context,
// current on the main thread from creation until terminate(). Main thread only.
// Failures throw FatalError with GLFW's own error description. A connection to the X server that
// breaks (the server ends or the session logs out) ends the process from within Xlib: it removes
// the unfinished video file (base/signals), says so on the error stream and exits with status 1.
#pragma once

#include <functional>
#include <vector>

#include "base/output_size.hpp"
#include "display/keys.hpp"
#include "display/monitors.hpp"
#include "render/logo.hpp"

struct GLFWmonitor;
struct GLFWwindow;

namespace zelvorine {

// The GLFW session: glfwInit on construction (FatalError when it fails), with an error
// callback that keeps GLFW's last error description; glfwTerminate on terminate() or
// destruction, whichever comes first.
class Glfw {
 public:
  Glfw();
  ~Glfw();
  Glfw(const Glfw&) = delete;
  Glfw& operator=(const Glfw&) = delete;
  void terminate();  // destroys the window, its context and every GPU object

 private:
  bool alive_ = false;  // true between glfwInit and glfwTerminate
};

// The monitors, in glfwGetMonitors order: handles and plain records side by side.
struct Monitors {
  std::vector<GLFWmonitor*> handles;  // for glfwCreateWindow
  std::vector<MonitorInfo> info;      // for the listing and the mode choice
};

Monitors collect_monitors();

// What the key handler acts on besides the window's close request.
struct KeyTarget {
  std::function<void()> toggle_music;                 // called on a press of Space
  std::function<void(const KeyDecision&)> live_keys;  // seeks, steps, screenshots; live only,
                                                      // empty while exporting
};

// How the window sits on its monitor.
enum class WindowKind {
  FULL_SCREEN,  // full screen on the monitor, in the mode closest to the hints
  WINDOWED,     // a normal window of the output size, centred on the monitor; no mode change
};

// Creates the window on `monitor` with the hints of `requested_mode` and the X11 class
// "zelvorine" (which the desktop entry and window rules match), makes its context current,
// sets swap interval 1, installs the key handler (which calls into `keys`, which must outlive
// the window) and, full screen, hides the cursor. A windowed window is centred on the monitor's
// current mode (`current_mode`), cannot be resized and shows the cursor.
GLFWwindow* open_window(GLFWmonitor* monitor, const VideoMode& requested_mode,
                        const OutputSize& size, KeyTarget* keys,
                        WindowKind kind = WindowKind::FULL_SCREEN,
                        const VideoMode& current_mode = {});

// The refresh rate in Hz of the mode `monitor` shows now (the window's, once it is open); 0 when
// the display reports none.
int current_refresh_rate(GLFWmonitor* monitor);

// The icon's sizes to hand to the window system, which shows the one that fits.
inline const std::vector<int> kWindowIconSides = {16, 32, 48, 64, 128};

// Gives the window its icon: square RGBA pictures, bottom row first (rasterise_icons). Returns
// false when the window system takes no icon (GLFW on Wayland): the window then has none, which
// is no error.
bool set_window_icon(GLFWwindow* window, const std::vector<LogoImage>& icons);

}  // namespace zelvorine
