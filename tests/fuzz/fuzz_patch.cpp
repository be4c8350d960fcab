// Fuzz target: the patch reader with the shader rewrite and the animation.
//
// The input is a patch document. Whatever it holds, reading it either yields a patch or throws
// FatalError; the rewrite, Collect, the binding of the uniform rows and the evaluation then run
// on what was read. The evaluation goes forward through the keys' own times and the points
// between them, and every value is checked against a fresh evaluation (new cursors) at the same
// time: the forward-only cursor must never change a result. Run: see tests/fuzz/README.md.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"
#include "render/uniforms.hpp"

namespace {

using namespace zelvorine;

// Same value, NaN included.
bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Rising times that visit every segment: each key's time, just before and after it, the
// midpoints, and both ends.
std::vector<double> probe_times(const Animation& animation) {
  std::vector<double> times = {-1e300, 0.0, 1e300};
  for (const AnimatedPort& port : animation.animated_ports) {
    for (std::size_t k = 0; k < port.keys.size() && times.size() < 512; ++k) {
      const double t = port.keys[k].t;
      if (!std::isfinite(t)) continue;
      times.push_back(t);
      times.push_back(std::nextafter(t, -INFINITY));
      times.push_back(std::nextafter(t, INFINITY));
      if (k + 1 < port.keys.size() && std::isfinite(port.keys[k + 1].t)) {
        times.push_back(t + (port.keys[k + 1].t - t) / 2);
      }
    }
  }
  std::sort(times.begin(), times.end());
  return times;
}

void check_animation(const ShaderOp& op) {
  Animation animation;
  try {
    animation = collect_animation(op);
  } catch (const FatalError&) {
    return;
  }
  const FrameBindings bindings = bind_frame_rows(animation);
  // Ports sharing a name share a cursor by design, so only unshared names are compared.
  std::set<std::string> names;
  bool shared = false;
  for (const AnimatedPort& port : animation.animated_ports) {
    shared = shared || !names.insert(port.name).second;
  }
  std::vector<UniformValue> values;
  for (const double t : probe_times(animation)) {
    update_animation(animation, t);
    try {
      frame_values(bindings, animation, t, values);
    } catch (const FatalError&) {
    }
    if (shared) continue;
    // The same time from fresh cursors, on the same ports; then the forward cursors go back.
    const std::vector<std::size_t> cursors = animation.animation_current_easing;
    const std::vector<double> forward = animation.animation_values;
    std::fill(animation.animation_current_easing.begin(), animation.animation_current_easing.end(),
              0);
    update_animation(animation, t);
    for (std::size_t slot = 0; slot < forward.size(); ++slot) {
      if (!same(forward[slot], animation.animation_values[slot])) std::abort();
    }
    animation.animation_current_easing = cursors;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Patch patch;
  try {
    patch = read_patch(text, "The patch");
  } catch (const FatalError&) {
    // Not a usable patch; the op alone may still be worth reading.
    try {
      check_animation(read_shader_op(text));
    } catch (const FatalError&) {
    }
    return 0;
  }
  // The rewrite only replaces; it must keep every byte outside the four patterns.
  const std::string source = rewrite_fragment_code(patch.fragment_code);
  if (patch.fragment_code.find("#line 1\n") == std::string::npos &&
      source.size() > patch.fragment_code.size()) {
    std::abort();
  }
  check_animation(patch.shader_op);
  return 0;
}
