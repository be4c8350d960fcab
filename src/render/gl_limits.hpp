// gl_limits.hpp: the driver's size limits, read from the current GL context.
//
// Main thread with the context current; read once at start-up, right after the window opens.
// Throws FatalError naming the call when the query fails.
#pragma once

#include "render/output_limits.hpp"

namespace zelvorine {

// GL_MAX_TEXTURE_SIZE, GL_MAX_RENDERBUFFER_SIZE and GL_MAX_VIEWPORT_DIMS.
GlSizeLimits query_gl_size_limits();

}  // namespace zelvorine
