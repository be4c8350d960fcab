#include "render/logo.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "base/file_read.hpp"
#include "base/signals.hpp"
#include "render/pixels.hpp"

namespace zelvorine {
namespace {

// Releases the C handles this file holds.
struct Deleter {
  // unique_ptr calls its deleter only for a non-null pointer, so none of these overloads needs a
  // null test.
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(GError* error) const { g_error_free(error); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, Deleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter>;
using ErrorPtr = std::unique_ptr<GError, Deleter>;

// The cause arrives as a std::string, so text borrowed from a GError is already copied when
// unwinding frees that error.
[[noreturn]] void fail(const std::string& call, const std::filesystem::path& path,
                       const std::string& cause) {
  throw FatalError(call + " failed for the logo '" + path.string() + "': " + cause);
}

std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

}  // namespace

namespace {

// A document opened for drawing, with the size its own coordinates span.
struct Document {
  HandlePtr handle;
  double natural_width = 0.0;   // user units
  double natural_height = 0.0;  // user units
};

// Runs before the document is opened. Positive sizes are what make draw's casts to size_t valid.
void check_size(const std::filesystem::path& svg_path, int width, int height) {
  if (width <= 0 || height <= 0) {
    fail("rasterise_logo", svg_path,
         "invalid size " + std::to_string(width) + "x" + std::to_string(height));
  }
}

// Opens the document and finds its own size: its width and height, or else its viewBox. A
// document with neither is laid out straight into the fallback size.
Document open_document(const std::filesystem::path& svg_path, double fallback_width,
                       double fallback_height) {
  // librsvg opens the file by name and would wait on a FIFO for a writer, or read a device
  // forever: only a regular file is read.
  try {
    check_regular_file(svg_path);
  } catch (const FileReadError& error) {
    throw FatalError("Could not read the logo '" + svg_path.string() + "': " + error.what());
  }
  GError* raw_error = nullptr;
  Document document{HandlePtr(rsvg_handle_new_from_file(svg_path.c_str(), &raw_error))};
  ErrorPtr error(raw_error);
  if (!document.handle) fail("rsvg_handle_new_from_file", svg_path, error_text(error.get()));
  RsvgHandle* handle = document.handle.get();
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &document.natural_width,
                                                &document.natural_height)) {
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength unused_width{};
    RsvgLength unused_height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &unused_width, &has_height,
                                         &unused_height, &has_viewbox, &viewbox);
    document.natural_width = has_viewbox ? viewbox.width : fallback_width;
    document.natural_height = has_viewbox ? viewbox.height : fallback_height;
  }
  if (!(document.natural_width > 0.0 && document.natural_height > 0.0)) {
    fail("rsvg_handle_get_intrinsic_size_in_pixels", svg_path,
         "the document's width or height is zero, so it draws nothing");
  }
  return document;
}

// Draws the document onto a transparent width x height canvas, its user units mapped to pixels
// by pixel = user * scale + offset.
LogoImage draw(const std::filesystem::path& svg_path, const Document& document, int width,
               int height, double scale_x, double scale_y, double offset_x, double offset_y) {
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo reports a failed creation through an object in an error state, not a null pointer, so
  // the status has to be asked.
  if (const cairo_status_t status = cairo_surface_status(surface.get());
      status != CAIRO_STATUS_SUCCESS) {
    fail("cairo_image_surface_create", svg_path, cairo_status_to_string(status));
  }
  CairoPtr cr(cairo_create(surface.get()));
  if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    fail("cairo_create", svg_path, cairo_status_to_string(status));
  }
  // cairo applies the later transform to the coordinates first, so translating before scaling
  // keeps the offset in pixels. With scale 2 and offset -100, user x 50 lands on pixel 0; in the
  // other order it would land on -100.
  cairo_translate(cr.get(), offset_x, offset_y);
  cairo_scale(cr.get(), scale_x, scale_y);
  const RsvgRectangle viewport{0.0, 0.0, document.natural_width, document.natural_height};

