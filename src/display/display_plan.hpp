// display_plan.hpp: which display a run uses, decided before the windowing library starts.
//
// Every run but the help and the version opens a window, so it needs an X display. A run that
// shows nothing to anyone (an export, --print-shader) finds one in the session, or, on a machine
// without any (a server, a container, ssh without forwarding), runs on a private virtual display
// of its own (private_display.hpp starts it); one that plays live or lists the monitors means the
// user's own screen, and without one it ends with a message that says so and what works instead.
// Pure functions over plain records; any thread; nothing here fails.
#pragma once

#include <string>

#include "base/output_size.hpp"

namespace zelvorine {

// What a command line that got past the help and the version does (run_kind in app/options).
enum class RunKind {
  LISTING,       // --list-monitors (it wins over --print-shader and --video)
  PRINT_SHADER,  // --print-shader (it wins over --video: nothing is exported)
  EXPORT,        // --video FILE
  LIVE,          // playback on the screen
};

// The display variables of the environment, as the process found them.
struct DisplayEnvironment {
  std::string display;          // $DISPLAY, empty when unset
  std::string wayland_display;  // $WAYLAND_DISPLAY, empty when unset
};

enum class DisplayChoice {
  SESSION,  // the session's display, as the environment names it
  PRIVATE,  // none is set and none is needed to be seen: a private virtual display
  REFUSE,   // none is set and the run is for the user's own screen: end with no_display_message
};

// SESSION when the environment names a display (DISPLAY or WAYLAND_DISPLAY), else PRIVATE for an
// export or --print-shader, REFUSE for live playback and the monitor listing.
DisplayChoice choose_display(RunKind kind, const DisplayEnvironment& environment);

// The message of a REFUSE: what the run needs, and what works without a display.
std::string no_display_message(RunKind kind);

// The message when a private display is due but no Xvfb is on PATH.
std::string missing_xvfb_message(RunKind kind);

// The private display's screen: the output size, at least 640x480, so that the full-screen
// window covers the whole output and the mode search finds it.
OutputSize private_screen_size(const OutputSize& output);

}  // namespace zelvorine
