#include "render/logo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = ZELVORINE_FIXTURES_DIR;
const fs::path kShippedLogo = fs::path(ZELVORINE_SOURCE_DIR) / "assets" / "plomvareth.svg";

// A scratch directory removed at the end of the test.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "zelvorine-logo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

std::string quoted(const fs::path& path) {
  std::string text(1, '\'');
  text += path.string();
  text += '\'';
  return text;
}

// What rsvg-convert makes of the SVG at width x height, decoded by ImageMagick into straight
// RGBA, top row first.
std::vector<std::uint8_t> reference_rgba(const fs::path& svg, int width, int height,
                                         const fs::path& scratch) {
  const fs::path png = scratch / "reference.png";
  const std::string render = "rsvg-convert -w " + std::to_string(width) + " -h " +
                             std::to_string(height) + " " + quoted(svg) + " -o " + quoted(png);
  if (std::system(render.c_str()) != 0) throw std::runtime_error("failed: " + render);
  const std::string decode = "convert png:" + quoted(png) + " -depth 8 rgba:-";
  FILE* pipe = popen(decode.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("failed: " + decode);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  const std::size_t got = std::fread(rgba.data(), 1, rgba.size(), pipe);
  if (pclose(pipe) != 0 || got != rgba.size()) throw std::runtime_error("failed: " + decode);
  return rgba;
}

// Pixel (x, y) of a bottom-row-first image, with y counted from the top of the picture.
const std::uint8_t* pixel_from_top(const LogoImage& image, int x, int y) {
  return &image.rgba[(static_cast<std::size_t>(image.height - 1 - y) * image.width + x) * 4];
}

TEST(RasteriseLogo, UprightWithStraightAlpha) {
  // Top half opaque red, bottom-left quarter half-transparent white, bottom-right clear.
  const LogoImage image = rasterise_logo(kFixtures / "logo.svg", 64, 36);
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 36);
  ASSERT_EQ(image.rgba.size(), 64u * 36u * 4u);

  const auto at_row = [&](int row, int x) {
    const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(row) * 64 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Row 0 is the bottom of the picture.
  EXPECT_EQ(at_row(0, 5), (std::vector<int>{255, 255, 255, 128}));
  EXPECT_EQ(at_row(0, 60), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(at_row(35, 5), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at_row(35, 60), (std::vector<int>{255, 0, 0, 255}));
}

TEST(RasteriseIcon, FramesTheDrawingSquareAndCentred) {
  // The shipped logo is a wide word on a clear 16:9 canvas: its icon is square, the word fills
  // the width (up to the glow), and the rows above and below it are clear.
  const auto icons = rasterise_icons(kShippedLogo, {16, 64});
  ASSERT_EQ(icons.size(), 2u);
  for (const LogoImage& icon : icons) {
    const int side = icon.width;
    ASSERT_EQ(icon.height, side);
    int top = side, bottom = -1, left = side, right = -1;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        if (pixel_from_top(icon, x, y)[3] < 8) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    ASSERT_GE(bottom, 0) << side;
    EXPECT_LE(left, side / 16) << side;
    EXPECT_GE(right, side - 1 - side / 16) << side;
    EXPECT_GT(top, 0) << side;
    EXPECT_LT(bottom, side - 1) << side;
    EXPECT_LE(std::abs((top + bottom) - (side - 1)), 2) << side;  // centred vertically
  }
  EXPECT_THROW(rasterise_icons(kFixtures / "missing.svg", {32}), FatalError);
}

TEST(RasteriseLogo, AgreesWithRsvgConvert) {
  struct Case {
    fs::path svg;  // the drawing
    int width;     // requested size
    int height;
  };
  const Case cases[] = {
      {kFixtures / "logo_soft.svg", 320, 180},  // natural size
      {kFixtures / "logo_soft.svg", 160, 90},   // scaled down
      {kFixtures / "logo_soft.svg", 120, 160},  // stretched to another aspect ratio
      {kFixtures / "logo.svg", 96, 54},
      {kShippedLogo, 480, 270},  // masks, filters and reused groups
  };
  const ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.svg.filename().string() + " at " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    const LogoImage ours = rasterise_logo(c.svg, c.width, c.height);
    const std::vector<std::uint8_t> theirs = reference_rgba(c.svg, c.width, c.height, scratch.path);

    int mismatches = 0;
    int partial = 0;
    for (int y = 0; y < c.height && mismatches < 5; ++y) {
      for (int x = 0; x < c.width && mismatches < 5; ++x) {
        const std::uint8_t* a = pixel_from_top(ours, x, y);
        const std::uint8_t* b = &theirs[(static_cast<std::size_t>(y) * c.width + x) * 4];
        bool same = std::abs(a[3] - b[3]) <= 1;
        if (a[3] > 0 && b[3] > 0) {
          for (int ch = 0; ch < 3; ++ch) same = same && std::abs(a[ch] - b[ch]) <= 2;
        }
        if (a[3] > 0 && a[3] < 255) ++partial;
        if (!same) {
          ++mismatches;
          ADD_FAILURE() << "pixel (" << x << ", " << y << " from the top): ours " << int(a[0])
                        << "," << int(a[1]) << "," << int(a[2]) << "," << int(a[3])
                        << " rsvg-convert " << int(b[0]) << "," << int(b[1]) << "," << int(b[2])
                        << "," << int(b[3]);
        }
      }
    }
    EXPECT_GT(partial, 0) << "the fixture should exercise partial alpha";
  }
}

TEST(RasteriseLogo, UnusableFilesAreFatalAndNamed) {
  struct Case {
    const char* name;      // file name in the scratch directory
    const char* contents;  // nullptr: the file is not created
  };
  const Case cases[] = {
      {"missing.svg", nullptr},
      {"empty.svg", ""},
      {"notes.svg", "just some words, not a picture\n"},
      {"page.svg", "<html><body/></html>\n"},
      {"cut.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect"},
      {"flat.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"10\"/>"},
  };
  const ScratchDir scratch;
  for (const Case& c : cases) {
    const fs::path path = scratch.path / c.name;
    if (c.contents != nullptr) std::ofstream(path) << c.contents;
    try {
      rasterise_logo(path, 32, 32);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const FatalError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(path.string()), std::string::npos) << message;
      // The cause follows the file name.
      EXPECT_LT(message.find(path.string()) + path.string().size() + 3, message.size()) << message;
    }
  }
}

