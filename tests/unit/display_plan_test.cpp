/*
 * Checks two pure decisions and one size rule, none of which opens a display. Command line options
 * are first reduced to a run kind, then that kind and the display environment together pick the
 * session's display, a private one or a refusal. The size test covers the screen that a private
 * display gets for a given output.
 */
#include "display/display_plan.hpp"

#include <gtest/gtest.h>

#include "app/options.hpp"

namespace zelvorine {
namespace {

// Which kind of run a command line makes, and the display each kind takes with and without one
// in the environment.
TEST(DisplayPlan, RunKindAndDisplayChoice) {
  const auto options = [](bool list, bool shader, bool video) {
    Options o;
    o.list_monitors = list;
    o.print_shader = shader;
    if (video) o.video = "out.mp4";
    return o;
  };
  // The flags pile up from row to row, which pins the precedence: listing beats printing the
  // shader, and printing beats a video target. With all three set the result is still LISTING.
  EXPECT_EQ(run_kind(options(false, false, false)), RunKind::LIVE);
  EXPECT_EQ(run_kind(options(false, false, true)), RunKind::EXPORT);
  EXPECT_EQ(run_kind(options(false, true, true)), RunKind::PRINT_SHADER);
  EXPECT_EQ(run_kind(options(true, true, true)), RunKind::LISTING);

  const DisplayEnvironment none{}, x{":0", ""}, wayland{"", "wayland-0"};
  struct Case {
    RunKind kind;
    DisplayEnvironment environment;
    DisplayChoice choice;
  };
  // With no display, EXPORT and PRINT_SHADER get a private one while LIVE and LISTING are refused.
  // With either an X or a Wayland display, the session's own is used, even for an export.
  for (const Case& c : {Case{RunKind::EXPORT, none, DisplayChoice::PRIVATE},
                        Case{RunKind::PRINT_SHADER, none, DisplayChoice::PRIVATE},
                        Case{RunKind::LIVE, none, DisplayChoice::REFUSE},
                        Case{RunKind::LISTING, none, DisplayChoice::REFUSE},
                        Case{RunKind::EXPORT, x, DisplayChoice::SESSION},
                        Case{RunKind::LIVE, x, DisplayChoice::SESSION},
                        Case{RunKind::LIVE, wayland, DisplayChoice::SESSION},
                        Case{RunKind::EXPORT, wayland, DisplayChoice::SESSION}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(choose_display(c.kind, c.environment), c.choice);
  }
}

// The private display's screen covers the output, and is never smaller than 640x480.
TEST(DisplayPlan, PrivateScreenCoversTheOutput) {
  // The minimum applies to each axis by itself: 3840x100 keeps its width and only its height is
  // raised to 480.
  for (const auto& [output, screen] : {std::pair{OutputSize{64, 48}, OutputSize{640, 480}},
                                       std::pair{OutputSize{3840, 100}, OutputSize{3840, 480}},
                                       std::pair{OutputSize{1920, 1080}, OutputSize{1920, 1080}}}) {
    const OutputSize got = private_screen_size(output);
    EXPECT_EQ(got.requested_width, screen.requested_width);
    EXPECT_EQ(got.requested_height, screen.requested_height);
  }
}

}  // namespace
}  // namespace zelvorine
