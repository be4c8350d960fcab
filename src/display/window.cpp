// window.cpp: the GLFW calls behind window.hpp. Every call is checked; failures carry GLFW's
// own description of the error, kept by the error callback installed before glfwInit.
#include "display/window.hpp"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/signals.hpp"
#include "display/keys.hpp"
#include "render/pixels.hpp"

namespace zelvorine {

static_assert(KEY_SPACE == GLFW_KEY_SPACE);
static_assert(KEY_Q == GLFW_KEY_Q);
static_assert(KEY_ESCAPE == GLFW_KEY_ESCAPE);
static_assert(ACTION_RELEASE == GLFW_RELEASE);
static_assert(ACTION_PRESS == GLFW_PRESS);
static_assert(ACTION_REPEAT == GLFW_REPEAT);
static_assert(MOD_CONTROL == GLFW_MOD_CONTROL);
static_assert(MOD_SHIFT == GLFW_MOD_SHIFT);
static_assert(KEY_COMMA == GLFW_KEY_COMMA);
static_assert(KEY_PERIOD == GLFW_KEY_PERIOD);
static_assert(KEY_RIGHT == GLFW_KEY_RIGHT);
static_assert(KEY_LEFT == GLFW_KEY_LEFT);
static_assert(KEY_HOME == GLFW_KEY_HOME);
static_assert(KEY_F12 == GLFW_KEY_F12);

namespace {

constexpr const char* kWindowTitle = "Zelvorine by Plomvareth";
// WM_CLASS, the name the desktop entry's StartupWMClass and the icon theme know the program by.
constexpr const char* kWindowClass = "zelvorine";

// GLFW's description of the most recent error; written by the error callback (main thread).
std::string last_error;

void keep_error(int code, const char* description) {
  last_error = description != nullptr ? description : "GLFW error " + std::to_string(code);
}

// The last error GLFW reported, for a message; never empty.
std::string error_description() {
  return last_error.empty() ? std::string("no error description from GLFW") : last_error;
}

// Throws when the call just made left an error behind. For calls that return nothing.
void check_call(const char* call) {
  const char* description = nullptr;
  if (glfwGetError(&description) != GLFW_NO_ERROR) {
    throw FatalError(std::string(call) + " failed: " +
                     (description != nullptr ? std::string(description) : error_description()));
  }
}

// Drops an error left behind by an earlier call, so that check_call sees only its own call's.
void clear_error() {
  glfwGetError(nullptr);
  last_error.clear();
}

// Xlib calls this when the connection to the X server breaks (a log-out, a server that crashed or
// was killed), from whichever call noticed, and ends the process itself if it returns. Nothing
// can be unwound from inside Xlib, and the window system is gone with its screen, so the run ends
// here: the unfinished video file goes, the message says why, and the status is 1. Only
// async-signal-safe calls: it may run with Xlib's locks held.
extern "C" int on_display_lost(Display* display) {
  remove_file_of_abrupt_end();
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  char message[512];
  // On a terminal, the export's progress line gives way to the message.
  const int length = std::snprintf(message, sizeof message,
                                   "%sLost the connection to the X server `%s`: the display was "
                                   "closed or its server ended.\n",
                                   isatty(STDERR_FILENO) ? "\r\033[K" : "",
                                   name != nullptr ? name : "");
  if (length > 0) {
    const auto size = static_cast<std::size_t>(length) < sizeof message
                          ? static_cast<std::size_t>(length)
                          : sizeof message - 1;
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, message, size);
  }
  _exit(1);
}

VideoMode to_record(const GLFWvidmode& mode) {
  return VideoMode{mode.width,     mode.height,   mode.redBits,
                   mode.greenBits, mode.blueBits, mode.refreshRate};
}

void key_callback(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
  const KeyDecision decision = decide_key(key, action, mods);
  glfwSetWindowShouldClose(window, decision.close_request ? GLFW_TRUE : GLFW_FALSE);
  auto* target = static_cast<KeyTarget*>(glfwGetWindowUserPointer(window));
  if (target == nullptr) return;
  if (decision.toggle_music && target->toggle_music) target->toggle_music();
  if (decision.live_action() && target->live_keys) target->live_keys(decision);
}

}  // namespace

Glfw::Glfw() {
  last_error.clear();
  glfwSetErrorCallback(keep_error);
  if (glfwInit() != GLFW_TRUE) {
    throw FatalError("glfwInit failed: " + error_description());
  }
  alive_ = true;
  // GLFW's X11 connection, and every other one of the process, ends through this on a broken
  // connection (without effect when GLFW runs on Wayland).
  XSetIOErrorHandler(on_display_lost);
}

Glfw::~Glfw() {
  terminate();
}

void Glfw::terminate() {
  if (!alive_) return;
  glfwTerminate();  // gives a full-screen window's monitor its video mode back
  alive_ = false;
  hold_screen(false);
}

