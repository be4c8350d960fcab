// animation.hpp: the keyframe animation of the shader op's animated ports.
//
// Collect builds the tables once at start-up (and again for a reloaded patch); update(t) runs
// once per frame and evaluates every animated port at t with a forward-only cursor, so a frame
// costs a constant amount per port; reseek(t) puts the cursors back after a jump in time. Plain
// data, main thread. Collect throws FatalError naming the port for an animated port that cannot be
// evaluated; update and lookup never throw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "patch/shader_op.hpp"

namespace zelvorine {

// One key of a curve.
struct Keyframe {
  double t = 0.0;  // seconds on the music's timeline
  double v = 0.0;  // the port's value at that key
  int e = 0;       // easing code of the segment that starts here: 0 linear, 1 step, 7 smooth
};

// An animated input port of the shader op.
struct AnimatedPort {
  std::string name;            // the port's name, its key in the tables
  std::vector<Keyframe> keys;  // anim.keys, in stored order
  std::size_t slot = 0;        // index of the name in the value and cursor tables
};

// The animated ports and their per-name tables. Ports that share a name share one slot, so
// one value and one cursor, as the tables are keyed by name.
struct Animation {
  std::vector<AnimatedPort> animated_ports;            // in portsIn order
  std::unordered_map<std::string, std::size_t> slots;  // port name to slot
  std::vector<double> animation_values;                // slot to current value, starts at 0
  std::vector<std::size_t> animation_current_easing;   // slot to cursor (segment's first key)
};

// Builds the animated ports of a shader op and the tables. (Which ports count as animated is
// decided by the patch reader: `animated` true, a non-zero number, a non-empty string, array or
// object.)
Animation collect_animation(const ShaderOp& shader_op);

// Evaluates one segment: the value at t between keys a and b, with a's easing code.
double evaluate_segment(const Keyframe& a, const Keyframe& b, double t);

// Evaluates every animated port at t and stores the values.
void update_animation(Animation& animation, double t);

// Puts every cursor where a fresh start at t would have it, then evaluates every port at t, so
// that each takes exactly its curve's value there. For any jump back in time (a seek or a frame
// step back, a restart, a new set of curves); update_animation alone only moves cursors forward.
// Costs a walk over the keys before t, once per jump, nothing per frame.
void reseek_animation(Animation& animation, double t);

// The slot of an animated port, or nothing when no animated port has that name.
std::optional<std::size_t> find_slot(const Animation& animation, const std::string& name);

// The current value of an animated port, or nothing when no animated port has that name.
std::optional<double> lookup(const Animation& animation, const std::string& name);

}  // namespace zelvorine
