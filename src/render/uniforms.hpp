// uniforms.hpp: the table of the shader's uniforms and what feeds each of them.
//
// The table is constant data; bind_frame_rows resolves the per-frame rows' ports to animation
// slots once after Collect, and frame_values computes one frame's values from the animation.
// Pure, main thread. frame_values throws FatalError naming a port the table needs but the
// patch doesn't animate; parse_samples throws FatalError for a bad --samples text.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "patch/animation.hpp"

namespace zelvorine {

// How a uniform is fed and which glUniform call sets it.
enum class UniformFeed {
  RESOLUTION,   // two floats, the output size, once after linking
  TIME,         // one float, the frame's time t
  PORT_FLOAT,   // one float from a port
  PORT_INT,     // one int from a port, truncated toward zero (saturating)
  PORT_FLOAT3,  // three floats from three ports
  SAMPLER,      // one int, the texture unit, once at texture set-up
  SAMPLES,      // one int, the --samples count, once after linking
};

// One row of the table.
struct UniformRow {
  const char* name;                  // looked up in the linked program exactly as written
  UniformFeed feed;                  // how it is fed
  std::array<const char*, 3> ports;  // the feeding ports (PORT_*), unused entries nullptr
};

// Indices into kUniformTable, in the table's order.
enum Uniform : std::size_t {
  U_RESOLUTION,
  U_TIME,
  U_BEAT_PUMP_AMOUNT,
  U_LINEAR_TIME_AMOUNT,
  U_ELEMENTS,
  U_BACK_PLANE_CONTENT,
  U_WURST_SINE_AMOUNT,
  U_DISPLACEMENT_SINE_AMOUNT,
  U_RING_SIZE,
  U_ORIGIN,
  U_FADE_FROM_BLACK,
  U_PALETTE,
  U_CHANNEL0,
  U_CHANNEL1,
  U_CHANNEL2,
  U_GRAIN,
  U_SAMPLES,
  U_PLOMVARETH_BLENDIN,
  UNIFORM_COUNT
};

inline constexpr std::array<UniformRow, UNIFORM_COUNT> kUniformTable = {{
    {"iResolution", UniformFeed::RESOLUTION, {}},
    {"iTime", UniformFeed::TIME, {}},
    {"iBeatPumpAmount", UniformFeed::PORT_FLOAT, {"iBeatPumpAmount"}},
    {"iLinearTimeAmount", UniformFeed::PORT_FLOAT, {"iLinearTimeAmount"}},
    {"iElements", UniformFeed::PORT_INT, {"iElements"}},
    {"iBackPlaneContent", UniformFeed::PORT_INT, {"iBackPlaneContent"}},
    {"iWurstSineAmount", UniformFeed::PORT_FLOAT, {"iWurstSineAmount"}},
    {"iDisplacementSineAmount", UniformFeed::PORT_FLOAT, {"iDisplacementSineAmount"}},
    {"iRingSize", UniformFeed::PORT_FLOAT, {"iRingSize"}},
    {"iOrigin", UniformFeed::PORT_FLOAT3, {"iOrigin X", "iOrigin Y", "iOrigin Z"}},
    {"iFadeFromBlack", UniformFeed::PORT_FLOAT, {"iFadeFromBlack"}},
    {"iPalette", UniformFeed::PORT_INT, {"iPalette"}},
    {"iChannel0", UniformFeed::SAMPLER, {}},
    {"iChannel1", UniformFeed::SAMPLER, {}},
    {"iChannel2", UniformFeed::SAMPLER, {}},
    {"iGrain", UniformFeed::PORT_FLOAT, {"iGrain"}},
    {"iSamples", UniformFeed::SAMPLES, {}},
    {"iPlomvarethBlendin", UniformFeed::PORT_FLOAT, {"iPlomvarethBlendin"}},
}};

// The names of every port the per-frame rows read, in table order.
std::vector<std::string> required_ports();

// Truncates toward zero into an int: NaN gives 0, values beyond the int range saturate.
int truncate_saturating(double value);

// --samples read as a decimal whole number (optional sign, digits, nothing else, int range).
int parse_samples(const std::string& samples);

// One per-frame row with its ports resolved to animation slots.
struct FrameRow {
  Uniform uniform;                     // which row of kUniformTable
  UniformFeed feed;                    // TIME, PORT_FLOAT, PORT_INT or PORT_FLOAT3
  std::array<std::size_t, 3> slots{};  // animation slots of the ports
};

// The per-frame rows, resolved once. A port that no animated port provides is remembered and
// reported by frame_values, so the failure still comes in the first frame.
struct FrameBindings {
  std::vector<FrameRow> rows;  // in table order
  std::string missing_port;    // the first port the patch doesn't animate, or empty
};

FrameBindings bind_frame_rows(const Animation& animation);

// One uniform's value for this frame.
struct UniformValue {
  Uniform uniform;           // which row
  UniformFeed feed;          // which call sets it
  std::array<float, 3> f{};  // float components (TIME, PORT_FLOAT: f[0]; PORT_FLOAT3: f[0..2])
  int i = 0;                 // PORT_INT value
};

// The values of every per-frame row at time t, written into `out` (resized to the row count).
void frame_values(const FrameBindings& bindings, const Animation& animation, double t,
                  std::vector<UniformValue>& out);

}  // namespace zelvorine
