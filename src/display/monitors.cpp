#include "display/monitors.hpp"

namespace zelvorine {

std::string monitor_listing(const std::vector<MonitorInfo>&) { return {}; }

std::optional<VideoMode> find_requested_mode(const std::vector<MonitorInfo>&, int, int, int, int) {
  return std::nullopt;
}

}  // namespace zelvorine
