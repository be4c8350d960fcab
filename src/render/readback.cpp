#include "render/readback.hpp"

#include <epoxy/gl.h>

#include <string>

#include "render/gl_check.hpp"
#include "render/pixels.hpp"

// Why not glReadPixels(GL_UNSIGNED_BYTE) straight from the float target: Mesa's software path
// converts every float to 8 bits one by one, some 20 ms for a 720p frame, as long as x264 takes
// to encode it. Reading the floats themselves is a plain copy (about 2 ms), and the conversion,
// vectorised, takes another 2 ms (float_to_unorm8). It is OpenGL's own rule for a normalized
// fixed-point target, clamp to [0, 1] and round x * 255 to the nearest (ties to even), with NaN
// read as 0, and it gives exactly glReadPixels' bytes (the read-back test compares the two on
// values around every rounding edge).

namespace zelvorine {

void read_back_frame(const OutputSize& size, std::vector<std::uint8_t>& pixels) {
  // The float copy of the frame, kept between frames: the read-back runs on the main thread only.
  static std::vector<float> floats;
  const std::size_t count = static_cast<std::size_t>(size.requested_width) *
                            static_cast<std::size_t>(size.requested_height) * 4;
  floats.resize(count);
  pixels.resize(count);
  glReadPixels(0, 0, size.requested_width, size.requested_height, GL_RGBA, GL_FLOAT, floats.data());
  check_gl("glReadPixels of the " + std::to_string(size.requested_width) + "x" +
           std::to_string(size.requested_height) + " frame");
  float_to_unorm8(floats.data(), pixels.data(), count);
}

}  // namespace zelvorine
