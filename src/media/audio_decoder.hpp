// audio_decoder.hpp: the music file decoded with FFmpeg, as interleaved float samples.
//
// Owns the demuxer, the decoder and the resampler of one file, from construction to destruction.
// Used by the music player and by the video export; one thread at a time. Failures throw
// FatalError naming the file and the cause. Only a regular file is read (links followed): a FIFO,
// a device or a directory is refused before FFmpeg opens it.
//
// The output holds exactly total_frames() frames: the file's own samples, resampled to the
// output rate, with the resampler's rounding at the very end trimmed or padded with silence so
// that the count always matches duration().
//
// The length is what the file actually decodes to, counted by a first decoding pass when the
// decoder is made (about 0.2 s of CPU for a few minutes of Vorbis), never what the container
// claims: a last page that claims hours of audio it doesn't hold costs nothing. Packets the
// decoder refuses are left out, and a read error ends the input as its end would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace zelvorine {

class AudioDecoder {
 public:
  // Opens and probes the file, counts the samples of its first audio stream by decoding it once,
  // then reopens it and decodes the first frame. Output is resampled to `sample_rate` Hz and
  // `channels` interleaved float channels.
  AudioDecoder(const std::filesystem::path& path, int sample_rate, int channels);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Writes up to max_frames frames (channels floats each) into out; returns how many were written,
  // 0 only at the end of the stream.
  std::size_t read(float* out, std::size_t max_frames);

  int sample_rate() const;  // Hz of the output
  int channels() const;     // interleaved channels of the output
  double duration() const;  // seconds, exact to the sample

  // The frames read() delivers in all, at the output rate: duration() × sample_rate(), rounded.
  std::int64_t total_frames() const;
  // The file's own sample rate and its length in samples at that rate; duration() is their ratio.
  int source_rate() const;
  std::int64_t source_frames() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvorine
