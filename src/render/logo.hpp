// logo.hpp: the logo image, rasterised from the SVG with librsvg.
//
// Produces logo_image_data: 8-bit RGBA, straight alpha, rows packed, bottom row first.
// No shared state: rasterise_logo runs on whichever thread calls it, and at start-up on a worker
// thread of its own (LogoJob) whose result the main thread takes when it makes the textures.
// Throws FatalError with librsvg's message when the file is missing, unreadable or cannot be
// rendered, and names the cause when the path is not a regular file (a FIFO, a device, a
// directory: refused before librsvg opens it); through the job, that error reaches the main
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/signals.hpp"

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

// A rasterisation on a worker thread, so that it overlaps the window's creation and the shader's
// compilation. Destroying the job waits for the thread, unless a signal has asked the program to
// stop: the thread is then left to the end of the process, which must come without exit-time
// destructors (main uses _exit).
template <class Result>
class RasterJob {
 public:
  explicit RasterJob(std::function<Result()> work) {
    std::packaged_task<Result()> task(std::move(work));
    result_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  ~RasterJob() {
    if (!thread_.joinable()) return;
    if (stop_requested()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  RasterJob(const RasterJob&) = delete;
  RasterJob& operator=(const RasterJob&) = delete;

  // Whether take() would return at once.
  bool ready() const {
    return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // The result, or its error rethrown; waits for it, and throws Interrupted (base/errors) when a
  // signal asks the program to stop meanwhile. Once only.
  Result take() {
    while (result_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (stop_requested()) {
        thread_.detach();
        throw_if_stopped();
      }
    }
    thread_.join();
    return result_.get();
  }

 private:
  std::future<Result> result_;
  std::thread thread_;
};

// rasterise_logo(svg_path, kLogoWidth, kLogoHeight) as a job.
class LogoJob : public RasterJob<LogoImage> {
 public:
  explicit LogoJob(const std::filesystem::path& svg_path)
      : RasterJob([svg_path] { return rasterise_logo(svg_path, kLogoWidth, kLogoHeight); }) {}
};

// rasterise_icons(svg_path, sides) as a job.
class IconJob : public RasterJob<std::vector<LogoImage>> {
 public:
  IconJob(const std::filesystem::path& svg_path, std::vector<int> sides)
      : RasterJob([svg_path, sides = std::move(sides)] { return rasterise_icons(svg_path, sides); }) {}
};

}  // namespace zelvorine
