// png_file.hpp: a picture saved as a PNG file, through FFmpeg's PNG encoder.
//
// One call per picture, on the main thread; nothing is kept between calls. Failures throw
// FatalError naming the file and the cause; the caller decides whether they are fatal.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/output_size.hpp"

namespace zelvorine {

// Writes width*height RGBA8 pixels, bottom row first as glReadPixels gives them, as an 8-bit
// RGBA PNG whose first row is the top of the picture. The file is written under a new temporary
// name beside it (base/temp_name) and renamed into place once complete; a failure removes that
// file and nothing else, and its message names the cause (a read-only file system, a full disk).
void write_png(const std::filesystem::path& path, const OutputSize& size,
               const std::uint8_t* rgba_bottom_row_first);

}  // namespace zelvorine
