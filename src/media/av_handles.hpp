// av_handles.hpp: ownership of FFmpeg handles, and FFmpeg's error codes as text.
//
// One deleter for every FFmpeg handle the media files hold, and AvPtr<T> to own one. A demuxing
// context is closed as an input; a muxing context closes its file as it stands (a file still
// open there was left by a failure, so it is not finished) and is freed. Header-only; the handles
// belong to whichever thread uses them. Nothing here throws.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace zelvorine {

struct AvDeleter {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
  void operator()(AVFrame* p) const { av_frame_free(&p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(SwsContext* p) const { sws_freeContext(p); }
  void operator()(SwrContext* p) const { swr_free(&p); }
  void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); }
  void operator()(AVFormatContext* p) const {
    if (p->iformat) {
      avformat_close_input(&p);
      return;
    }
    // A context of the caller's own (AVFMT_FLAG_CUSTOM_IO) is the caller's to free.
    if (p->pb && !(p->oformat->flags & AVFMT_NOFILE) && !(p->flags & AVFMT_FLAG_CUSTOM_IO)) {
      avio_closep(&p->pb);
    }
    avformat_free_context(p);
  }
};

template <typename T>
using AvPtr = std::unique_ptr<T, AvDeleter>;

// av_strerror's text for an FFmpeg error code, or the bare number when it has none.
inline std::string av_error_string(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  return av_strerror(error, text, sizeof text) < 0 ? "error " + std::to_string(error) : text;
}

}  // namespace zelvorine
