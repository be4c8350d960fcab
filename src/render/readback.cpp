#include "render/readback.hpp"

#include <epoxy/gl.h>

#include <string>

#include "app/errors.hpp"

namespace zelvorine {

void read_back_frame(const OutputSize& size, std::vector<std::uint8_t>& pixels) {
  const auto width = static_cast<std::size_t>(size.requested_width);
  const auto height = static_cast<std::size_t>(size.requested_height);
  pixels.resize(width * height * 4);
  glReadPixels(0, 0, size.requested_width, size.requested_height, GL_RGBA, GL_UNSIGNED_BYTE,
               pixels.data());
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    throw FatalError("glReadPixels of the " + std::to_string(width) + "x" +
                     std::to_string(height) + " frame failed: GL error " + std::to_string(error));
  }
}

}  // namespace zelvorine
