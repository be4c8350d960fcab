// logo.hpp: the logo image, rasterised from the SVG with librsvg.
//
// Produces logo_image_data: 8-bit RGBA, straight alpha, rows packed, bottom row first.
// No shared state: rasterise_logo runs on whichever thread calls it, and at start-up on a worker
// thread of its own (start_logo_rasterisation) whose result the main thread takes when it makes
// the textures. Throws FatalError with librsvg's message when the file is missing, unreadable or
// cannot be rendered; through the future, that error reaches the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <vector>

namespace zelvorine {

// A rasterised picture.
struct LogoImage {
  int width = 0;                   // pixels
  int height = 0;                  // pixels
  std::vector<std::uint8_t> rgba;  // width*height*4 bytes: R, G, B, A, bottom row first
};

// The canvas the logo is drawn for. It is rasterised at this size, and its texture takes the
// size of the image actually rasterised, so the upload reads exactly its pixels.
inline constexpr int kLogoWidth = 1920;
inline constexpr int kLogoHeight = 1080;

// Renders the SVG at width x height pixels (the drawing scaled to fill that size).
LogoImage rasterise_logo(const std::filesystem::path& svg_path, int width, int height);

// The square that frames the visible drawing (its ink, glow included), centred on it, in the
// document's user units (around the whole page when nothing is visible).
struct IconFrame {
  double x = 0.0;
  double y = 0.0;
  double side = 0.0;
};
IconFrame icon_frame(const std::filesystem::path& svg_path);

// The logo as square icons of side x side pixels, one per side: the icon_frame of the drawing,
// transparent where the drawing is not; bottom row first, like rasterise_logo.
std::vector<LogoImage> rasterise_icons(const std::filesystem::path& svg_path,
                                       const std::vector<int>& sides);

// Starts rasterise_icons on a worker thread, as start_logo_rasterisation does.
std::future<std::vector<LogoImage>> start_icon_rasterisation(const std::filesystem::path& svg_path,
                                                             std::vector<int> sides);

// Starts rasterise_logo(svg_path, kLogoWidth, kLogoHeight) on a worker thread, so that it overlaps
// the window's creation and the shader's compilation; get() gives the image or rethrows its error.
std::future<LogoImage> start_logo_rasterisation(const std::filesystem::path& svg_path);

}  // namespace zelvorine
