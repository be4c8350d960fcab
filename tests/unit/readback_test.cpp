// The frame read-back must give exactly the bytes of glReadPixels(GL_RGBA, GL_UNSIGNED_BYTE) on
// the float render target, whatever the floats are. Runs on a private Xvfb with Mesa's GL.
#include "render/readback.hpp"

#include <epoxy/gl.h>
// epoxy before GLFW, which would otherwise pull in the system GL header
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include "gl_window_test.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zelvorine {
namespace {

// A private X server for the test's hidden window; skips the test when Xvfb can't start.
class ReadBack : public testing_support::GlWindowTest {
 protected:
  // A framebuffer like the program's: an RGBA32F texture on the second colour attachment,
  // selected as the read buffer, holding `values`.
  void make_float_target(int width, int height, const std::vector<float>& values) {
    GLuint framebuffer = 0;
    glGenTextures(1, &texture_);
    const GLuint texture = texture_;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, values.data());
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, texture, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  GLuint texture_ = 0;  // the float target
};

// Floats around every rounding edge (k/255 and (k+0.5)/255, a few ulps either side), the odd
// ones (NaN, infinities, negative zero, denormals, far out of range), then random values.
std::vector<float> awkward_floats(std::size_t count) {
  std::vector<float> values;
  for (int k = 0; k <= 255; ++k) {
    for (float edge : {k / 255.0f, (k + 0.5f) / 255.0f}) {
      float x = edge;
      for (int s = 0; s < 3; ++s) x = std::nextafter(x, -1.0f);
      for (int s = 0; s < 7; ++s, x = std::nextafter(x, 2.0f)) values.push_back(x);
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {nan, -nan, inf, -inf, -0.0f, 1e-40f, -1e-40f, 1.0f, 1.5f, -3.0f, 1e30f}) {
    values.push_back(x);
  }
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-0.25f, 1.25f);
  while (values.size() < count) values.push_back(spread(random));
  values.resize(count);
  return values;
}

TEST_F(ReadBack, GivesExactlyTheBytesOfAnUnsignedByteRead) {
  // Sizes whose pixel count is and isn't a multiple of the vector width.
  for (const OutputSize size : {OutputSize{160, 90}, OutputSize{67, 29}}) {
    SCOPED_TRACE(std::to_string(size.requested_width) + "x" +
                 std::to_string(size.requested_height));
    const std::size_t count = std::size_t{4} * size.requested_width * size.requested_height;
    make_float_target(size.requested_width, size.requested_height, awkward_floats(count));

    std::vector<std::uint8_t> expected(count);
    glReadPixels(0, 0, size.requested_width, size.requested_height, GL_RGBA, GL_UNSIGNED_BYTE,
                 expected.data());
    std::vector<std::uint8_t> got;
    read_back_frame(size, got);
    ASSERT_EQ(got.size(), count);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (got[i] != expected[i] && ++differing <= 5) {
        ADD_FAILURE() << "byte " << i << ": " << int(got[i]) << " instead of " << int(expected[i]);
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

// The export's asynchronous ring gives each frame exactly the bytes a synchronous read of that
// frame gives, oldest first, however many are in flight, while the target changes between them.
TEST_F(ReadBack, RingGivesEachFrameItsOwnBytesInOrder) {
  const OutputSize size{67, 29};
  const std::size_t count = std::size_t{4} * size.requested_width * size.requested_height;
  const auto base = awkward_floats(count);
  make_float_target(size.requested_width, size.requested_height, base);
  ReadBackRing ring(size, 2);
  std::vector<std::vector<std::uint8_t>> expected, got;
  for (int frame = 0; frame < 5; ++frame) {
    std::vector<float> values(base);
    for (std::size_t i = 0; i < count; ++i) values[i] += 0.07f * static_cast<float>(frame);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.requested_width, size.requested_height, GL_RGBA,
                    GL_FLOAT, values.data());
    expected.emplace_back();
    read_back_frame(size, expected.back());
    ring.start();
    if (ring.full()) ring.take_oldest(got.emplace_back(count).data());
  }
  while (ring.pending() > 0) ring.take_oldest(got.emplace_back(count).data());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t frame = 0; frame < got.size(); ++frame) {
    EXPECT_TRUE(got[frame] == expected[frame]) << "frame " << frame;
  }
}

}  // namespace
}  // namespace zelvorine
