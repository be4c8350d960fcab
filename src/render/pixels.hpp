// pixels.hpp: pixel conversions between the rasteriser's, OpenGL's and the encoder's layouts.
//
// Pure functions over byte buffers; any thread; never fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvorine {

// Converts cairo's premultiplied native-endian ARGB32 (rows of `stride` bytes, top row first)
// into straight-alpha RGBA8, rows packed, bottom row first. A fully transparent pixel becomes
// (0, 0, 0, 0).
void premultiplied_argb_to_straight_rgba_flipped(const std::uint8_t* argb, std::size_t stride,
                                                 int width, int height, std::uint8_t* rgba_out);

// The rows of a picture in the opposite order: `rows` rows of `row_bytes` bytes each.
std::vector<std::uint8_t> flipped_rows(const std::uint8_t* pixels, std::size_t row_bytes,
                                       std::size_t rows);

// Converts `count` floats to 8-bit unsigned normalized values as OpenGL does for a normalized
// fixed-point target: clamp to [0, 1] (NaN reads as 0), then round x * 255 to the nearest, ties
// to even.
void float_to_unorm8(const float* in, std::uint8_t* out, std::size_t count);

}  // namespace zelvorine
