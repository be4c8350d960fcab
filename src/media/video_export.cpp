#include "media/video_export.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/signals.hpp"
#include "media/audio_decoder.hpp"
#include "media/export_target.hpp"
#include "media/av_handles.hpp"
#include "media/fd_io.hpp"
#include "media/frame_queue.hpp"
#include "media/output_file.hpp"

namespace zelvorine {
namespace {

constexpr int kFrameRate = 60;              // video frames per second of demo time
constexpr int kSampleRate = 48000;          // audio samples per second
constexpr int kChannels = 2;                // stereo
constexpr std::size_t kDecodeChunk = 4096;  // frames asked of the music decoder at a time

// The last error FFmpeg logged: often the real cause behind a plain "Invalid argument". FFmpeg
// logs from the main thread, the encoder's thread and the encoder's own threads.
std::mutex g_log_mutex;           // guards g_last_logged_error
std::string g_last_logged_error;  // the text of the last error logged

extern "C" void keep_errors(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int print_prefix = 1;
  av_log_format_line(avcl, level, format, args, line, sizeof line, &print_prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return;
  std::lock_guard lock(g_log_mutex);
  g_last_logged_error = text;
}

std::string av_error_text(int error) {
  std::string cause = av_error_string(error);
  std::lock_guard lock(g_log_mutex);
  if (!g_last_logged_error.empty()) cause += " (" + g_last_logged_error + ")";
  return cause;
}

// One output stream: the muxer's stream, its encoder and what feeds it.
struct OutputStream {
  AVStream* stream = nullptr;     // owned by the container
  AvPtr<AVCodecContext> encoder;  // the stream's encoder
  AvPtr<AVFrame> frame;           // the reusable input frame of the encoder
  AvPtr<AVPacket> packet;         // the reusable output packet
  std::int64_t next_pts = 0;      // pts of the next frame, in the encoder's time base
  AvPtr<SwsContext> sws;          // video: RGBA (flipped) to the encoder's format
  AvPtr<SwrContext> swr;          // audio: float interleaved to the encoder's format
  AvPtr<AVAudioFifo> fifo;        // audio: converted samples waiting for a whole frame
};

// The Opus encoder's first packet starts its delay (the pre-skip, 312 samples) before zero, and a
// Matroska file says so in the track's CodecDelay. This libavformat's Matroska muxer takes
// timestamps below zero as forbidden, though, and moves every block of every track later by the
// delay: the pictures then start 6.5 ms after the sound. Moving the audio packets later by the
// delay instead leaves the picture at zero and the audible sound at zero (CodecDelay takes the
// delay off again). Returns that shift in the stream's time base, or 0 where no shift is due.
std::int64_t matroska_opus_shift(const AVFormatContext* container, const AVCodecContext* encoder,
                                 const AVStream* stream) {
#if LIBAVFORMAT_VERSION_INT <= AV_VERSION_INT(59, 30, 100)
  if (std::string(container->oformat->name).find("matroska") == std::string::npos) return 0;
  if (encoder->codec_id != AV_CODEC_ID_OPUS || encoder->initial_padding <= 0) return 0;
  return av_rescale_q(encoder->initial_padding, AVRational{1, encoder->sample_rate},
                      stream->time_base);
#else
  (void)container, (void)encoder, (void)stream;
  return 0;
#endif
}

}  // namespace

struct VideoExport::State {
  std::string path;                  // the target, for messages
  OutputSize size;                   // width and height of every frame
  std::optional<OutputFile> file;    // the temporary file and its rename; outlives the container
  std::optional<FdIo> io;            // the container's byte I/O on the file's descriptor
  AvPtr<AVFormatContext> container;  // the output file and its streams
  OutputStream video;                // libx264, 60 fps, yuv420p
  OutputStream audio;                // libopus, 48 kHz stereo
  bool finished = false;             // the trailer has been written and the file closed