  GError* raw_error = nullptr;
  if (!rsvg_handle_render_document(document.handle.get(), cr.get(), &viewport, &raw_error)) {
    ErrorPtr error(raw_error);
    fail("rsvg_handle_render_document", svg_path, error_text(error.get()));
  }
  // A cairo context holds on to its first error, so this one test also covers the translate and
  // scale above.
  if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    fail("rsvg_handle_render_document", svg_path, cairo_status_to_string(status));
  }
  // Pending drawing must reach the surface's memory before its bytes are read directly.
  cairo_surface_flush(surface.get());

  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Rows may be padded, so a stride above width * 4 is fine and is passed on to the conversion; a
  // shorter one would make rows overlap.
  if (data == nullptr || stride < width * 4) {
    fail("cairo_image_surface_get_data", svg_path, "the rendered image has no pixels");
  }

  LogoImage image;
  image.width = width;
  image.height = height;
  // Widened before multiplying: 30000x30000 needs 3,600,000,000 bytes, more than a 32-bit int
  // holds. The conversion writes through a bare pointer, so the buffer must have its full size
  // first.
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  premultiplied_argb_to_straight_rgba_flipped(data, static_cast<std::size_t>(stride), width, height,
                                              image.rgba.data());
  return image;
}

}  // namespace

LogoImage rasterise_logo(const std::filesystem::path& svg_path, int width, int height) {
  check_size(svg_path, width, height);
  // Stretch the document's own size onto the requested one, as rsvg-convert -w -h does. A
  // document whose size is zero draws nothing.
  const Document document = open_document(svg_path, width, height);
  // Each axis scales on its own, so proportions can change: 200x100 drawn at 1920x1080 uses 9.6
  // and 10.8. A document with no size of its own took the requested one and is drawn at scale 1.
  return draw(svg_path, document, width, height, width / document.natural_width,
              height / document.natural_height, 0.0, 0.0);
}

namespace {

// The square frame of the drawing's ink in an open document.
IconFrame frame_of(const std::filesystem::path& svg_path, const Document& document) {
  const RsvgRectangle viewport{0.0, 0.0, document.natural_width, document.natural_height};
  RsvgRectangle ink{};
  RsvgRectangle logical{};
  GError* raw_error = nullptr;
  // The null id asks for the whole document. The viewport matches the one draw uses, so the ink
  // comes back in the same user units that draw scales.
  if (!rsvg_handle_get_geometry_for_layer(document.handle.get(), nullptr, &viewport, &ink,
                                          &logical, &raw_error)) {
    ErrorPtr error(raw_error);
    fail("rsvg_handle_get_geometry_for_layer", svg_path, error_text(error.get()));
  }
  // The page's sides were found positive by open_document, so the frame's side is above zero and
  // rasterise_icons can divide by it.
  if (!(ink.width > 0.0 && ink.height > 0.0)) ink = viewport;  // nothing visible: the page
  const double side = std::max(ink.width, ink.height);
  // The shorter axis is padded equally on both sides: ink of 40x20 at (10, 30) gives a frame at
  // (10, 20) with side 40. The frame may reach past the page, even to negative coordinates.
  return IconFrame{ink.x + ink.width / 2 - side / 2, ink.y + ink.height / 2 - side / 2, side};
}

}  // namespace

IconFrame icon_frame(const std::filesystem::path& svg_path) {
  return frame_of(svg_path, open_document(svg_path, 1.0, 1.0));
}

std::vector<LogoImage> rasterise_icons(const std::filesystem::path& svg_path,
                                       const std::vector<int>& sides) {
  // All sides are checked before any work, so one bad entry fails the call before the file is
  // opened. An empty list still opens and measures the document, then returns no icons.
  for (const int side : sides) check_size(svg_path, side, side);
  const Document document = open_document(svg_path, 1.0, 1.0);
  const IconFrame frame = frame_of(svg_path, document);
  std::vector<LogoImage> icons;
  for (const int side : sides) {
    // One scale for both axes keeps the proportions. For a frame at (10, 20) with side 40 and a
    // 64-pixel icon it is 1.6, and the offsets -16 and -32 bring the frame's corner to pixel (0,
    // 0).
    const double scale = side / frame.side;
    icons.push_back(
        draw(svg_path, document, side, side, scale, scale, -frame.x * scale, -frame.y * scale));
  }
  return icons;
}

}  // namespace zelvorine

