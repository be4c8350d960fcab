/*
 * Two independent, stateless checks that turn down an export target by throwing FatalError and
 * return silently when it will do.
 */
#include "media/export_target.hpp"

#include "base/errors.hpp"

namespace zelvorine {

// The order matters: the later messages name the format, which is known only once one was found,
// and the first failing rule decides the message.
void check_container(const std::string& path, const ContainerTraits& traits) {
  const std::string prefix = "Could not write the video `" + path + "`: ";
  const std::string way_out = "; name it " + std::string(kWorkingContainers) + " instead.";
  if (!traits.found) {
    throw FatalError(prefix + "no container format matches the file name" + way_out);
  }
  // Falls back to the short name, so an empty description with the name "mov" reads "the mov".
  const std::string format = "the " + (traits.long_name.empty() ? traits.name : traits.long_name);
  if (!traits.single_file) {
    throw FatalError(prefix + format +
                     " format writes files of its own beside the target, and an export writes "
                     "one file only" + way_out);
  }
  if (!traits.takes_streams) {
    throw FatalError(prefix + format + " container cannot hold H.264 video with Opus audio" +
                     (traits.cause.empty() ? "" : " (" + traits.cause + ")") + way_out);
  }
}

void check_export_size(const OutputSize& size) {
  const int width = size.requested_width;
  const int height = size.requested_height;
  if (width % 2 == 0 && height % 2 == 0) return;
  // A 1921x1080 request gets 1920x1080 suggested; a side of 1 goes up to 2, since rounding down
  // would leave 0.
  const std::string text = std::to_string(width) + "x" + std::to_string(height);
  // Rounded down: one pixel less on an odd side never passes a limit the size itself met.
  const std::string even =
      std::to_string(width > 1 ? width - width % 2 : 2) + "x" +
      std::to_string(height > 1 ? height - height % 2 : 2);
  throw FatalError("The output size " + text +
                   " cannot be exported: the video (H.264 in yuv420p, one colour sample for "
                   "every 2x2 pixels) needs an even width and height; " + even +
                   " would do. Live playback takes any size.");
}

}  // namespace zelvorine