  // The frame pipeline: the main thread fills buffers, the encoder's thread encodes them.
  FrameQueue queue{kEncoderQueueFrames};         // the order of the buffers below
  std::vector<std::vector<std::uint8_t>> slots;  // one frame buffer per queue slot
  std::optional<std::size_t> held;               // the slot the main thread is filling
  std::thread encoder;                           // converts and encodes the queued frames
  std::exception_ptr encoder_error;              // why the encoder's thread stopped, if it failed

  // The audio track is encoded at Open, but its packets reach the muxer only as the video passes
  // their time: the file then interleaves the two streams from the start (a reader meets the
  // first picture at once, not after the whole music). Main thread until the encoder's thread
  // starts, then that thread, then the main thread again in finish(); about 2 MB for 3 minutes.
  std::deque<AvPtr<AVPacket>> held_audio;
  // Added to every audio packet's timestamps, in the audio stream's time base: 0, or in a
  // Matroska file the Opus encoder's delay (see matroska_opus_shift).
  std::int64_t audio_shift = 0;

  [[noreturn]] void fail(const std::string& call, int error) const {
    throw FatalError("Could not write the video `" + path + "`: " + call +
                     " failed: " + av_error_text(error));
  }
  [[noreturn]] void fail(const std::string& cause) const {
    throw FatalError("Could not write the video `" + path + "`: " + cause);
  }
  void check(int result, const char* call) const {
    if (result < 0) fail(call, result);
  }
  // A write can fail silently into the I/O context; this turns that into a failure.
  void check_io(const char* during) const {
    AVIOContext* pb = container->pb;
    if (pb && pb->error < 0) fail(during, pb->error);
  }

  void add_stream(OutputStream& os, const char* encoder_name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name);
    if (!codec) fail(std::string("the encoder \"") + encoder_name + "\" is not available");
    const int supported = avformat_query_codec(container->oformat, codec->id, FF_COMPLIANCE_NORMAL);
    if (supported == 0) {
      fail(std::string("the container format \"") + container->oformat->name + "\" cannot hold " +
           avcodec_get_name(codec->id));
    }
    os.stream = avformat_new_stream(container.get(), nullptr);
    if (!os.stream) fail("avformat_new_stream", AVERROR(ENOMEM));
    os.stream->id = static_cast<int>(container->nb_streams) - 1;
    os.encoder.reset(avcodec_alloc_context3(codec));
    os.frame.reset(av_frame_alloc());
    os.packet.reset(av_packet_alloc());
    if (!os.encoder || !os.frame || !os.packet) fail("avcodec_alloc_context3", AVERROR(ENOMEM));
    if (container->oformat->flags & AVFMT_GLOBALHEADER) {
      os.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
  }

  void open_encoder(OutputStream& os, const char* encoder_name) {
    const int opened = avcodec_open2(os.encoder.get(), os.encoder->codec, nullptr);
    if (opened < 0) fail(std::string("avcodec_open2 (") + encoder_name + ")", opened);
    check(avcodec_parameters_from_context(os.stream->codecpar, os.encoder.get()),
          "avcodec_parameters_from_context");
    os.stream->time_base = os.encoder->time_base;
  }

