#include "media/video_export.hpp"

#include "app/errors.hpp"

namespace zelvorine {

struct VideoExport::State {};

VideoExport::VideoExport(const std::string&, const OutputSize&, const std::filesystem::path&) {
  throw FatalError("not implemented yet: video");
}
VideoExport::~VideoExport() = default;
void VideoExport::write_frame(const std::uint8_t*) {}
void VideoExport::finish() {}

}  // namespace zelvorine
