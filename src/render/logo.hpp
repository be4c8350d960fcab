// logo.hpp: the logo image, rasterised from the SVG with librsvg.
//
// Produces logo_image_data: 8-bit RGBA, straight alpha, rows packed, bottom row first.
// No state; main thread. Throws FatalError with librsvg's message when the file is missing,
// unreadable or cannot be rendered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zelvorine {

// A rasterised picture.
struct LogoImage {
  int width = 0;                    // pixels
  int height = 0;                   // pixels
  std::vector<std::uint8_t> rgba;   // width*height*4 bytes: R, G, B, A, bottom row first
};

// Renders the SVG at width x height pixels (the drawing scaled to fill that size).
LogoImage rasterise_logo(const std::filesystem::path& svg_path, int width, int height);

}  // namespace zelvorine
