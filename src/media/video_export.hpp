// video_export.hpp: the offline video file, H.264 video at 60 fps plus the music as Opus.
//
// Owns the container, its two streams and their encoders, from Open (constructor, which also
// writes the whole audio track) to finish(). Main thread. Every failure throws FatalError
// naming the file and the cause; a file left by a fatal error is not finalised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/output_size.hpp"
#include "media/video_clock.hpp"

namespace zelvorine {

class VideoExport {
 public:
  // Opens `path`, adds the video and audio streams and writes the audio track, decoded from
  // `music_path`: the whole music, or the span of it a range export holds (frames at 48 kHz).
  VideoExport(const std::string& path, const OutputSize& size,
              const std::filesystem::path& music_path, const AudioSpan& audio_span = {});
  ~VideoExport();
  VideoExport(const VideoExport&) = delete;
  VideoExport& operator=(const VideoExport&) = delete;

  // Encodes one frame: width*height RGBA8 pixels, bottom row first, as glReadPixels gives them.
  void write_frame(const std::uint8_t* rgba_bottom_row_first);

  // Flushes the video encoder, writes the trailer and closes the file.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvorine
