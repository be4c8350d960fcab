// address_space.hpp: a run under an address-space limit (`ulimit -v`, RLIMIT_AS).
//
// The OpenGL driver, the encoder and the allocator reserve address space by the thread: each
// thread's stack, and one malloc arena of 64 MiB per thread. Unlimited, a run reserves a few GiB
// it never touches; under a limit, a library whose reservation fails may crash or hang instead
// of reporting it (Mesa's software driver does). So under a limit the program first keeps those
// reservations small (fit_to_address_space: two malloc arenas, four threads of Mesa's software
// rasteriser unless LP_NUM_THREADS says otherwise), and a run that opens a window is refused
// with a message when the limit is below what such a run is known to need. Main thread, at the
// start, before any other thread exists.
#pragma once

#include <cstdint>
#include <optional>

namespace zelvorine {

// The least address space a run with a window is let start with, once fitted: 576 MiB. Below
// about 560 MiB, Mesa's software driver (its LLVM) aborts or crashes at times while it starts;
// from here a run works or fails with a message (the encoder's reservations for larger sizes).
inline constexpr std::uint64_t kMinAddressSpaceBytes = std::uint64_t{576} << 20;

// The process's soft RLIMIT_AS in bytes, or nothing when it is unlimited.
std::optional<std::uint64_t> address_space_limit();

// Under a limit: caps the malloc arenas and, unless set already, LP_NUM_THREADS. Without one,
// nothing.
void fit_to_address_space(std::optional<std::uint64_t> limit);

// Throws FatalError naming the limit (in KiB, as ulimit -v gives it) and the least a run needs
// when `limit` is below kMinAddressSpaceBytes.
void check_address_space(std::optional<std::uint64_t> limit);

}  // namespace zelvorine
