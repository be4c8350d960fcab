// logo.hpp: the logo image, rasterised from the SVG with librsvg.
//
// Produces logo_image_data: 8-bit RGBA, straight alpha, rows packed, bottom row first.
// No shared state: rasterise_logo runs on whichever thread calls it, and at start-up in a child
// process of its own (LogoJob) whose result the main thread takes when it makes the textures.
// Throws FatalError with librsvg's message when the file is missing, unreadable or cannot be
// rendered, and names the cause when the path is not a regular file (a FIFO, a device, a
// directory: refused before librsvg opens it); through the job, that error reaches the main
// thread, and so does the end of a child that librsvg aborted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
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

// A rasterisation in a child process of its own, so that it overlaps the window's creation and
// the shader's compilation, and so that nothing librsvg does can end the program: out of memory
// or threads (an address-space limit, `ulimit -v`) it aborts its process (a Rust panic or
// allocation failure, which no caller can catch), and that is only the child, which the job
// reports as a FatalError. The child is forked by the constructor on the calling thread (the main
// thread, during start-up, while no other thread of ours holds a lock), rasterises, writes the
// pictures into a pipe and exits; a thread of the job reads them. What the child writes on the
// error stream (librsvg's warnings) is passed on when it ends. The child dies with the program
// (PR_SET_PDEATHSIG), and a job destroyed before take() kills it and waits for nothing. librsvg's
// thread pool in the child is kept to a few threads unless RAYON_NUM_THREADS says otherwise.
class RasterJob {
 public:
  // `what` names the picture in messages ("the logo '...'").
  RasterJob(std::string what, std::function<std::vector<LogoImage>()> work);
  ~RasterJob();
  RasterJob(const RasterJob&) = delete;
  RasterJob& operator=(const RasterJob&) = delete;

  // Whether take() would return at once.
  bool ready() const;

  // The pictures, or the child's error as a FatalError; waits for them, and throws Interrupted
  // (base/errors) when a signal asks the program to stop meanwhile. Once only.
  std::vector<LogoImage> take();

  struct Child;  // the child process, its pipe and its error stream; shared with the reader

 private:
  std::shared_ptr<Child> child_;
  std::future<std::vector<LogoImage>> result_;
  std::thread reader_;
};

// rasterise_logo(svg_path, kLogoWidth, kLogoHeight) as a job.
class LogoJob {
 public:
  explicit LogoJob(const std::filesystem::path& svg_path);
  bool ready() const { return job_.ready(); }
  LogoImage take();

 private:
  RasterJob job_;
};

// rasterise_icons(svg_path, sides) as a job.
class IconJob {
 public:
  IconJob(const std::filesystem::path& svg_path, std::vector<int> sides);
  bool ready() const { return job_.ready(); }
  std::vector<LogoImage> take() { return job_.take(); }

 private:
  RasterJob job_;
};

}  // namespace zelvorine