// ---- the rasterisation in a child process ----------------------------------------------------

namespace zelvorine {
namespace {

// librsvg's thread pool in the child: a few threads draw the logo as fast as many (its filters
// are small), and each one costs address space.
constexpr const char* kRasterThreads = "2";
// The largest picture the child may report; anything past it is a broken reply.
constexpr std::int64_t kMaxReplyBytes = std::int64_t{1} << 31;

// Writes all of `bytes`; false when the pipe fails (the parent has gone).
bool write_all(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = write(fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The child's reply: 'O', a count, and per picture its width, height and RGBA bytes; or 'E' and
// the message of the error it ended with.
[[noreturn]] void run_child(int fd, const std::function<std::vector<LogoImage>()>& work,
                            const std::string& what) {
  std::string error;
  std::vector<LogoImage> images;
  try {
    images = work();
  } catch (const FatalError& failure) {
    error = failure.what();
  } catch (const std::exception& failure) {
    error = "Could not rasterise " + what + ": " + failure.what();
  }
  bool sent = false;
  if (!error.empty()) {
    sent = write_all(fd, "E", 1) && write_all(fd, error.data(), error.size());
  } else {
    const auto count = static_cast<std::uint32_t>(images.size());
    sent = write_all(fd, "O", 1) && write_all(fd, &count, sizeof count);
    for (const LogoImage& image : images) {
      const std::int32_t sides[2] = {image.width, image.height};
      sent = sent && write_all(fd, sides, sizeof sides) &&
             write_all(fd, image.rgba.data(), image.rgba.size());
    }
  }
  _exit(sent ? 0 : 1);
}

// The reply's pictures, or nothing when it is cut short or malformed.
std::optional<std::vector<LogoImage>> parse_pictures(const std::string& reply) {
  std::size_t at = 1;
  std::uint32_t count = 0;
  if (reply.size() < at + sizeof count) return std::nullopt;
  std::memcpy(&count, reply.data() + at, sizeof count);
  at += sizeof count;
  std::vector<LogoImage> images;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t sides[2] = {0, 0};
    if (reply.size() < at + sizeof sides) return std::nullopt;
    std::memcpy(sides, reply.data() + at, sizeof sides);
    at += sizeof sides;
    const std::int64_t bytes = std::int64_t{sides[0]} * sides[1] * 4;
    if (sides[0] <= 0 || sides[1] <= 0 || bytes > kMaxReplyBytes ||
        reply.size() - at < static_cast<std::uint64_t>(bytes)) {
      return std::nullopt;
    }
    LogoImage image;
    image.width = sides[0];
    image.height = sides[1];
    image.rgba.assign(reply.begin() + static_cast<std::ptrdiff_t>(at),
                      reply.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    at += static_cast<std::size_t>(bytes);
    images.push_back(std::move(image));
  }
  if (at != reply.size()) return std::nullopt;
  return images;
}

// The first line of what the child wrote on its error stream, shortened, for a message.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 240) line = line.substr(0, 240) + "...";
  return line;
}

}  // namespace

struct RasterJob::Child {
  std::string what;    // "the logo '...'", for messages
  pid_t pid = -1;      // the child, until it has been reaped
  int reply_fd = -1;   // the read end of the reply pipe; the reader's
  int errors_fd = -1;  // an anonymous file holding the child's error stream
  std::mutex lock;     // orders kill() against the reaping of the child
  bool reaped = false;  // the child's pid may belong to another process by now

  ~Child() {
    if (reply_fd >= 0) close(reply_fd);
    if (errors_fd >= 0) close(errors_fd);
  }

  void kill_child() {
    const std::lock_guard<std::mutex> guard(lock);
    if (!reaped && pid > 0) kill(pid, SIGKILL);
  }

