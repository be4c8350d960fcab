/*
 * Decides from the kind of run and two environment strings where a run gets its display, and words
 * the messages for when it cannot have one. The messages match the outcomes of choose_display: one
 * for REFUSE, the other for PRIVATE without a server program.
 */
#include "display/display_plan.hpp"

#include <algorithm>

namespace zelvorine {

DisplayChoice choose_display(RunKind kind, const DisplayEnvironment& environment) {
  // One variable is enough, and one set to the empty string counts as unset.
  if (!environment.display.empty() || !environment.wayland_display.empty()) {
    return DisplayChoice::SESSION;
  }
  return kind == RunKind::EXPORT || kind == RunKind::PRINT_SHADER ? DisplayChoice::PRIVATE
                                                                  : DisplayChoice::REFUSE;
}

std::string no_display_message(RunKind kind) {
  // choose_display refuses just LISTING and LIVE, so the other branch stands for live playback.
  const std::string what = kind == RunKind::LISTING ? "Listing the monitors needs a display"
                                                    : "Live playback needs a display";
  return what +
         ", and there is none here (DISPLAY is not set, nor WAYLAND_DISPLAY). Without one, "
         "--video FILE exports the demo and --print-shader prints its shader, each on a private "
         "virtual display.";
}

std::string missing_xvfb_message(RunKind kind) {
  const std::string what = kind == RunKind::EXPORT ? "An export" : "Printing the shader";
  return what +
         " without a display (DISPLAY is not set, nor WAYLAND_DISPLAY) runs on a private virtual "
         "display, which needs Xvfb, and there is no Xvfb on PATH: install it (Debian's package "
         "xvfb), or set DISPLAY to a display to run on.";
}

OutputSize private_screen_size(const OutputSize& output) {
  // Each side is raised on its own: 320x1080 becomes 640x1080.
  return OutputSize{std::max(output.requested_width, 640), std::max(output.requested_height, 480)};
}

}  // namespace zelvorine
