#include "display/keys.hpp"

namespace zelvorine {

KeyDecision decide_key(int key, int action, int mods) {
  const bool pressed = action == ACTION_PRESS;
  const bool control = (mods & MOD_CONTROL) != 0;
  KeyDecision decision;
  decision.close_request = pressed && (key == KEY_ESCAPE || (key == KEY_Q && control));
  decision.toggle_music = pressed && key == KEY_SPACE;
  return decision;
}

}  // namespace zelvorine