  // The reader thread: the whole reply, then the child's end.
  std::vector<LogoImage> collect() {
    std::string reply;
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = read(reply_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
    // Wait for the end without reaping, so that kill_child() never meets a reused pid.
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      const std::lock_guard<std::mutex> guard(lock);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
    const std::string errors = error_stream();
    const bool clean = info.si_code == CLD_EXITED && info.si_status == 0;
    if (clean && !reply.empty() && reply[0] == 'E') {
      pass_on(errors);
      throw FatalError(reply.substr(1));
    }
    if (clean && !reply.empty() && reply[0] == 'O') {
      if (auto images = parse_pictures(reply)) {
        pass_on(errors);
        return std::move(*images);
      }
    }
    std::string how;
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      how = "was ended by signal " + std::to_string(info.si_status) + " (" +
            strsignal(info.si_status) +
            "), as librsvg ends it when it runs out of memory or threads (an address-space "
            "limit?)";
    } else if (!clean) {
      how = "exited with status " + std::to_string(info.si_status);
    } else {
      how = "sent a broken reply";
    }
    const std::string said = first_line(errors);
    throw FatalError("Could not rasterise " + what + ": its process " + how +
                     (said.empty() ? "" : ": " + said));
  }

  // What the child wrote on its error stream.
  std::string error_stream() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      const ssize_t got = pread(errors_fd, buffer, sizeof buffer, offset);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
    return text;
  }

  static void pass_on(const std::string& errors) {
    if (!errors.empty()) write_all(STDERR_FILENO, errors.data(), errors.size());
  }
};

RasterJob::RasterJob(std::string what, std::function<std::vector<LogoImage>()> work)
    : child_(std::make_shared<Child>()) {
  Child& child = *child_;
  child.what = std::move(what);
  int pipe_fds[2] = {-1, -1};
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw FatalError("pipe2 failed for rasterising " + child.what + ": " + std::strerror(errno));
  }
  child.reply_fd = pipe_fds[0];
  child.errors_fd = memfd_create("zelvorine-rasteriser-errors", MFD_CLOEXEC);
  if (child.errors_fd < 0) {
    close(pipe_fds[1]);
    throw FatalError("memfd_create failed for rasterising " + child.what + ": " +
                     std::strerror(errno));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[1]);
    throw FatalError("fork failed for rasterising " + child.what + ": " + std::strerror(errno));
  }
  if (pid == 0) {
    // The child: dies with the program, leaves every signal that stops a run to the parent,
    // writes its error stream where the parent can read it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    reset_signals_in_child();
    close(child.reply_fd);
    dup2(child.errors_fd, STDERR_FILENO);
    setenv("RAYON_NUM_THREADS", kRasterThreads, 0);
    run_child(pipe_fds[1], work, child.what);
  }
  close(pipe_fds[1]);
  child.pid = pid;
  std::packaged_task<std::vector<LogoImage>()> task([shared = child_] { return shared->collect(); });
  result_ = task.get_future();
  try {
    reader_ = std::thread(std::move(task));
  } catch (...) {
    child.kill_child();
    int status = 0;
    waitpid(pid, &status, 0);
    child.reaped = true;
    throw;
  }
}

RasterJob::~RasterJob() {
  if (!reader_.joinable()) return;
  // Not taken: the pictures are not wanted any more, so the child need not finish them.
  child_->kill_child();
  reader_.join();
}

bool RasterJob::ready() const {
  return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::vector<LogoImage> RasterJob::take() {
  while (result_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stop_requested()) {
      child_->kill_child();
      reader_.join();
      throw_if_stopped();
    }
  }
  reader_.join();
  return result_.get();
}

LogoJob::LogoJob(const std::filesystem::path& svg_path)
    : job_("the logo '" + svg_path.string() + "'", [svg_path] {
        return std::vector<LogoImage>{rasterise_logo(svg_path, kLogoWidth, kLogoHeight)};
      }) {}

LogoImage LogoJob::take() {
  std::vector<LogoImage> images = job_.take();
  if (images.size() != 1) throw FatalError("Could not rasterise the logo: no picture came back");
  return std::move(images.front());
}

IconJob::IconJob(const std::filesystem::path& svg_path, std::vector<int> sides)
    : job_("the window's icons from '" + svg_path.string() + "'",
           [svg_path, sides = std::move(sides)] { return rasterise_icons(svg_path, sides); }) {}

}  // namespace zelvorine
