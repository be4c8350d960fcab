#include "render/pixels.hpp"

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

}  // namespace zelvorine
