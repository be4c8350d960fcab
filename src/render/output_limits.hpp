// output_limits.hpp: whether the system can make an output of the requested size.
//
// Two checks, both pure: a fixed bound applied when the size is read (before any window exists),
// and the driver's own limits once the GL context exists (queried by query_gl_size_limits in
// gl_limits.hpp). A size past either ends the run with a FatalError that names the size and the
// limit, instead of a crash or a bare error inside X or the driver. Any thread; no state.
#pragma once

#include <cstdint>

#include "base/output_size.hpp"

namespace zelvorine {

// The largest side the program accepts before it asks the system: what current drivers allow
// for a texture, and half of what an X window may have.
inline constexpr int kMaxOutputSide = 16384;
// The most pixels the program accepts: 8192 x 8192, so that each floating-point render target
// stays within 1 GiB.
inline constexpr std::int64_t kMaxOutputPixels = std::int64_t{8192} * 8192;

// The driver's limits that bound the output size, in pixels.
struct GlSizeLimits {
  int max_texture_size = 0;       // GL_MAX_TEXTURE_SIZE: render targets are textures
  int max_renderbuffer_size = 0;  // GL_MAX_RENDERBUFFER_SIZE
  int max_viewport_width = 0;     // GL_MAX_VIEWPORT_DIMS[0]: the draw covers the whole output
  int max_viewport_height = 0;    // GL_MAX_VIEWPORT_DIMS[1]
};

// Throws FatalError when a side is above kMaxOutputSide or the area above kMaxOutputPixels.
void check_output_size(const OutputSize& size);

// Throws FatalError when the size is beyond one of the driver's limits.
void check_output_size(const OutputSize& size, const GlSizeLimits& limits);

}  // namespace zelvorine
