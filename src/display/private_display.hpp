// private_display.hpp: a private virtual X display (Xvfb) for a run that needs a window but has
// no display to put it on (see display_plan.hpp).
//
// Owns one Xvfb process, started in a session of its own (a Ctrl+C in the terminal reaches the
// player alone, which then ends the run in order) on a display number the server picks itself
// (-displayfd), listening on no TCP port, with a screen of the given size. The constructor waits
// until the server has reported its display and points DISPLAY at it for this process, before
// the windowing library starts. The server ends with the player, whichever way the player ends:
// the destructor stops it (normal end, fatal errors, a signal during start-up unwinding the
// run), and the kernel sends it SIGTERM when the player's process ends without destructors (a
// signal's end at once, exit() in a library, a crash, SIGKILL), on which Xvfb removes its socket
// and lock file. Main thread. Failures: FatalError naming Xvfb and the cause.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/output_size.hpp"
#include "display/display_plan.hpp"

namespace zelvorine {

// DISPLAY and WAYLAND_DISPLAY as this process has them.
DisplayEnvironment display_environment();

// The first executable file named `program` in the directories of `search_path` (PATH's
// syntax: colon-separated, an empty entry is the current directory).
std::optional<std::filesystem::path> find_on_path(const std::string& program,
                                                  const std::string& search_path);

class PrivateDisplay {
 public:
  // Starts `xvfb` with one screen of `screen` pixels at 24 bits and sets DISPLAY. Waits up to
  // 30 s for the server to report its display.
  PrivateDisplay(const std::filesystem::path& xvfb, const OutputSize& screen);
  ~PrivateDisplay();  // stops the server and waits for it (SIGKILL after 5 s)
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;    // the server, also its session and process group
  std::string name_;  // its display
};

}  // namespace zelvorine
