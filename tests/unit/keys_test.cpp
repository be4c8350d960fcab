#include "display/keys.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

constexpr int KEY_A = 65;
constexpr int MOD_SHIFT = 0x1;
constexpr int MOD_ALT = 0x4;

TEST(KeyDecision, EveryEventSetsOrWithdrawsTheCloseRequest) {
  struct Case {
    const char* what;
    int key, action, mods;
    bool close_request, toggle_music;
  };
  const Case cases[] = {
      {"Escape pressed", KEY_ESCAPE, ACTION_PRESS, 0, true, false},
      {"Escape pressed with modifiers", KEY_ESCAPE, ACTION_PRESS, MOD_SHIFT | MOD_ALT, true, false},
      {"Escape repeated", KEY_ESCAPE, ACTION_REPEAT, 0, false, false},
      {"Escape released", KEY_ESCAPE, ACTION_RELEASE, 0, false, false},
      {"Ctrl+Q pressed", KEY_Q, ACTION_PRESS, MOD_CONTROL, true, false},
      {"Ctrl+Shift+Q pressed", KEY_Q, ACTION_PRESS, MOD_CONTROL | MOD_SHIFT, true, false},
      {"Ctrl+Q released", KEY_Q, ACTION_RELEASE, MOD_CONTROL, false, false},
      {"Ctrl+Q repeated", KEY_Q, ACTION_REPEAT, MOD_CONTROL, false, false},
      {"Q alone pressed", KEY_Q, ACTION_PRESS, 0, false, false},
      {"Alt+Q pressed", KEY_Q, ACTION_PRESS, MOD_ALT, false, false},
      {"Ctrl+A pressed", KEY_A, ACTION_PRESS, MOD_CONTROL, false, false},
      {"Space pressed", KEY_SPACE, ACTION_PRESS, 0, false, true},
      {"Space pressed with Control", KEY_SPACE, ACTION_PRESS, MOD_CONTROL, false, true},
      {"Space repeated", KEY_SPACE, ACTION_REPEAT, 0, false, false},
      {"Space released", KEY_SPACE, ACTION_RELEASE, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeyDecision decision = decide_key(c.key, c.action, c.mods);
    EXPECT_EQ(decision.close_request, c.close_request);
    EXPECT_EQ(decision.toggle_music, c.toggle_music);
  }
}

}  // namespace
}  // namespace zelvorine
