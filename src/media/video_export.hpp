// video_export.hpp: the offline video file, H.264 video at 60 fps plus the music as Opus.
//
// Owns the container, its two streams and their encoders, the encoder's thread and its queue of
// frames, and the output file (media/output_file: a temporary file renamed onto the target by
// finish()), from Open (constructor, which also encodes the whole audio track; its packets are
// held and reach the file interleaved with the video frames) to finish().
// Threads: the constructor, the frame calls and finish() run on the main thread; the video
// frames are converted and encoded on a thread of the export's own, started by the first frame
// and fed through a queue of kEncoderQueueFrames frames, which bounds the memory. The encoder's
// thread never touches GL. Every failure throws FatalError naming the file and the cause; one on
// the encoder's thread is thrown by the next frame call or by finish(). Destroying an export that
// was not finished stops its thread and removes the temporary file: the target is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/output_size.hpp"
#include "media/video_clock.hpp"

namespace zelvorine {

// Frames waiting for, or being in, the encoder at most.
inline constexpr std::size_t kEncoderQueueFrames = 4;

// Asks FFmpeg about the container the name `path` chooses, before anything starts: whether one
// matches, whether its muxer writes one file through the export's byte stream, and whether it
// takes the export's two streams (small H.264 and Opus encoders are opened and the container's
// header is written into memory). Touches no file. Throws FatalError from check_container
// (export_target.hpp), naming the containers that work. Main thread.
void check_video_target(const std::string& path);

class VideoExport {
 public:
  // Opens `path` (its temporary file), adds the video and audio streams and encodes the audio
  // track, decoded from `music_path`: the whole music, or the span of it a range export holds
  // (frames at 48 kHz).
  VideoExport(const std::string& path, const OutputSize& size,
              const std::filesystem::path& music_path, const AudioSpan& audio_span = {});
  ~VideoExport();
  VideoExport(const VideoExport&) = delete;
  VideoExport& operator=(const VideoExport&) = delete;

  // The buffer for the next frame: width*height RGBA8 pixels, bottom row first, as glReadPixels
  // gives them. Waits while the queue is full; throws the encoder's failure. The same buffer is
  // returned until submit_frame().
  std::uint8_t* frame_buffer();
  // Queues the frame written into frame_buffer() for encoding, after every earlier one.
  void submit_frame();
  // frame_buffer(), a copy of the frame into it, and submit_frame().
  void write_frame(const std::uint8_t* rgba_bottom_row_first);

  // Encodes every queued frame, flushes the video encoder, writes the trailer (with the index at
  // the front of an MP4 file), closes the file and renames it onto the target.
  void finish();

 private:
  friend void check_video_target(const std::string& path);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvorine
