// keys.hpp: the key decision, a pure function of one key event.
//
// The constants mirror GLFW's values (window.cpp checks that they agree), so this file needs
// no GLFW header. No state, any thread, never fails.
#pragma once

namespace zelvorine {

inline constexpr int KEY_SPACE = 32;      // GLFW_KEY_SPACE
inline constexpr int KEY_COMMA = 44;      // GLFW_KEY_COMMA
inline constexpr int KEY_PERIOD = 46;     // GLFW_KEY_PERIOD
inline constexpr int KEY_Q = 81;          // GLFW_KEY_Q
inline constexpr int KEY_ESCAPE = 256;    // GLFW_KEY_ESCAPE
inline constexpr int KEY_RIGHT = 262;     // GLFW_KEY_RIGHT
inline constexpr int KEY_LEFT = 263;      // GLFW_KEY_LEFT
inline constexpr int KEY_HOME = 268;      // GLFW_KEY_HOME
inline constexpr int KEY_F12 = 301;       // GLFW_KEY_F12
inline constexpr int ACTION_RELEASE = 0;  // GLFW_RELEASE
inline constexpr int ACTION_PRESS = 1;    // GLFW_PRESS
inline constexpr int ACTION_REPEAT = 2;   // GLFW_REPEAT
inline constexpr int MOD_SHIFT = 0x1;     // GLFW_MOD_SHIFT
inline constexpr int MOD_CONTROL = 0x2;   // GLFW_MOD_CONTROL

// Seconds that Left and Right seek by, without and with Shift.
inline constexpr double kSeekSeconds = 5.0;
inline constexpr double kFineSeekSeconds = 1.0;

// What one key event asks for. The fields after toggle_music are for live playback only.
struct KeyDecision {
  bool close_request = false;  // the value the window's close request is set to
  bool toggle_music = false;   // pause or resume the music
  double seek_by = 0.0;        // seconds to move the music by (negative: back)
  bool seek_home = false;      // back to the start (or --from)
  int frame_step = 0;          // frames to step while paused: +1 forward, -1 back
  bool screenshot = false;     // save the current picture

  // True when the event asks for a live action (a seek, a step or a screenshot).
  bool live_action() const { return seek_by != 0.0 || seek_home || frame_step != 0 || screenshot; }
};

// Escape, or Q with Control, pressed: close; every other event withdraws the close request.
// Space pressed: toggle the music. Left and Right pressed or held: seek 5 s back or forward,
// 1 s with Shift. Home pressed: to the start. '.' and ',' pressed or held: one frame forward or
// back. F12 pressed: a screenshot.
KeyDecision decide_key(int key, int action, int mods);

}  // namespace zelvorine
