/*
 * Tables of key events go through decide_key, and the fields of the returned KeyDecision are
 * compared with the values expected in each row. The first table covers closing and the music
 * toggle, the second seeking, stepping and screenshots, with live_action() checked against those
 * same columns. A call gets just a key, an action and modifier bits, so the tests carry nothing
 * from one row to the next.
 */
#include "display/keys.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

// Used in rows that must do nothing: Control with A, and Alt with Q. MOD_ALT is a single bit, so
// it can be or-ed with MOD_SHIFT in the Escape row.
constexpr int KEY_A = 65;
constexpr int MOD_ALT = 0x4;

TEST(KeyDecision, EveryEventSetsOrWithdrawsTheCloseRequest) {
  struct Case {
    const char* what;
    int key, action, mods;
    bool close_request, toggle_music;
  };
  // Closing takes a fresh press: Escape under whatever modifiers, Q only while Control is among
  // them. Space toggles on the press alone, since a toggle on repeats would flip the music back
  // and forth while the key is held.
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

// The live keys: each is "any other key" for the close request.
TEST(KeyDecision, LiveKeys) {
  struct Case {
    const char* what;
    int key, action, mods;
    // Signed, negative for backwards; Shift shortens the jump from 5 to 1.
    double seek_by;
    bool home;
    int step;
    bool screenshot;
  };
  // Arrows, period and comma act again on repeats, so holding them keeps moving. Home and F12 act
  // once per press.
  const Case cases[] = {
      {"Right pressed", KEY_RIGHT, ACTION_PRESS, 0, 5.0, false, 0, false},
      {"Right held", KEY_RIGHT, ACTION_REPEAT, 0, 5.0, false, 0, false},
      {"Right released", KEY_RIGHT, ACTION_RELEASE, 0, 0.0, false, 0, false},
      {"Left pressed", KEY_LEFT, ACTION_PRESS, 0, -5.0, false, 0, false},
      {"Shift+Right", KEY_RIGHT, ACTION_PRESS, MOD_SHIFT, 1.0, false, 0, false},
      {"Shift+Left held", KEY_LEFT, ACTION_REPEAT, MOD_SHIFT, -1.0, false, 0, false},
      {"Home pressed", KEY_HOME, ACTION_PRESS, 0, 0.0, true, 0, false},
      {"Home held", KEY_HOME, ACTION_REPEAT, 0, 0.0, false, 0, false},
      {"Period pressed", KEY_PERIOD, ACTION_PRESS, 0, 0.0, false, 1, false},
      {"Period held", KEY_PERIOD, ACTION_REPEAT, 0, 0.0, false, 1, false},
      {"Comma pressed", KEY_COMMA, ACTION_PRESS, 0, 0.0, false, -1, false},
      {"Comma released", KEY_COMMA, ACTION_RELEASE, 0, 0.0, false, 0, false},
      {"F12 pressed", KEY_F12, ACTION_PRESS, 0, 0.0, false, 0, true},
      {"F12 held", KEY_F12, ACTION_REPEAT, 0, 0.0, false, 0, false},
      {"Escape pressed", KEY_ESCAPE, ACTION_PRESS, 0, 0.0, false, 0, false},
      {"Space pressed", KEY_SPACE, ACTION_PRESS, 0, 0.0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KeyDecision decision = decide_key(c.key, c.action, c.mods);
    EXPECT_EQ(decision.seek_by, c.seek_by);
    EXPECT_EQ(decision.seek_home, c.home);
    EXPECT_EQ(decision.frame_step, c.step);
    EXPECT_EQ(decision.screenshot, c.screenshot);
    // The expectation is built from the row, not from the decision: one non-neutral column is
    // enough, so the Escape and Space rows expect false.
    EXPECT_EQ(decision.live_action(), c.seek_by != 0.0 || c.home || c.step != 0 || c.screenshot);
    // Escape is the one key here whose press does request a close, which the first table checks.
    if (c.key != KEY_ESCAPE) {
      EXPECT_FALSE(decision.close_request);
    }
  }
}

}  // namespace
}  // namespace zelvorine
