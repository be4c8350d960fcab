/*
 * Collects the driver's limits into one record, testing for a GL error after each query so a
 * failure names its own call.
 */
#include "render/gl_limits.hpp"

#include <epoxy/gl.h>

#include "render/gl_check.hpp"

namespace zelvorine {

GlSizeLimits query_gl_size_limits() {
  GlSizeLimits limits;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.max_texture_size);
  check_gl("glGetIntegerv(GL_MAX_TEXTURE_SIZE)");
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &limits.max_renderbuffer_size);
  check_gl("glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE)");
  // This query writes two integers, width then height.
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  check_gl("glGetIntegerv(GL_MAX_VIEWPORT_DIMS)");
  limits.max_viewport_width = viewport[0];
  limits.max_viewport_height = viewport[1];
  return limits;
}

}  // namespace zelvorine
