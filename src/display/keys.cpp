/*
 * Maps one key event to a fresh KeyDecision, testing each field on its own, so an unmatched event
 * returns the defaults.
 */
#include "display/keys.hpp"

namespace zelvorine {

KeyDecision decide_key(int key, int action, int mods) {
  const bool pressed = action == ACTION_PRESS;
  const bool pressed_or_held = pressed || action == ACTION_REPEAT;
  const bool control = (mods & MOD_CONTROL) != 0;
  // Shift sets the step for both arrows: Shift+Left gives -1.0, plain Right 5.0.
  const double seek = (mods & MOD_SHIFT) != 0 ? kFineSeekSeconds : kSeekSeconds;
  KeyDecision decision;
  decision.close_request = pressed && (key == KEY_ESCAPE || (key == KEY_Q && control));
  // Press only: repeats from a held Space would flip the music on and off.
  decision.toggle_music = pressed && key == KEY_SPACE;
  if (pressed_or_held && key == KEY_RIGHT) decision.seek_by = seek;
  if (pressed_or_held && key == KEY_LEFT) decision.seek_by = -seek;
  decision.seek_home = pressed && key == KEY_HOME;
  if (pressed_or_held && key == KEY_PERIOD) decision.frame_step = 1;
  if (pressed_or_held && key == KEY_COMMA) decision.frame_step = -1;
  decision.screenshot = pressed && key == KEY_F12;
  return decision;
}

}  // namespace zelvorine
