#include "display/keys.hpp"

namespace zelvorine {

KeyDecision decide_key(int, int, int) { return {}; }

}  // namespace zelvorine
