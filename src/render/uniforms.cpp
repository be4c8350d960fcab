/*
 * Turns the constant uniform table into per-frame values in two stages. bind_frame_rows looks up
 * port names once and keeps slot indices, then frame_values reads the animation's current values
 * through those indices each frame. The animation must therefore be updated to the same t before
 * frame_values runs, and must keep the slot layout it had at binding.
 */
#include "render/uniforms.hpp"

#include <charconv>
#include <climits>
#include <cmath>

#include "base/errors.hpp"

namespace zelvorine {

std::vector<std::string> required_ports() {
  std::vector<std::string> ports;
  for (const auto& row : kUniformTable) {
    for (const char* port : row.ports) {
      if (port) ports.emplace_back(port);
    }
  }
  return ports;
}

int truncate_saturating(double value) {
  // These checks come before the cast because converting NaN or an out-of-range double to int is
  // undefined. 3e9 gives INT_MAX, -2.7 gives -2.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);  // truncates toward zero
}

int parse_samples(const std::string& samples) {
  const char* first = samples.data();
  const char* last = samples.data() + samples.size();
  // from_chars takes a minus but no plus, so one plus is skipped: "+8" gives 8. In "+-8" the plus
  // stays, and parsing fails.
  if (first != last && *first == '+' && !(first + 1 != last && first[1] == '-')) ++first;
  int value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Comparing end with last rejects trailing text such as "8x", which from_chars alone would
  // accept as 8.
  if (first == last || error != std::errc() || end != last ||
      (*first == '-' && first + 1 == last)) {
    throw FatalError("Could not parse sample count: `" + samples + "` is not a whole number.");
  }
  return value;
}

FrameBindings bind_frame_rows(const Animation& animation) {
  FrameBindings bindings;
  for (std::size_t index = 0; index < kUniformTable.size(); ++index) {
    const UniformRow& row = kUniformTable[index];
    if (row.feed == UniformFeed::RESOLUTION || row.feed == UniformFeed::SAMPLER ||
        row.feed == UniformFeed::SAMPLES) {
      continue;
    }
    // The table index is the Uniform value. A TIME row has no ports but is still added.
    FrameRow frame_row{static_cast<Uniform>(index), row.feed, {}};
    for (std::size_t component = 0; component < row.ports.size(); ++component) {
      const char* port = row.ports[component];
      if (!port) continue;
      const auto slot = find_slot(animation, port);
      if (slot) {
        frame_row.slots[component] = *slot;
      } else if (bindings.missing_port.empty()) {
        // The row's slot stays 0 here, which is not a real binding, so frame_values must test
        // missing_port before reading slots.
        bindings.missing_port = port;
      }
    }
    bindings.rows.push_back(frame_row);
  }
  return bindings;
}

void frame_values(const FrameBindings& bindings, const Animation& animation, double t,
                  std::vector<UniformValue>& out) {
  if (!bindings.missing_port.empty()) {
    throw FatalError("The patch does not animate the port \"" + bindings.missing_port +
                     "\" that the shader's uniforms need.");
  }
  // Entries from an earlier frame are reused, and the switch writes just the fields the row's feed
  // uses.
  out.resize(bindings.rows.size());
  const auto& values = animation.animation_values;
  for (std::size_t index = 0; index < bindings.rows.size(); ++index) {
    const FrameRow& row = bindings.rows[index];
    UniformValue& value = out[index];
    value.uniform = row.uniform;
    value.feed = row.feed;
    switch (row.feed) {
      case UniformFeed::TIME:
        value.f[0] = static_cast<float>(t);
        break;
      case UniformFeed::PORT_FLOAT:
        value.f[0] = static_cast<float>(values[row.slots[0]]);
        break;
      case UniformFeed::PORT_INT:
        value.i = truncate_saturating(values[row.slots[0]]);
        break;
      case UniformFeed::PORT_FLOAT3:
        for (std::size_t c = 0; c < 3; ++c) value.f[c] = static_cast<float>(values[row.slots[c]]);
        break;
      default:
        break;
    }
  }
}

}  // namespace zelvorine