  void add_video_stream() {
    add_stream(video, "libx264");
    AVCodecContext* c = video.encoder.get();
    c->width = size.requested_width;
    c->height = size.requested_height;
    c->time_base = AVRational{1, kFrameRate};
    c->framerate = AVRational{kFrameRate, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // BT.709 in limited range, as players and sites take HD video to be, at every size: the
    // conversion below uses that matrix, and the tags say so in the stream and the container.
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    check(av_opt_set(c->priv_data, "crf", "18", 0), "av_opt_set (crf)");
    video.stream->avg_frame_rate = c->framerate;
  }

  void add_audio_stream() {
    add_stream(audio, "libopus");
    AVCodecContext* c = audio.encoder.get();
    const AVCodec* codec = c->codec;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLT;
    c->sample_rate = kSampleRate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(av_channel_layout_copy(&c->ch_layout, &stereo), "av_channel_layout_copy");
    c->time_base = AVRational{1, kSampleRate};
  }

  void prepare_video_frame() {
    AVFrame* f = video.frame.get();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = size.requested_width;
    f->height = size.requested_height;
    check(av_frame_get_buffer(f, 0), "av_frame_get_buffer (video)");
    const int flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
    video.sws.reset(sws_getContext(f->width, f->height, AV_PIX_FMT_RGBA, f->width, f->height,
                                   AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr));
    if (!video.sws) fail("sws_getContext", AVERROR(EINVAL));
    // Full-range RGB in, limited-range BT.709 out.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    const int set =
        sws_setColorspaceDetails(video.sws.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    if (set < 0) fail("sws_setColorspaceDetails", set);
  }

  // One frame, converted to the encoder's format and encoded. On the encoder's thread.
  void encode_rgba(const std::uint8_t* rgba_bottom_row_first) {
    AVFrame* f = video.frame.get();
    check(av_frame_make_writable(f), "av_frame_make_writable (video)");
    // OpenGL gives the bottom row first: start at the last row and step backwards.
    const int stride = size.requested_width * 4;
    const std::uint8_t* top_row =
        rgba_bottom_row_first + static_cast<std::size_t>(size.requested_height - 1) * stride;
    const std::uint8_t* const planes[1] = {top_row};
    const int strides[1] = {-stride};
    const int rows =
        sws_scale(video.sws.get(), planes, strides, 0, size.requested_height, f->data, f->linesize);
    if (rows != size.requested_height) fail("sws_scale", rows < 0 ? rows : AVERROR_BUG);
    f->pts = video.next_pts++;
    encode(video, f, "video");
  }

  // The encoder's thread: every queued frame in order, until the queue is closed and drained.
  void encode_queued_frames() {
    while (const auto slot = queue.pop()) {
      try {
        encode_rgba(slots[*slot].data());
      } catch (...) {
        encoder_error = std::current_exception();
        queue.fail();
        return;
      }
      queue.release(*slot);
    }
  }

  // Ends the encoder's thread: after the queued frames, or at once when `abandon`.
  void stop_encoder(bool abandon) {
    if (!encoder.joinable()) return;
    if (abandon) {
      queue.abandon();
    } else {
      queue.close();
    }
    encoder.join();
  }

  void rethrow_encoder_error() const {
    if (encoder_error) std::rethrow_exception(encoder_error);
  }

  void prepare_audio_frame() {
    AVCodecContext* c = audio.encoder.get();
    AVFrame* f = audio.frame.get();
    f->format = c->sample_fmt;
    check(av_channel_layout_copy(&f->ch_layout, &c->ch_layout), "av_channel_layout_copy");
    f->sample_rate = c->sample_rate;
    f->nb_samples = c->frame_size > 0 ? c->frame_size : 960;
    check(av_frame_get_buffer(f, 0), "av_frame_get_buffer (audio)");

    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    check(swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &stereo,
                              AV_SAMPLE_FMT_FLT, kSampleRate, 0, nullptr),
          "swr_alloc_set_opts2");
    audio.swr.reset(swr);
    check(swr_init(swr), "swr_init");
    audio.fifo.reset(av_audio_fifo_alloc(c->sample_fmt, kChannels, f->nb_samples * 4));
    if (!audio.fifo) fail("av_audio_fifo_alloc", AVERROR(ENOMEM));
  }

  // Sends one frame (or the flush, with nullptr) and writes every packet that comes out.
  void encode(OutputStream& os, AVFrame* frame, const char* what) {
    const int sent = avcodec_send_frame(os.encoder.get(), frame);
    if (sent < 0) fail(std::string("avcodec_send_frame (") + what + ")", sent);
    for (;;) {
      const int received = avcodec_receive_packet(os.encoder.get(), os.packet.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
      if (received < 0) fail(std::string("avcodec_receive_packet (") + what + ")", received);
      av_packet_rescale_ts(os.packet.get(), os.encoder->time_base, os.stream->time_base);
      os.packet->stream_index = os.stream->index;
      if (&os == &audio) {
        if (os.packet->pts != AV_NOPTS_VALUE) os.packet->pts += audio_shift;
        if (os.packet->dts != AV_NOPTS_VALUE) os.packet->dts += audio_shift;
        AvPtr<AVPacket> held(av_packet_alloc());
        if (!held) fail("av_packet_alloc", AVERROR(ENOMEM));
        av_packet_move_ref(held.get(), os.packet.get());
        held_audio.push_back(std::move(held));
        continue;
      }
      const std::int64_t video_time =
          os.packet->dts != AV_NOPTS_VALUE ? os.packet->dts : os.packet->pts;
      write_held_audio(video_time, os.stream->time_base);
      write_packet(os.packet.get(), what);
    }
  }

  void write_packet(AVPacket* packet, const char* what) {
    const int written = av_interleaved_write_frame(container.get(), packet);
    if (written < 0) fail(std::string("av_interleaved_write_frame (") + what + ")", written);
    check_io("writing a packet");
  }

  // Writes the held audio packets that start at or before `time` (in `time_base`); every one
  // that is left when `time` is AV_NOPTS_VALUE.
  void write_held_audio(std::int64_t time, AVRational time_base) {
    while (!held_audio.empty()) {
      AVPacket* packet = held_audio.front().get();
      if (time != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE &&
          av_compare_ts(packet->pts, audio.stream->time_base, time, time_base) > 0) {
        return;
      }
      write_packet(packet, "audio");
      held_audio.pop_front();
    }
  }

  // Takes `count` samples from the fifo into one frame, stamped in samples from 0, and
  // encodes it.
  void encode_audio_from_fifo(int count) {
    AVFrame* f = audio.frame.get();
    check(av_frame_make_writable(f), "av_frame_make_writable (audio)");
    f->nb_samples = count;
    const int read = av_audio_fifo_read(audio.fifo.get(), reinterpret_cast<void**>(f->data), count);
    if (read != count) fail("av_audio_fifo_read", AVERROR_BUG);
    f->pts = audio.next_pts;
    audio.next_pts += count;
    encode(audio, f, "audio");
  }

  void push_converted(const float* samples, int count) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(samples);
    const int capacity = swr_get_out_samples(audio.swr.get(), count);
    check(capacity, "swr_get_out_samples");
    std::uint8_t** out = nullptr;
    int linesize = 0;
    check(av_samples_alloc_array_and_samples(&out, &linesize, kChannels, std::max(capacity, 1),
                                             audio.encoder->sample_fmt, 0),
          "av_samples_alloc_array_and_samples");
    const int converted =
        swr_convert(audio.swr.get(), out, capacity, samples ? &in : nullptr, count);
    int stored = converted;
    if (converted > 0) {
      stored = av_audio_fifo_write(audio.fifo.get(), reinterpret_cast<void**>(out), converted);
    }
    av_freep(&out[0]);
    av_freep(&out);
    check(converted, "swr_convert");
    if (stored != converted) fail("av_audio_fifo_write", stored < 0 ? stored : AVERROR_BUG);
  }

  // The music's frames [span.first, span.end) (the whole music by default), decoded, converted
  // and encoded in fixed-size frames, then the flush.
  void write_audio_track(AudioDecoder& music, const AudioSpan& span) {
    const int frame_size = audio.frame->nb_samples;
    const std::int64_t end = span.end < 0 ? music.total_frames() : span.end;
    std::vector<float> chunk(kDecodeChunk * kChannels);
    for (std::int64_t at = 0; at < end;) {
      throw_if_stopped();  // a signal during start-up, with the window open
      const std::size_t got = music.read(chunk.data(), kDecodeChunk);
      if (got == 0) break;
      // The part of this chunk inside the span.
      const std::int64_t from = std::max(at, span.first);
      const std::int64_t to = std::min(at + static_cast<std::int64_t>(got), end);
      if (from < to) {
        push_converted(chunk.data() + (from - at) * kChannels, static_cast<int>(to - from));
      }
      at += static_cast<std::int64_t>(got);
      while (av_audio_fifo_size(audio.fifo.get()) >= frame_size) encode_audio_from_fifo(frame_size);
    }
    push_converted(nullptr, 0);  // whatever the resampler still holds
    while (av_audio_fifo_size(audio.fifo.get()) >= frame_size) encode_audio_from_fifo(frame_size);

    // A last, shorter frame: libopus pads it itself and trims the padding off in the file.
    if (const int rest = av_audio_fifo_size(audio.fifo.get()); rest > 0) {
      encode_audio_from_fifo(rest);
    }
    encode(audio, nullptr, "audio flush");
  }
};

void check_video_target(const std::string& path) {
  av_log_set_callback(keep_errors);
  ContainerTraits traits;
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (format) {
    traits.found = true;
    traits.name = format->name ? format->name : "";
    traits.long_name = format->long_name ? format->long_name : "";
    traits.single_file = !(format->flags & AVFMT_NOFILE);
  }
  if (traits.found && traits.single_file) {
    // The export's own streams, on encoders of a small size, and the header into memory.
    VideoExport::State probe;
    probe.path = path;
    probe.size = OutputSize{64, 64};
    std::uint8_t* bytes = nullptr;
    try {
      AVFormatContext* container = nullptr;
      const int allocated = avformat_alloc_output_context2(&container, format, nullptr, nullptr);
      if (!container) probe.fail("avformat_alloc_output_context2", allocated);
      probe.container.reset(container);
      {
        std::lock_guard lock(g_log_mutex);
        g_last_logged_error.clear();
      }
      probe.add_video_stream();
      probe.add_audio_stream();
      probe.open_encoder(probe.video, "libx264");
      probe.open_encoder(probe.audio, "libopus");
      probe.check(avio_open_dyn_buf(&container->pb), "avio_open_dyn_buf");
      container->flags |= AVFMT_FLAG_CUSTOM_IO;
      const int header = avformat_write_header(container, nullptr);
      if (header < 0) probe.fail("avformat_write_header", header);
      traits.takes_streams = true;
    } catch (const FatalError& error) {
      std::lock_guard lock(g_log_mutex);
      std::string cause = error.what();
      if (const auto at = cause.find("`: "); at != std::string::npos) cause.erase(0, at + 3);
      // The muxer's words where it logged some, without FFmpeg's "[mov @ 0x55d0c3a1e2c0] "
      // context marks (a muxer may log nothing but one).
      const auto without_marks = [](std::string text) {
        for (auto at = text.find('['); at != std::string::npos; at = text.find('[', at)) {
          const auto end = text.find(']', at);
          if (end == std::string::npos || text.find(" @ 0x", at) > end) {
            ++at;
            continue;
          }
          text.erase(at, end + 1 - at);
          while (at < text.size() && text[at] == ' ') text.erase(at, 1);
        }
        for (auto at = text.find(" ()"); at != std::string::npos; at = text.find(" ()")) {
          text.erase(at, 3);
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
        return text;
      };
      const std::string logged = without_marks(g_last_logged_error);
      cause = logged.empty() ? without_marks(cause) : logged;
      traits.cause = cause;
    }
    if (probe.container && probe.container->pb) {
      avio_close_dyn_buf(probe.container->pb, &bytes);
      probe.container->pb = nullptr;
      av_free(bytes);
    }
  }
  check_container(path, traits);
}

VideoExport::VideoExport(const std::string& path, const OutputSize& size,
                         const std::filesystem::path& music_path, const AudioSpan& audio_span)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.size = size;
  // The encoders' own chatter (settings, statistics) would bury the progress line, and an
  // error FFmpeg logs belongs in our one message: keep the last one for it instead.
  av_log_set_callback(keep_errors);
  g_last_logged_error.clear();

  // The container, chosen by the target's name; the bytes go to the temporary file.
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!format) s.fail("no container format matches the file name");
  s.file.emplace(path);
  AVFormatContext* container = nullptr;
  const int allocated =
      avformat_alloc_output_context2(&container, format, nullptr, s.file->write_path().c_str());
  if (!container) s.fail("avformat_alloc_output_context2", allocated);
  s.container.reset(container);

