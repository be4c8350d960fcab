// shader_op.hpp: what the program keeps of the shader op, as the patch document stores it.
//
// The patch reader fills one ShaderOp while it streams through the document; Collect (in
// animation.hpp) turns it into the animation tables. Only the animated ports are kept, with
// their keys as stored, so that Collect can say exactly what is missing. Plain data, flat (no
// nested values), built once on the main thread; never fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvorine {

// Bits of StoredKey::present.
enum KeyMember : std::uint8_t {
  KEY_OBJECT = 1,  // the key is a JSON object
  KEY_T = 2,       // it has a number `t`
  KEY_V = 4,       // it has a number `v`
  KEY_E = 8,       // it has a number `e`
};

// One element of anim.keys as stored.
struct StoredKey {
  double t = 0.0;            // `t`, when KEY_T is set
  double v = 0.0;            // `v`, when KEY_V is set
  double e = 0.0;            // `e` as stored (not yet checked to be whole), when KEY_E is set
  std::uint8_t present = 0;  // KeyMember bits
};

// How far a port's `anim` member goes.
enum class AnimShape : std::uint8_t {
  MISSING,  // no `anim`, or one that is not an object
  NO_KEYS,  // an `anim` object without a `keys` array
  KEYS,     // an `anim` object with a `keys` array (in StoredPort::keys)
};

// An input port of the shader op whose `animated` member counts as true.
struct StoredPort {
  bool has_name = false;                // `name` is present and a string
  std::string name;                     // `name`, when has_name
  AnimShape anim = AnimShape::MISSING;  // what `anim` holds
  std::vector<StoredKey> keys;          // anim.keys in stored order, when anim is KEYS
};

// The shader op as far as the animation reads it.
struct ShaderOp {
  std::vector<StoredPort> animated_ports;  // the animated ports of portsIn, in stored order
};

}  // namespace zelvorine
