// export_target.hpp: whether a video can be exported to a file of this name and this size, decided
// before anything starts.
//
// Pure rules over what the thin media layer learns from FFmpeg (check_video_target in
// video_export.hpp): the container chosen by the name must write one file, through the byte stream
// the export gives it (formats whose muxer writes files of its own by name beside the target, as
// HLS, DASH, segment and image patterns do, would escape the temporary name and its rename), and
// it must take an H.264 and an Opus stream; the encoder's yuv420p needs an even width and height.
// Any thread; no state. Failures: FatalError naming the file or the size and the way out
// (status 1, like the size limits of output_limits.hpp).
#pragma once

#include <string>

#include "base/output_size.hpp"

namespace zelvorine {

// The single-file containers every export is tested with, named in the refusals.
inline constexpr const char* kWorkingContainers = ".mp4 (MP4) or .mkv (Matroska)";

// What FFmpeg says of the container a file name chooses.
struct ContainerTraits {
  bool found = false;          // a container format matches the name
  std::string name;            // its short name ("mov"), when found
  std::string long_name;       // its description ("QuickTime / MOV"), may be empty
  bool single_file = false;    // it writes only through the byte stream it is given
  bool takes_streams = false;  // it accepted an H.264 and an Opus stream and wrote its header
  std::string cause;           // why it did not, in the muxer's words, may be empty
};

// Throws FatalError "Could not write the video `PATH`: ..." when the container cannot be the
// export's: none matches, it writes files of its own, or it cannot hold the two streams. The
// message names the containers that work.
void check_container(const std::string& path, const ContainerTraits& traits);

// Throws FatalError when a side of the export's size is odd, saying why and the even size to use.
void check_export_size(const OutputSize& size);

}  // namespace zelvorine
