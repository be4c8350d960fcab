#include "render/logo.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/errors.hpp"
#include "base/file_read.hpp"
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

namespace {

// A document opened for drawing, with the size its own coordinates span.
struct Document {
  HandlePtr handle;
  double natural_width = 0.0;   // user units
  double natural_height = 0.0;  // user units
};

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
  if (const cairo_status_t status = cairo_surface_status(surface.get());
      status != CAIRO_STATUS_SUCCESS) {
    fail("cairo_image_surface_create", svg_path, cairo_status_to_string(status));
  }
  CairoPtr cr(cairo_create(surface.get()));
  if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS) {
    fail("cairo_create", svg_path, cairo_status_to_string(status));
  }
  cairo_translate(cr.get(), offset_x, offset_y);
  cairo_scale(cr.get(), scale_x, scale_y);
  const RsvgRectangle viewport{0.0, 0.0, document.natural_width, document.natural_height};

  GError* raw_error = nullptr;
  if (!rsvg_handle_render_document(document.handle.get(), cr.get(), &viewport, &raw_error)) {
    ErrorPtr error(raw_error);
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

}  // namespace

LogoImage rasterise_logo(const std::filesystem::path& svg_path, int width, int height) {
  check_size(svg_path, width, height);
  // Stretch the document's own size onto the requested one, as rsvg-convert -w -h does. A
  // document whose size is zero draws nothing.
  const Document document = open_document(svg_path, width, height);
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
  if (!rsvg_handle_get_geometry_for_layer(document.handle.get(), nullptr, &viewport, &ink,
                                          &logical, &raw_error)) {
    ErrorPtr error(raw_error);
    fail("rsvg_handle_get_geometry_for_layer", svg_path, error_text(error.get()));
  }
  if (!(ink.width > 0.0 && ink.height > 0.0)) ink = viewport;  // nothing visible: the page
  const double side = std::max(ink.width, ink.height);
  return IconFrame{ink.x + ink.width / 2 - side / 2, ink.y + ink.height / 2 - side / 2, side};
}

}  // namespace

IconFrame icon_frame(const std::filesystem::path& svg_path) {
  return frame_of(svg_path, open_document(svg_path, 1.0, 1.0));
}

std::vector<LogoImage> rasterise_icons(const std::filesystem::path& svg_path,
                                       const std::vector<int>& sides) {
  for (const int side : sides) check_size(svg_path, side, side);
  const Document document = open_document(svg_path, 1.0, 1.0);
  const IconFrame frame = frame_of(svg_path, document);
  std::vector<LogoImage> icons;
  for (const int side : sides) {
    const double scale = side / frame.side;
    icons.push_back(
        draw(svg_path, document, side, side, scale, scale, -frame.x * scale, -frame.y * scale));
  }
  return icons;
}

}  // namespace zelvorine
