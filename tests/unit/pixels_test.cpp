#include "render/pixels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace zelvorine {
namespace {

// Stores one pixel as cairo does: a native-endian word with A in the top byte, then R, G, B.
void put_argb(std::uint8_t* at, std::uint32_t a, std::uint32_t r, std::uint32_t g,
              std::uint32_t b) {
  const std::uint32_t word = (a << 24) | (r << 16) | (g << 8) | b;
  std::memcpy(at, &word, sizeof word);
}

struct PixelCase {
  const char* name;                  // what the case shows
  std::array<std::uint8_t, 4> argb;  // premultiplied A, R, G, B
  std::array<std::uint8_t, 4> rgba;  // expected straight R, G, B, A
};

TEST(PremultipliedToStraight, SinglePixels) {
  const PixelCase cases[] = {
      {"opaque colour", {255, 10, 200, 30}, {10, 200, 30, 255}},
      {"fully transparent", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"transparent with stray colour", {0, 7, 8, 9}, {0, 0, 0, 0}},
      {"half-transparent white", {128, 128, 128, 128}, {255, 255, 255, 128}},
      {"quarter-transparent orange", {64, 64, 32, 0}, {255, 128, 0, 64}},
      {"rounded to nearest", {3, 1, 2, 3}, {85, 170, 255, 3}},
      {"rounding upward", {200, 101, 99, 1}, {129, 126, 1, 200}},
      {"barely visible", {1, 1, 0, 1}, {255, 0, 255, 1}},
      {"colour above alpha is clamped", {100, 200, 100, 0}, {255, 255, 0, 100}},
  };
  for (const PixelCase& c : cases) {
    std::array<std::uint8_t, 4> in{};
    put_argb(in.data(), c.argb[0], c.argb[1], c.argb[2], c.argb[3]);
    std::array<std::uint8_t, 4> out{1, 1, 1, 1};
    premultiplied_argb_to_straight_rgba_flipped(in.data(), in.size(), 1, 1, out.data());
    EXPECT_EQ(out, c.rgba) << c.name;
  }
}

TEST(PremultipliedToStraight, FlipsRowsKeepsColumnsAndSkipsStridePadding) {
  // 3 x 2 pixels with 4 bytes of padding after each row; the padding holds a visible pixel that
  // must not leak into the output.
  constexpr int kWidth = 3;
  constexpr int kHeight = 2;
  constexpr std::size_t kStride = kWidth * 4 + 4;
  std::vector<std::uint8_t> in(kStride * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      put_argb(&in[y * kStride + x * 4], 255, static_cast<std::uint32_t>(10 * y + x), 0, 0);
    }
    put_argb(&in[y * kStride + kWidth * 4], 255, 99, 99, 99);
  }
  std::vector<std::uint8_t> out(kWidth * kHeight * 4 + 4, 0xEE);
  premultiplied_argb_to_straight_rgba_flipped(in.data(), kStride, kWidth, kHeight, out.data());

  const std::vector<std::uint8_t> expected = {
      10,   0,    0,    255,  11, 0, 0, 255, 12, 0, 0, 255,  // bottom row of the picture first
      0,    0,    0,    255,  1,  0, 0, 255, 2,  0, 0, 255,  // then the top row
      0xEE, 0xEE, 0xEE, 0xEE,                                // nothing written past the image
  };
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace zelvorine
