#include "render/pixels.hpp"

namespace zelvorine {

void premultiplied_argb_to_straight_rgba_flipped(const std::uint8_t*, std::size_t, int, int,
                                                 std::uint8_t*) {}

}  // namespace zelvorine