TEST(RasteriseLogo, ShippedLogoHasSoftEdges) {
  const LogoImage image = rasterise_logo(kShippedLogo, 1920, 1080);
  ASSERT_EQ(image.rgba.size(), 1920u * 1080u * 4u);
  std::size_t opaque = 0;
  std::size_t partial = 0;
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] == 255) ++opaque;
    if (image.rgba[i] > 0 && image.rgba[i] < 255) ++partial;
  }
  EXPECT_GT(opaque, 10000u) << "the letters themselves should be solid";
  EXPECT_GT(partial, 10000u) << "the glow should be translucent";
  // The background is transparent: the corners are clear.
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{1919, 0}, std::pair{0, 1079}, std::pair{1919, 1079}}) {
    EXPECT_EQ(pixel_from_top(image, x, y)[3], 0) << x << "," << y;
  }
}


// The pictures come back from the child process whole; whatever ends the child (an error of its
// own, an abort such as librsvg's when it runs out of memory or threads) reaches the caller as
// a FatalError, and an unwanted job ends its child at once.
TEST(RasterJob, PicturesAndEveryEndOfTheChild) {
  const fs::path logo = kFixtures / "logo.svg";
  RasterJob job("the logo", [&] {
    return std::vector<LogoImage>{rasterise_logo(logo, 64, 36), rasterise_logo(logo, 8, 4)};
  });
  const std::vector<LogoImage> images = job.take();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].rgba, rasterise_logo(logo, 64, 36).rgba);
  EXPECT_EQ(images[1].width, 8);
  EXPECT_EQ(images[1].rgba, rasterise_logo(logo, 8, 4).rgba);

  struct Case {
    const char* name;
    std::function<std::vector<LogoImage>()> work;
    std::string message;  // what the FatalError's text holds
  };
  const std::vector<Case> failures = {
      {"its own error", [&] { return std::vector<LogoImage>{rasterise_logo(kFixtures / "missing.svg", 8, 8)}; },
       "missing.svg"},
      {"an abort", []() -> std::vector<LogoImage> { std::abort(); },
       "Could not rasterise the logo: its process was ended by signal 6"},
      {"an exit", []() -> std::vector<LogoImage> { _exit(3); },
       "Could not rasterise the logo: its process exited with status 3"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    RasterJob failing("the logo", c.work);
    try {
      failing.take();
      ADD_FAILURE() << "no error";
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }

  const auto start = std::chrono::steady_clock::now();
  {
    RasterJob slow("the logo", []() -> std::vector<LogoImage> {
      sleep(60);
      return {};
    });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace zelvorine
