#include "render/pixels.hpp"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace zelvorine {
namespace {

// Undoes cairo's premultiplication with rounding to nearest; a channel can exceed its alpha
// only in a malformed surface, so the result is clamped to 255.
std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(
      std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

void premultiplied_argb_to_straight_rgba_flipped(const std::uint8_t* argb, std::size_t stride,
                                                 int width, int height, std::uint8_t* rgba_out) {
  std::uint8_t* out = rgba_out;
  for (int row = height - 1; row >= 0; --row) {
    const std::uint8_t* in = argb + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      // A cairo ARGB32 pixel is one native-endian 32-bit word: A in the top byte, then R, G, B.
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, in, sizeof pixel);
      const std::uint32_t a = pixel >> 24;
      if (a == 0) {
        std::memset(out, 0, 4);
        continue;
      }
      out[0] = unpremultiply((pixel >> 16) & 0xFF, a);
      out[1] = unpremultiply((pixel >> 8) & 0xFF, a);
      out[2] = unpremultiply(pixel & 0xFF, a);
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
}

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

std::vector<std::uint8_t> flipped_rows(const std::uint8_t* pixels, std::size_t row_bytes,
                                       std::size_t rows) {
  std::vector<std::uint8_t> out(row_bytes * rows);
  for (std::size_t row = 0; row < rows; ++row) {
    std::copy_n(pixels + row * row_bytes, row_bytes, out.data() + (rows - 1 - row) * row_bytes);
  }
  return out;
}

}  // namespace zelvorine
