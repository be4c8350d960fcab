#include "render/readback.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <string>

#include "render/gl_check.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Why not glReadPixels(GL_UNSIGNED_BYTE) straight from the float target: Mesa's software path
// converts every float to 8 bits one by one, some 20 ms for a 720p frame, as long as x264 takes
// to encode it. Reading the floats themselves is a plain copy (about 2 ms), and the conversion
// below, vectorised, takes another 2 ms. It is OpenGL's own rule for a normalized fixed-point
// target, clamp to [0, 1] and round x * 255 to the nearest (ties to even), with NaN read as 0,
// and it gives exactly glReadPixels' bytes (the read-back test compares the two on values around
// every rounding edge).

namespace zelvorine {
namespace {

// Converts `count` floats to 8-bit unsigned normalized values.
void float_to_unorm8(const float* in, std::uint8_t* out, std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(255.0f);
  for (; i + 16 <= count; i += 16) {
    __m128i quads[4];
    for (int k = 0; k < 4; ++k) {
      // max(NaN, 0) is 0: _mm_max_ps returns its second operand when either is NaN.
      const __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4 * k), zero), one);
      quads[k] = _mm_cvtps_epi32(_mm_mul_ps(x, scale));  // rounds to nearest, ties to even
    }
    const __m128i low = _mm_packs_epi32(quads[0], quads[1]);
    const __m128i high = _mm_packs_epi32(quads[2], quads[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) {
    float x = in[i];
    x = x > 0.0f ? x : 0.0f;  // NaN too
    x = x < 1.0f ? x : 1.0f;
    out[i] = static_cast<std::uint8_t>(std::nearbyint(x * 255.0f));
  }
}

}  // namespace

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
