/*
 * Refuses output sizes that are too large, first against fixed bounds and then against limits the
 * caller has read from the driver. Both checks return silently when the size fits and throw a
 * FatalError otherwise. A size equal to a limit passes.
 */
#include "render/output_limits.hpp"

#include <algorithm>
#include <string>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

std::string size_text(const OutputSize& size) {
  return std::to_string(size.requested_width) + "x" + std::to_string(size.requested_height);
}

}  // namespace

void check_output_size(const OutputSize& size) {
  const std::string prefix = "The output size " + size_text(size) + " is too large: ";
  if (size.requested_width > kMaxOutputSide || size.requested_height > kMaxOutputSide) {
    throw FatalError(prefix + "each side may be at most " + std::to_string(kMaxOutputSide) +
                     " pixels.");
  }
  // Catches sizes whose sides both pass: 16384x8192 has 134,217,728 pixels, twice the limit, while
  // 16384x4096 meets it exactly. The product is taken in 64 bits.
  const std::int64_t pixels = std::int64_t{size.requested_width} * size.requested_height;
  if (pixels > kMaxOutputPixels) {
    throw FatalError(prefix + "it has " + std::to_string(pixels) + " pixels, at most " +
                     std::to_string(kMaxOutputPixels) + " (8192x8192) are supported.");
  }
}

void check_output_size(const OutputSize& size, const GlSizeLimits& limits) {
  // The tightest limit decides for each axis: texture 16384, renderbuffer 8192 and viewport width
  // 16384 allow a width of 8192. A limit left at its default 0 refuses every positive size.
  const int max_width =
      std::min({limits.max_texture_size, limits.max_renderbuffer_size, limits.max_viewport_width});
  const int max_height =
      std::min({limits.max_texture_size, limits.max_renderbuffer_size, limits.max_viewport_height});
  if (size.requested_width > max_width || size.requested_height > max_height) {
    throw FatalError("The output size " + size_text(size) +
                     " is too large for the OpenGL driver: at most " + std::to_string(max_width) +
                     "x" + std::to_string(max_height) + " (largest texture " +
                     std::to_string(limits.max_texture_size) + ", renderbuffer " +
                     std::to_string(limits.max_renderbuffer_size) + ", viewport " +
                     std::to_string(limits.max_viewport_width) + "x" +
                     std::to_string(limits.max_viewport_height) + ").");
  }
}

}  // namespace zelvorine