  // The streams and their encoders.
  s.add_video_stream();
  s.add_audio_stream();
  s.open_encoder(s.video, "libx264");
  s.open_encoder(s.audio, "libopus");
  s.prepare_video_frame();
  s.prepare_audio_frame();

  // The music, before the file exists: music that cannot be decoded leaves no file behind.
  std::optional<AudioDecoder> music;
  try {
    music.emplace(music_path, kSampleRate, kChannels);
  } catch (const FatalError& error) {
    s.fail(std::string("the music cannot be decoded: ") + error.what());
  }

  // The file and its header.
  if (!(container->oformat->flags & AVFMT_NOFILE)) {
    s.io.emplace(s.file->fd());
    if (!s.io->attach(container)) s.fail("avio_alloc_context", AVERROR(ENOMEM));
  }
  // MP4 and its kin: the index at the front, so that the file plays while it downloads. The
  // muxer moves it there at the trailer by reading the file back, which a device cannot do.
  AVDictionary* muxer_options = nullptr;
  const bool has_movflags =
      av_opt_find(container->priv_data, "movflags", nullptr, 0, AV_OPT_SEARCH_CHILDREN) != nullptr;
  if (has_movflags && !s.file->in_place()) {
    av_dict_set(&muxer_options, "movflags", "+faststart", 0);
  }
  const int header = avformat_write_header(container, &muxer_options);
  av_dict_free(&muxer_options);
  if (header < 0) s.fail("avformat_write_header", header);
  s.check_io("avformat_write_header");
  s.audio_shift = matroska_opus_shift(container, s.audio.encoder.get(), s.audio.stream);

