// readback.hpp: reading the finished picture back from the render target for the video.
//
// read_back_frame reads one frame at once (the screenshot and the tests use it); ReadBackRing
// reads the export's frames asynchronously through a small ring of pixel buffer objects, so that
// frame n is fetched while frame n+1 is drawn. Both give exactly the bytes of
// glReadPixels(GL_RGBA, GL_UNSIGNED_BYTE) on the float target. GL calls only, on the main thread
// with the context current. A failed GL call throws FatalError naming it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/output_size.hpp"

namespace zelvorine {

// Reads the output-size rectangle of the read framebuffer's read buffer (PASS_IMAGE) as
// RGBA8, bottom row first, into `pixels` (resized to width*height*4).
void read_back_frame(const OutputSize& size, std::vector<std::uint8_t>& pixels);

// Read-backs in flight, oldest first. Owns its buffer objects, which it deletes when destroyed
// (before the context goes). Leaves GL_PIXEL_PACK_BUFFER unbound between calls.
class ReadBackRing {
 public:
  // `depth` buffers (at least 1) for frames of `size`.
  ReadBackRing(const OutputSize& size, std::size_t depth);
  ~ReadBackRing();
  ReadBackRing(const ReadBackRing&) = delete;
  ReadBackRing& operator=(const ReadBackRing&) = delete;

  // Starts reading the current read buffer into the next free buffer; the ring must not be full.
  void start();
  // Read-backs started and not yet taken.
  std::size_t pending() const { return pending_; }
  bool full() const { return pending_ == buffers_.size(); }
  // Waits for the oldest read-back and writes it to `rgba` (width*height*4 bytes, bottom row
  // first); its buffer is free again. There must be one pending.
  void take_oldest(std::uint8_t* rgba);

 private:
  OutputSize size_;                // the rectangle read
  std::vector<unsigned> buffers_;  // the pixel buffer objects, used round the ring
  std::size_t oldest_ = 0;         // index of the oldest pending read-back
  std::size_t pending_ = 0;        // read-backs started and not yet taken
};

}  // namespace zelvorine
