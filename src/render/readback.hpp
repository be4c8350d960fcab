// readback.hpp: reading the finished picture back from the render target for the video.
//
// GL calls only, on the main thread with the context current. A failed GL read throws FatalError.
#pragma once

#include <cstdint>
#include <vector>

#include "base/output_size.hpp"

namespace zelvorine {

// Reads the output-size rectangle of the read framebuffer's read buffer (PASS_IMAGE) as
// RGBA8, bottom row first, into `pixels` (resized to width*height*4).
void read_back_frame(const OutputSize& size, std::vector<std::uint8_t>& pixels);

}  // namespace zelvorine