Monitors collect_monitors() {
  clear_error();
  int count = 0;
  GLFWmonitor** handles = glfwGetMonitors(&count);
  check_call("glfwGetMonitors");
  Monitors monitors;
  for (int index = 0; index < count; ++index) {
    GLFWmonitor* handle = handles[index];
    MonitorInfo info;
    const char* name = glfwGetMonitorName(handle);
    if (name == nullptr) {
      throw FatalError("glfwGetMonitorName(monitor " + std::to_string(index) +
                       ") failed: " + error_description());
    }
    info.name = name;
    glfwGetMonitorPos(handle, &info.x, &info.y);
    check_call("glfwGetMonitorPos");
    const GLFWvidmode* current = glfwGetVideoMode(handle);
    if (current == nullptr) {
      throw FatalError("glfwGetVideoMode(monitor " + std::to_string(index) +
                       ") failed: " + error_description());
    }
    info.current = to_record(*current);
    int mode_count = 0;
    const GLFWvidmode* modes = glfwGetVideoModes(handle, &mode_count);
    if (modes == nullptr && mode_count != 0) {
      throw FatalError("glfwGetVideoModes(monitor " + std::to_string(index) +
                       ") failed: " + error_description());
    }
    check_call("glfwGetVideoModes");
    info.modes.reserve(static_cast<std::size_t>(mode_count));
    for (int m = 0; m < mode_count; ++m) info.modes.push_back(to_record(modes[m]));
    monitors.handles.push_back(handle);
    monitors.info.push_back(std::move(info));
  }
  return monitors;
}

GLFWwindow* open_window(GLFWmonitor* monitor, const VideoMode& requested_mode,
                        const OutputSize& size, KeyTarget* keys, WindowKind kind,
                        const VideoMode& current_mode) {
  const bool windowed = kind == WindowKind::WINDOWED;
  // From here until glfwTerminate a signal must not end the process in its handler.
  hold_screen(true);
  clear_error();
  glfwWindowHint(GLFW_RED_BITS, requested_mode.red_bits);
  glfwWindowHint(GLFW_GREEN_BITS, requested_mode.green_bits);
  glfwWindowHint(GLFW_BLUE_BITS, requested_mode.blue_bits);
  glfwWindowHint(GLFW_REFRESH_RATE, requested_mode.refresh_rate);
  if (windowed) {
    // Shown once it stands in its place; the render targets keep the output size.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  }
  check_call("glfwWindowHint");
  glfwWindowHintString(GLFW_X11_CLASS_NAME, kWindowClass);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kWindowClass);
  check_call("glfwWindowHintString(GLFW_X11_CLASS_NAME)");

  GLFWwindow* window = glfwCreateWindow(size.requested_width, size.requested_height, kWindowTitle,
                                        windowed ? nullptr : monitor, nullptr);
  if (window == nullptr) {
    throw FatalError("glfwCreateWindow(" + std::to_string(size.requested_width) + "x" +
                     std::to_string(size.requested_height) + " @ " +
                     std::to_string(requested_mode.refresh_rate) + " Hz, " +
                     (windowed ? "windowed" : "full screen") + ") failed: " + error_description());
  }
  if (windowed) {
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(monitor, &x, &y);
    check_call("glfwGetMonitorPos");
    const auto centred = [](int origin, int extent, int size) {
      return origin + (extent - size) / 2;
    };
    glfwSetWindowPos(window, centred(x, current_mode.width, size.requested_width),
                     centred(y, current_mode.height, size.requested_height));
    check_call("glfwSetWindowPos");
    glfwShowWindow(window);
    check_call("glfwShowWindow");
  }
  glfwMakeContextCurrent(window);
  check_call("glfwMakeContextCurrent");
  glfwSwapInterval(1);
  check_call("glfwSwapInterval");
  glfwSetWindowUserPointer(window, keys);
  glfwSetKeyCallback(window, key_callback);
  // Full screen hides the cursor; a window among others keeps it, as every window does.
  if (!windowed) {
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    check_call("glfwSetInputMode(GLFW_CURSOR, GLFW_CURSOR_HIDDEN)");
  }
  return window;
}

int current_refresh_rate(GLFWmonitor* monitor) {
  clear_error();
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  if (mode == nullptr) {
    throw FatalError("glfwGetVideoMode(the window's monitor) failed: " + error_description());
  }
  return mode->refreshRate > 0 ? mode->refreshRate : 0;
}

bool set_window_icon(GLFWwindow* window, const std::vector<LogoImage>& icons) {
  std::vector<std::vector<unsigned char>> pixels;  // top row first, as GLFW wants them
  std::vector<GLFWimage> images;
  for (const LogoImage& icon : icons) {
    pixels.push_back(flipped_rows(icon.rgba.data(), static_cast<std::size_t>(icon.width) * 4,
                                  static_cast<std::size_t>(icon.height)));
  }
  for (std::size_t i = 0; i < icons.size(); ++i) {
    images.push_back(GLFWimage{icons[i].width, icons[i].height, pixels[i].data()});
  }
  clear_error();
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
  const bool taken = glfwGetError(nullptr) == GLFW_NO_ERROR;
  last_error.clear();
  return taken;
}

}  // namespace zelvorine
