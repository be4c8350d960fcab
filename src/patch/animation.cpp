/*
 * Turns the stored ports of a shader op into checked curves and plays them back over time.
 * collect_animation has to run first: it rejects ports without keys and gives each name a slot,
 * and the update code relies on both. update_animation then moves each port's cursor forward,
 * evaluates the segment it stands on and writes the value that lookup reads. Going back in time
 * needs reseek_animation, as the cursors otherwise only advance.
 */
#include "patch/animation.hpp"

#include <algorithm>
#include <cmath>

#include <glm/common.hpp>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

[[noreturn]] void bad_port(const std::string& name, const std::string& what) {
  throw FatalError("Animated port \"" + name + "\": " + what);
}

double read_number(const StoredKey& key, KeyMember member, const std::string& port,
                   std::size_t index) {
  if ((key.present & member) == 0) {
    const char* name = member == KEY_T ? "t" : member == KEY_V ? "v" : "e";
    bad_port(port, "key " + std::to_string(index) + " has no number \"" + name + "\".");
  }
  return member == KEY_T ? key.t : member == KEY_V ? key.v : key.e;
}

}  // namespace

Animation collect_animation(const ShaderOp& shader_op) {
  Animation animation;
  for (const StoredPort& port : shader_op.animated_ports) {
    AnimatedPort animated;
    if (!port.has_name) throw FatalError("An animated port of the shader op has no name.");
    animated.name = port.name;
    if (port.anim == AnimShape::MISSING) bad_port(animated.name, "it has no \"anim\" object.");
    if (port.anim == AnimShape::NO_KEYS) {
      bad_port(animated.name, "its \"anim\" has no \"keys\" array.");
    }
    const auto& keys = port.keys;
    if (keys.empty()) bad_port(animated.name, "it has no keys.");
    animated.keys.reserve(keys.size());
    // Update reads t and v of every key and e of every key that starts a segment; the last
    // key's e is never read, so it may be missing.
    for (std::size_t index = 0; index < keys.size(); ++index) {
      const StoredKey& key = keys[index];
      if ((key.present & KEY_OBJECT) == 0)
        bad_port(animated.name, "key " + std::to_string(index) + " is not an object.");
      Keyframe keyframe;
      keyframe.t = read_number(key, KEY_T, animated.name, index);
      keyframe.v = read_number(key, KEY_V, animated.name, index);
      if (index + 1 < keys.size()) {
        const double e = read_number(key, KEY_E, animated.name, index);
        // The range is tested before the cast because converting a double that doesn't fit an int
        // is undefined. NaN fails too, since it differs from itself: 7.0 passes, 1.5 does not.
        if (e != std::trunc(e) || e < -2147483648.0 || e > 2147483647.0) {
          bad_port(animated.name, "key " + std::to_string(index) +
                                      " has an easing \"e\" that is not a whole number.");
        }
        keyframe.e = static_cast<int>(e);
      }
      animated.keys.push_back(keyframe);
    }
    // The size is taken before the insertion, so names a, b, a get slots 0, 1, 0. Both tables grow
    // only for a new name, which keeps each slot a valid index.
    const auto [slot, added] = animation.slots.try_emplace(animated.name, animation.slots.size());
    if (added) {
      animation.animation_values.push_back(0.0);
      animation.animation_current_easing.push_back(0);
    }
    animated.slot = slot->second;
    animation.animated_ports.push_back(std::move(animated));
  }
  return animation;
}

double evaluate_segment(const Keyframe& a, const Keyframe& b, double t) {
  double alpha = 0.0;
  switch (a.e) {
    case 0:  // linear
      // Keys (0, 10) and (4, 20) at t = 1 give alpha 0.25 and the value 12.5. The clamp holds the
      // first value before the curve starts. Two keys at the same time would divide by zero, so
      // they become a jump.
      alpha = b.t == a.t ? glm::step(b.t, t) : glm::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0);
      break;
    case 1:  // step
      alpha = glm::step(b.t, t);
      break;
    case 7:  // smooth
      alpha = b.t == a.t ? glm::step(b.t, t) : glm::smoothstep(a.t, b.t, t);
      break;
    default:  // no easing: the segment holds its first value
      alpha = 0.0;
      break;
  }
  return glm::mix(a.v, b.v, alpha);
}

void update_animation(Animation& animation, double t) {
  for (const AnimatedPort& port : animation.animated_ports) {
    // Not zero for a collected port, so count - 1 below can't wrap round.
    const std::size_t count = port.keys.size();
    // A cursor shared with a same-named port may stand beyond this port's keys.
    std::size_t i = std::min(animation.animation_current_easing[port.slot], count - 1);
    while (i + 1 < count && t > port.keys[i + 1].t) ++i;
    animation.animation_current_easing[port.slot] = i;
    // On the last key no segment is left and its value holds. Ports sharing a slot overwrite each
    // other, so the last one in order wins.
    animation.animation_values[port.slot] =
        i + 1 < count ? evaluate_segment(port.keys[i], port.keys[i + 1], t) : port.keys[i].v;
  }
}

void reseek_animation(Animation& animation, double t) {
  // With keys at 0, 2 and 4 and the cursor on the second, t = 1 would give the value at 2; from
  // zero the walk finds the right segment.
  std::fill(animation.animation_current_easing.begin(), animation.animation_current_easing.end(),
            std::size_t{0});
  update_animation(animation, t);
}

std::optional<std::size_t> find_slot(const Animation& animation, const std::string& name) {
  const auto it = animation.slots.find(name);
  if (it == animation.slots.end()) return std::nullopt;
  return it->second;
}

std::optional<double> lookup(const Animation& animation, const std::string& name) {
  const auto slot = find_slot(animation, name);
  if (!slot) return std::nullopt;
  // Reads as 0 until the first update_animation has run.
  return animation.animation_values[*slot];
}

}  // namespace zelvorine
