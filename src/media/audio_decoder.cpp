#include "media/audio_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/file_read.hpp"
#include "media/av_handles.hpp"

namespace zelvorine {

// Refusals in a row after which a file counts as undecodable rather than damaged in places.
constexpr int kMaxRefused = 1000;

struct AudioDecoder::State {
  std::filesystem::path path;     // the file, for messages
  AvPtr<AVFormatContext> format;  // the demuxer
  AvPtr<AVCodecContext> codec;    // the decoder of the audio stream
  AvPtr<SwrContext> swr;          // converts decoded frames to the output format
  AvPtr<AVPacket> packet;         // the packet being fed to the decoder
  AvPtr<AVFrame> frame;           // the frame just decoded
  int stream_index = -1;          // the audio stream within the file
  int out_rate = 0;               // Hz of the output
  int out_channels = 0;           // interleaved channels of the output
  int in_rate = 0;                // Hz of the file
  int in_channels = 0;            // channels of the file
  int in_format = -1;             // AVSampleFormat of the decoded frames
  std::int64_t in_frames = 0;     // the file's length in samples at its own rate
  std::int64_t out_total = 0;     // frames the output holds in all
  std::int64_t emitted = 0;       // frames handed out by read() so far
  bool frame_pending = false;     // `frame` holds a decoded frame not yet converted
  bool demux_done = false;        // the demuxer has reached the end; the decoder is being drained
  bool decode_done = false;       // the decoder is drained
  bool flushed = false;           // the resampler's tail has been taken too
  std::vector<float> fifo;        // converted frames not yet handed out
  std::size_t fifo_read = 0;      // floats of `fifo` already handed out

  [[noreturn]] void fail(const std::string& call, const std::string& cause) const {
    throw FatalError(call + " failed for the music '" + path.string() + "': " + cause);
  }
  void check(int result, const char* call) const {
    if (result < 0) fail(call, av_error_string(result));
  }

  // Opens (or reopens) the file, its first audio stream and the decoder, at the start.
  void open_decoder() {
    codec.reset();
    format.reset();
    demux_done = false;
    // FFmpeg opens the file by name and would wait on a FIFO for a writer that never comes (at
    // step 1, so on every invocation) or read a device forever: only a regular file is read.
    try {
      check_regular_file(path);
    } catch (const FileReadError& error) {
      throw FatalError("Could not read the music '" + path.string() + "': " + error.what());
    }
    AVFormatContext* raw_format = nullptr;
    check(avformat_open_input(&raw_format, path.c_str(), nullptr, nullptr), "avformat_open_input");
    format.reset(raw_format);
    check(avformat_find_stream_info(format.get(), nullptr), "avformat_find_stream_info");

    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index == AVERROR_STREAM_NOT_FOUND) fail("av_find_best_stream", "no audio stream");
    if (index == AVERROR_DECODER_NOT_FOUND) fail("av_find_best_stream", "no decoder for its audio");
    check(index, "av_find_best_stream");
    stream_index = index;
    const AVStream* stream = format->streams[index];

    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) fail("avcodec_alloc_context3", "out of memory");
    check(avcodec_parameters_to_context(codec.get(), stream->codecpar),
          "avcodec_parameters_to_context");
    codec->pkt_timebase = stream->time_base;
    check(avcodec_open2(codec.get(), decoder, nullptr), "avcodec_open2");

