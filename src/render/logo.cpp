#include "render/logo.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/errors.hpp"
#include "base/signals.hpp"
#include "render/pixels.hpp"

namespace zelvorine {
namespace {

// Releases the C handles this file holds.
struct Deleter {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(GError* error) const { g_error_free(error); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, Deleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter>;
using ErrorPtr = std::unique_ptr<GError, Deleter>;

[[noreturn]] void fail(const std::string& call, const std::filesystem::path& path,
                       const std::string& cause) {
  throw FatalError(call + " failed for the logo '" + path.string() + "': " + cause);
}

std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

}  // namespace

LogoImage rasterise_logo(const std::filesystem::path& svg_path, int width, int height) {
  if (width <= 0 || height <= 0) {
    fail("rasterise_logo", svg_path,
         "invalid size " + std::to_string(width) + "x" + std::to_string(height));
  }

  GError* raw_error = nullptr;
  HandlePtr handle(rsvg_handle_new_from_file(svg_path.c_str(), &raw_error));
  ErrorPtr error(raw_error);
  if (!handle) fail("rsvg_handle_new_from_file", svg_path, error_text(error.get()));

  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (const cairo_status_t status = cairo_surface_status(surface.get());
      status != CAIRO_STATUS_SUCCESS) {
    fail("cairo_image_surface_create", svg_path, cairo_status_to_string(status));
  }
  CairoPtr cr(cairo_create(surface.get()));
  if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    fail("cairo_create", svg_path, cairo_status_to_string(status));
  }

  // Stretch the document's own size (its width and height, or else its viewBox) onto the
  // requested one, as rsvg-convert -w -h does. A document whose size is zero draws nothing; one
  // with neither a size nor a viewBox is laid out straight into the requested viewport.
  double natural_width = 0.0;
  double natural_height = 0.0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &natural_width, &natural_height)) {
    gboolean has_width = FALSE;
    gboolean has_height = FALSE;
    gboolean has_viewbox = FALSE;
    RsvgLength unused_width{};
    RsvgLength unused_height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_width, &unused_width, &has_height,
                                         &unused_height, &has_viewbox, &viewbox);
    if (has_viewbox) {
      natural_width = viewbox.width;
      natural_height = viewbox.height;
    } else {
      natural_width = width;
      natural_height = height;
    }
  }
  if (!(natural_width > 0.0 && natural_height > 0.0)) {
    fail("rsvg_handle_get_intrinsic_size_in_pixels", svg_path,
         "the document's width or height is zero, so it draws nothing");
  }
  cairo_scale(cr.get(), width / natural_width, height / natural_height);
  const RsvgRectangle viewport{0.0, 0.0, natural_width, natural_height};

  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &raw_error)) {
    error.reset(raw_error);
    fail("rsvg_handle_render_document", svg_path, error_text(error.get()));
  }
  if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    fail("rsvg_handle_render_document", svg_path, cairo_status_to_string(status));
  }
  cairo_surface_flush(surface.get());

  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  if (data == nullptr || stride < width * 4) {
    fail("cairo_image_surface_get_data", svg_path, "the rendered image has no pixels");
  }

  LogoImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  premultiplied_argb_to_straight_rgba_flipped(data, static_cast<std::size_t>(stride), width, height,
                                              image.rgba.data());
  return image;
}

LogoJob::LogoJob(const std::filesystem::path& svg_path) {
  std::packaged_task<LogoImage()> task(
      [svg_path] { return rasterise_logo(svg_path, kLogoWidth, kLogoHeight); });
  result_ = task.get_future();
  thread_ = std::thread(std::move(task));
}

LogoJob::~LogoJob() {
  if (!thread_.joinable()) return;
  // A signal ends the run without waiting for a logo that may take minutes (main then ends the
  // process with _exit); any other early end waits for the thread as usual.
  if (stop_requested()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

LogoImage LogoJob::take() {
  while (result_.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stop_requested()) {
      thread_.detach();
      throw_if_stopped();
    }
  }
  thread_.join();
  return result_.get();
}

}  // namespace zelvorine
