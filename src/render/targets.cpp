/*
 * Builds a framebuffer whose two float textures stay bound to texture units beside the logo, so
 * shaders can sample them by unit number. One loop index serves as slot, unit and, less one, color
 * attachment, which ties the setup to the order of the Texture enum.
 */
#include "render/targets.hpp"

#include <epoxy/gl.h>

#include <array>
#include <string>

#include "render/gl_check.hpp"

namespace zelvorine {

unsigned create_render_targets(const LogoImage& logo, const OutputSize& size,
                               const UniformLocations& locations) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  const std::array<GLenum, pass_count> draw_buffers = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
  check_gl("glDrawBuffers");

  std::array<GLuint, texture_count> textures{};
  glGenTextures(static_cast<GLsizei>(textures.size()), textures.data());
  for (std::size_t i = 0; i < texture_count; ++i) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would
    // be incomplete without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    if (i == PLOMVARETH_LOGO) {
      // RGBA8 rows are a multiple of 4 bytes, so any unpack alignment reads them packed.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, logo.width, logo.height, 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, logo.rgba.data());
      check_gl("glTexImage2D (logo)");
    } else {
      // Float storage keeps values outside [0, 1] unclamped until read-back; the null pointer
      // leaves the initial contents undefined.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size.requested_width, size.requested_height, 0,
                   GL_RGBA, GL_FLOAT, nullptr);
      check_gl("glTexImage2D (render target)");
      // Slot 0 is the logo, so PASS_3D (1) goes to attachment 0 and PASS_IMAGE (2) to attachment
      // 1.
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i - 1),
                             GL_TEXTURE_2D, textures[i], 0);
      check_gl("glFramebufferTexture2D");
    }
  }
  set_texture_units(locations);

  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // read_back_frame and ReadBackRing rely on this selection; they choose no buffer themselves.
  glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(pass_count - 1));
  check_gl("glReadBuffer");
  return framebuffer;
}

void set_texture_units(const UniformLocations& locations) {
  for (std::size_t unit = 0; unit < texture_count; ++unit) {
    // Needs the U_CHANNEL entries consecutive: unit 2 gives 12 + 2 = 14, U_CHANNEL2.
    set_uniform_int(locations, static_cast<Uniform>(U_CHANNEL0 + unit), static_cast<int>(unit));
  }
}

}  // namespace zelvorine
