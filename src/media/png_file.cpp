/*
 * Encodes one RGBA image as a PNG in memory with FFmpeg, then writes it to disk under a temporary
 * name and renames it. The encoding is complete before a file is created, so an encoder error
 * leaves the disk untouched. Every detected failure ends in a FatalError that names the target.
 */
#include "media/png_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.hpp"
#include "base/temp_name.hpp"
#include "media/av_handles.hpp"

namespace zelvorine {

// The pixels must be tightly packed, requested_width * 4 bytes per row for requested_height rows,
// as no stride is passed.
void write_png(const std::filesystem::path& path, const OutputSize& size,
               const std::uint8_t* rgba_bottom_row_first) {
  // Always throws, and the code after each call relies on that: the null checks below have no
  // return of their own.
  const auto fail = [&path](const std::string& cause) -> void {
    throw FatalError("Could not write the screenshot " + path.string() + ": " + cause);
  };
  const auto check = [&fail](int result, const char* call) {
    if (result < 0) fail(std::string(call) + " failed: " + av_error_string(result));
  };

  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) fail("FFmpeg has no PNG encoder");
  AvPtr<AVCodecContext> encoder(avcodec_alloc_context3(codec));
  AvPtr<AVFrame> frame(av_frame_alloc());
  AvPtr<AVPacket> packet(av_packet_alloc());
  if (!encoder || !frame || !packet) fail("out of memory");
  encoder->width = size.requested_width;
  encoder->height = size.requested_height;
  encoder->pix_fmt = AV_PIX_FMT_RGBA;
  encoder->time_base = AVRational{1, 60};
  check(avcodec_open2(encoder.get(), codec, nullptr), "avcodec_open2 (png)");

  frame->format = AV_PIX_FMT_RGBA;
  frame->width = size.requested_width;
  frame->height = size.requested_height;
  // Format, width and height must be set first, as they determine the allocation. Alignment 0 lets
  // FFmpeg choose, so linesize may exceed the row's own bytes.
  check(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
  // OpenGL gives the bottom row first; the PNG starts with the top row.
  const std::size_t row = static_cast<std::size_t>(size.requested_width) * 4;
  // For a height of 720, y = 0 copies source row 719 and y = 719 copies row 0.
  for (int y = 0; y < size.requested_height; ++y) {
    const std::uint8_t* source =
        rgba_bottom_row_first + static_cast<std::size_t>(size.requested_height - 1 - y) * row;
    std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], source, row);
  }
  frame->pts = 0;
  check(avcodec_send_frame(encoder.get(), frame.get()), "avcodec_send_frame (png)");
  // A null frame ends the input, so the encoder delivers what it holds instead of asking for
  // another frame.
  check(avcodec_send_frame(encoder.get(), nullptr), "avcodec_send_frame (png flush)");
  check(avcodec_receive_packet(encoder.get(), packet.get()), "avcodec_receive_packet (png)");

  // The bytes go to a new temporary file beside the target (never an existing file or link),
  // which becomes the target in one rename; a failure removes only that file.
  const TemporaryFile partial = create_temporary_file(path.string());
  if (partial.fd < 0) fail(std::string("cannot create a file beside it: ") + std::strerror(partial.error));
  // Only for failures while the descriptor is open. The error arrives as an argument because close
  // and unlink may overwrite errno.
  const auto give_up = [&](const char* step, int error) {
    close(partial.fd);
    unlink(partial.path.c_str());
    fail(std::string(step) + ": " + std::strerror(error));
  };
  const auto* bytes = packet->data;
  std::size_t left = static_cast<std::size_t>(packet->size);
  // write may accept only part of the data, so the loop continues from where it stopped. A return
  // of 0 sets no errno and is reported as EIO.
  while (left > 0) {
    const ssize_t put = write(partial.fd, bytes, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) give_up("cannot write it", put < 0 ? errno : EIO);
    bytes += put;
    left -= static_cast<std::size_t>(put);
  }
  // Flushed before the rename, so the target's name does not come to refer to data that has yet to
  // reach the disk.
  if (fsync(partial.fd) != 0) give_up("cannot write it", errno);
  // give_up is not used from here on, since it would close the descriptor a second time.
  if (close(partial.fd) != 0) {
    const int error = errno;
    unlink(partial.path.c_str());
    fail(std::string("cannot write it: ") + std::strerror(error));
  }
  if (rename(partial.path.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(partial.path.c_str());
    fail(std::string("cannot put it in place: ") + std::strerror(error));
  }
}

}  // namespace zelvorine
