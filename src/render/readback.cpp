#include "render/readback.hpp"

#include <epoxy/gl.h>

#include <string>

#include "render/gl_check.hpp"
#include "render/pixels.hpp"

// Why not glReadPixels(GL_UNSIGNED_BYTE) straight from the float target: Mesa's software path
// converts every float to 8 bits one by one, some 20 ms for a 720p frame, as long as x264 takes
// to encode it. Reading the floats themselves is a plain copy (about 2 ms), and the conversion,
// vectorised, takes another 2 ms (float_to_unorm8). It is OpenGL's own rule for a normalized
// fixed-point target, clamp to [0, 1] and round x * 255 to the nearest (ties to even), with NaN
// read as 0, and it gives exactly glReadPixels' bytes (the read-back test compares the two on
// values around every rounding edge).

namespace zelvorine {
namespace {

std::size_t component_count(const OutputSize& size) {
  return static_cast<std::size_t>(size.requested_width) *
         static_cast<std::size_t>(size.requested_height) * 4;
}

std::string frame_text(const OutputSize& size) {
  return std::to_string(size.requested_width) + "x" + std::to_string(size.requested_height) +
         " frame";
}

}  // namespace

void read_back_frame(const OutputSize& size, std::vector<std::uint8_t>& pixels) {
  // The float copy of the frame, kept between frames: the read-back runs on the main thread only.
  static std::vector<float> floats;
  const std::size_t count = component_count(size);
  floats.resize(count);
  pixels.resize(count);
  glReadPixels(0, 0, size.requested_width, size.requested_height, GL_RGBA, GL_FLOAT, floats.data());
  check_gl("glReadPixels of the " + frame_text(size));
  float_to_unorm8(floats.data(), pixels.data(), count);
}

ReadBackRing::ReadBackRing(const OutputSize& size, std::size_t depth)
    : size_(size), buffers_(depth == 0 ? 1 : depth) {
  glGenBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
  check_gl("glGenBuffers for the read-back");
  const auto bytes = static_cast<GLsizeiptr>(component_count(size) * sizeof(float));
  for (const unsigned buffer : buffers_) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  check_gl("glBufferData of " + std::to_string(buffers_.size()) + " read-back buffers for the " +
           frame_text(size));
}

ReadBackRing::~ReadBackRing() {
  glDeleteBuffers(static_cast<GLsizei>(buffers_.size()), buffers_.data());
}

void ReadBackRing::start() {
  const std::size_t next = (oldest_ + pending_) % buffers_.size();
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[next]);
  glReadPixels(0, 0, size_.requested_width, size_.requested_height, GL_RGBA, GL_FLOAT, nullptr);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  check_gl("glReadPixels of the " + frame_text(size_) + " into a pixel buffer");
  ++pending_;
}

void ReadBackRing::take_oldest(std::uint8_t* rgba) {
  const std::size_t count = component_count(size_);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[oldest_]);
  const void* floats = glMapBufferRange(
      GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(float)), GL_MAP_READ_BIT);
  if (floats) float_to_unorm8(static_cast<const float*>(floats), rgba, count);
  const GLboolean intact = floats ? glUnmapBuffer(GL_PIXEL_PACK_BUFFER) : GL_TRUE;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  check_gl("glMapBufferRange of the " + frame_text(size_) + "'s pixel buffer");
  if (!floats)
    throw FatalError("glMapBufferRange of the " + frame_text(size_) +
                     "'s pixel buffer returned nothing.");
  if (!intact)
    throw FatalError("glUnmapBuffer of the " + frame_text(size_) +
                     "'s pixel buffer: its contents were lost.");
  oldest_ = (oldest_ + 1) % buffers_.size();
  --pending_;
}

}  // namespace zelvorine