    if (!packet) packet.reset(av_packet_alloc());
    if (!frame) frame.reset(av_frame_alloc());
    if (!packet || !frame) fail("av_packet_alloc", "out of memory");
  }

  // Decodes the next frame into `frame`; false once the decoder is drained. What does not decode
  // is left out, the same way on every pass: a packet the decoder refuses is skipped, and a read
  // error ends the input as its end would (a truncated file plays what it holds).
  bool decode_next() {
    int refused = 0;  // consecutive packets or frames the decoder refused
    for (;;) {
      const int received = avcodec_receive_frame(codec.get(), frame.get());
      if (received == 0) {
        if (frame->nb_samples > 0) return true;
        av_frame_unref(frame.get());
        continue;
      }
      if (received == AVERROR_EOF) return false;
      if (received == AVERROR_INVALIDDATA) {
        if (++refused > kMaxRefused)
          fail("avcodec_receive_frame", "too much that cannot be decoded");
        continue;
      }
      if (received != AVERROR(EAGAIN)) check(received, "avcodec_receive_frame");
      if (demux_done) return false;  // drained without reporting the end: treat it as the end
      const int read = av_read_frame(format.get(), packet.get());
      if (read < 0) {
        if (read != AVERROR_EOF && read != AVERROR_INVALIDDATA) check(read, "av_read_frame");
        demux_done = true;
        check(avcodec_send_packet(codec.get(), nullptr), "avcodec_send_packet");
        continue;
      }
      if (packet->stream_index == stream_index) {
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent == AVERROR_INVALIDDATA) {
          if (++refused > kMaxRefused)
            fail("avcodec_send_packet", "too much that cannot be decoded");
          continue;
        }
        check(sent, "avcodec_send_packet");
      } else {
        av_packet_unref(packet.get());
      }
    }
  }

  // Runs the resampler over `frame` (or flushes it when frame is null) and appends the output.
  void convert(const AVFrame* input) {
    if (input != nullptr) {
      if (input->sample_rate != in_rate || input->ch_layout.nb_channels != in_channels ||
          input->format != in_format) {
        fail("decoding", "the audio format changes within the file");
      }
    }
    const int in_count = input != nullptr ? input->nb_samples : 0;
    const int room = swr_get_out_samples(swr.get(), in_count);
    check(room, "swr_get_out_samples");
    // Drop what has been handed out before growing the buffer.
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifo_read));
    fifo_read = 0;
    const std::size_t old_size = fifo.size();
    fifo.resize(old_size + static_cast<std::size_t>(room) * static_cast<std::size_t>(out_channels));
    auto* out = reinterpret_cast<std::uint8_t*>(fifo.data() + old_size);
    const int converted = swr_convert(
        swr.get(), &out, room,
        input != nullptr ? const_cast<const std::uint8_t**>(input->extended_data) : nullptr,
        in_count);
    check(converted, "swr_convert");
    fifo.resize(old_size +
                static_cast<std::size_t>(converted) * static_cast<std::size_t>(out_channels));
  }

  // Converts more decoded audio into `fifo`; false when nothing more will come.
  bool refill() {
    if (frame_pending) {
      frame_pending = false;
      convert(frame.get());
      av_frame_unref(frame.get());
      return true;
    }
    if (!decode_done) {
      if (decode_next()) {
        convert(frame.get());
        av_frame_unref(frame.get());
        return true;
      }
      decode_done = true;
    }
    if (!flushed) {
      flushed = true;
      convert(nullptr);
      return true;
    }
    return false;
  }
};

AudioDecoder::AudioDecoder(const std::filesystem::path& path, int sample_rate, int channels)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  if (sample_rate <= 0 || channels <= 0) {
    s.fail("AudioDecoder", "invalid output format " + std::to_string(sample_rate) + " Hz, " +
                               std::to_string(channels) + " channels");
  }
  s.out_rate = sample_rate;
  s.out_channels = channels;

  // FFmpeg's own log lines (a format "detected only with low score", a damaged packet) would come
  // before, or instead of, the one message that names the file; the calls' results say enough.
  av_log_set_level(AV_LOG_QUIET);

  // The length is what actually decodes: one pass counts the samples, whatever the container
  // claims (a last page may claim hours that are not there), then the file is opened afresh.
  s.open_decoder();
  std::int64_t counted = 0;
  while (s.decode_next()) {
    if (s.in_rate == 0) {
      s.in_rate = s.frame->sample_rate;
      s.in_channels = s.frame->ch_layout.nb_channels;
      s.in_format = s.frame->format;
      if (s.in_rate <= 0 || s.in_channels <= 0) s.fail("avcodec_receive_frame", "no sample format");
    } else if (s.frame->sample_rate != s.in_rate ||
               s.frame->ch_layout.nb_channels != s.in_channels || s.frame->format != s.in_format) {
      s.fail("decoding", "the audio format changes within the file");
    }
    counted += s.frame->nb_samples;
    av_frame_unref(s.frame.get());
  }
  if (counted <= 0) s.fail("avcodec_receive_frame", "the file holds no audio");
  s.in_frames = counted;
  s.out_total = av_rescale_rnd(s.in_frames, s.out_rate, s.in_rate, AV_ROUND_NEAR_INF);

  // The pass that is read: the first frame fixes the format the resampler reads.
  s.open_decoder();
  if (!s.decode_next()) s.fail("avcodec_receive_frame", "the file holds no audio");
  s.frame_pending = true;

  // The resampler, from the decoded frames' format to interleaved floats.
  AVChannelLayout in_layout{};
  if (s.frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in_layout, s.in_channels);
  } else {
    s.check(av_channel_layout_copy(&in_layout, &s.frame->ch_layout), "av_channel_layout_copy");
  }
  AVChannelLayout out_layout{};
  av_channel_layout_default(&out_layout, s.out_channels);
  SwrContext* raw_swr = nullptr;
  const int allocated =
      swr_alloc_set_opts2(&raw_swr, &out_layout, AV_SAMPLE_FMT_FLT, s.out_rate, &in_layout,
                          static_cast<AVSampleFormat>(s.in_format), s.in_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  s.swr.reset(raw_swr);
  s.check(allocated, "swr_alloc_set_opts2");
  if (s.in_channels == 1) {
    // A mono file plays at full level on every output channel, not lowered by the downmix rule.
    std::vector<double> matrix(static_cast<std::size_t>(s.out_channels), 1.0);
    s.check(swr_set_matrix(s.swr.get(), matrix.data(), 1), "swr_set_matrix");
  }
  s.check(swr_init(s.swr.get()), "swr_init");
}

AudioDecoder::~AudioDecoder() = default;

std::size_t AudioDecoder::read(float* out, std::size_t max_frames) {
  State& s = *state_;
  const auto channels = static_cast<std::size_t>(s.out_channels);
  const auto left = static_cast<std::size_t>(std::max<std::int64_t>(s.out_total - s.emitted, 0));
  const std::size_t wanted = std::min(max_frames, left);
  std::size_t written = 0;
  while (written < wanted) {
    const std::size_t available = (s.fifo.size() - s.fifo_read) / channels;
    if (available == 0) {
      if (s.refill()) continue;
      // The resampler came up short of the exact length by its rounding: pad with silence.
      std::fill(out + written * channels, out + wanted * channels, 0.0f);
      written = wanted;
      break;
    }
    const std::size_t take = std::min(available, wanted - written);
    std::memcpy(out + written * channels, s.fifo.data() + s.fifo_read,
                take * channels * sizeof(float));
    s.fifo_read += take * channels;
    written += take;
  }
  s.emitted += static_cast<std::int64_t>(written);
  return written;
}

int AudioDecoder::sample_rate() const {
  return state_->out_rate;
}
int AudioDecoder::channels() const {
  return state_->out_channels;
}
double AudioDecoder::duration() const {
  return static_cast<double>(state_->in_frames) / static_cast<double>(state_->in_rate);
}
std::int64_t AudioDecoder::total_frames() const {
  return state_->out_total;
}
int AudioDecoder::source_rate() const {
  return state_->in_rate;
}
std::int64_t AudioDecoder::source_frames() const {
  return state_->in_frames;
}

}  // namespace zelvorine
