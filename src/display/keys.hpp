// keys.hpp: the key decision, a pure function of one key event.
//
// The constants mirror GLFW's values (window.cpp checks that they agree), so this file needs
// no GLFW header. No state, any thread, never fails.
#pragma once

namespace zelvorine {

inline constexpr int KEY_SPACE = 32;      // GLFW_KEY_SPACE
inline constexpr int KEY_Q = 81;          // GLFW_KEY_Q
inline constexpr int KEY_ESCAPE = 256;    // GLFW_KEY_ESCAPE
inline constexpr int ACTION_RELEASE = 0;  // GLFW_RELEASE
inline constexpr int ACTION_PRESS = 1;    // GLFW_PRESS
inline constexpr int ACTION_REPEAT = 2;   // GLFW_REPEAT
inline constexpr int MOD_CONTROL = 0x2;   // GLFW_MOD_CONTROL

// What one key event asks for.
struct KeyDecision {
  bool close_request = false;  // the value the window's close request is set to
  bool toggle_music = false;   // pause or resume the music
};

// Escape, or Q with Control, pressed: close; every other event withdraws the close request.
// Space pressed: toggle the music.
KeyDecision decide_key(int key, int action, int mods);

}  // namespace zelvorine
