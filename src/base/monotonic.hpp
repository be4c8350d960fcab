// monotonic.hpp: the monotonic clock in nanoseconds, the one time base of the music clock, the
// live status line and the reload gate.
//
// Header-only; any thread; never fails.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelvorine {

// Nanoseconds of the steady clock since its (arbitrary) epoch.
inline std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zelvorine
