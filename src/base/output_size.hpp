// output_size.hpp: the output size, shared by every layer.
//
// The size of the window, the render targets, the blit, the read-back and the video, set once from
// --resolution at start-up and never changed. A plain record; any thread; never fails.
#pragma once

namespace zelvorine {

// The output size in pixels.
struct OutputSize {
  int requested_width = 0;   // pixels
  int requested_height = 0;  // pixels
};

}  // namespace zelvorine
