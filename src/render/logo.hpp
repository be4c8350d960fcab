// logo.hpp: the logo image, rasterised from the SVG with librsvg.
//
// Produces logo_image_data: 8-bit RGBA, straight alpha, rows packed, bottom row first.
// No shared state: rasterise_logo runs on whichever thread calls it, and at start-up on a worker
// thread of its own (LogoJob) whose result the main thread takes when it makes the textures.
// Throws FatalError with librsvg's message when the file is missing, unreadable or cannot be
// rendered; through the job, that error reaches the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <thread>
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

// rasterise_logo(svg_path, kLogoWidth, kLogoHeight) on a worker thread, so that it overlaps the
// window's creation and the shader's compilation. Destroying the job waits for the thread, unless
// a signal has asked the program to stop: the thread is then left to the end of the process,
// which must come without exit-time destructors (main uses _exit).
class LogoJob {
 public:
  explicit LogoJob(const std::filesystem::path& svg_path);
  ~LogoJob();
  LogoJob(const LogoJob&) = delete;
  LogoJob& operator=(const LogoJob&) = delete;

  // The image, or its error rethrown; waits for it, and throws Interrupted (base/errors) when a
  // signal asks the program to stop meanwhile.
  LogoImage take();

 private:
  std::future<LogoImage> result_;
  std::thread thread_;
};

}  // namespace zelvorine
