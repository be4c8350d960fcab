#include "media/png_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "base/errors.hpp"
#include "media/av_handles.hpp"

namespace zelvorine {

void write_png(const std::filesystem::path& path, const OutputSize& size,
               const std::uint8_t* rgba_bottom_row_first) {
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
  check(av_frame_get_buffer(frame.get(), 0), "av_frame_get_buffer");
  // OpenGL gives the bottom row first; the PNG starts with the top row.
  const std::size_t row = static_cast<std::size_t>(size.requested_width) * 4;
  for (int y = 0; y < size.requested_height; ++y) {
    const std::uint8_t* source =
        rgba_bottom_row_first + static_cast<std::size_t>(size.requested_height - 1 - y) * row;
    std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0], source, row);
  }
  frame->pts = 0;
  check(avcodec_send_frame(encoder.get(), frame.get()), "avcodec_send_frame (png)");
  check(avcodec_send_frame(encoder.get(), nullptr), "avcodec_send_frame (png flush)");
  check(avcodec_receive_packet(encoder.get(), packet.get()), "avcodec_receive_packet (png)");

  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      fail(std::string("cannot write ") + partial.string());
    }
  }
  std::error_code renamed;
  std::filesystem::rename(partial, path, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    fail("cannot rename it into place: " + renamed.message());
  }
}

}  // namespace zelvorine
