#include "render/readback.hpp"

namespace zelvorine {

void read_back_frame(const OutputSize&, std::vector<std::uint8_t>&) {}

}  // namespace zelvorine