  // The whole audio track, encoded now and held until the video reaches it.
  s.write_audio_track(*music, audio_span);
}

VideoExport::~VideoExport() {
  // Not finished: a fatal error or an early end. The thread stops without the queued frames, and
  // the container, then the temporary file, go with the state.
  if (state_) state_->stop_encoder(true);
}

std::uint8_t* VideoExport::frame_buffer() {
  State& s = *state_;
  if (!s.held) {
    if (!s.encoder.joinable() && !s.encoder_error) {
      const std::size_t bytes = static_cast<std::size_t>(s.size.requested_width) *
                                static_cast<std::size_t>(s.size.requested_height) * 4;
      s.slots.assign(kEncoderQueueFrames, std::vector<std::uint8_t>(bytes));
      s.encoder = std::thread([&s] { s.encode_queued_frames(); });
    }
    s.held = s.queue.acquire();
    if (!s.held) {
      s.stop_encoder(true);
      s.rethrow_encoder_error();
      s.fail("the encoder stopped");
    }
  }
  return s.slots[*s.held].data();
}

void VideoExport::submit_frame() {
  State& s = *state_;
  if (!s.held) return;
  s.queue.push(*s.held);
  s.held.reset();
}

void VideoExport::write_frame(const std::uint8_t* rgba_bottom_row_first) {
  std::uint8_t* buffer = frame_buffer();
  const std::size_t bytes = static_cast<std::size_t>(state_->size.requested_width) *
                            static_cast<std::size_t>(state_->size.requested_height) * 4;
  std::memcpy(buffer, rgba_bottom_row_first, bytes);
  submit_frame();
}

void VideoExport::finish() {
  State& s = *state_;
  if (s.finished) return;
  // Every queued frame first; the encoder is the main thread's again once its thread has ended.
  s.stop_encoder(false);
  s.rethrow_encoder_error();
  s.encode(s.video, nullptr, "video flush");
  s.write_held_audio(AV_NOPTS_VALUE, AVRational{1, 1});  // the music past the last frame
  AVFormatContext* container = s.container.get();
  const int trailer = av_write_trailer(container);
  if (trailer < 0) s.fail("av_write_trailer", trailer);
  if (container->pb) {
    avio_flush(container->pb);
    s.check_io("av_write_trailer");
    const int closed = s.io->close();
    if (closed < 0) s.fail("closing the file", closed);
  }
  s.file->commit();
  s.finished = true;
}

}  // namespace zelvorine
