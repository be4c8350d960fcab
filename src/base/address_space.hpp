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

// The least address space a run with a window is let start with, once fitted: 768 MiB. Below
// about 560 MiB, Mesa's software driver (its LLVM) aborts or crashes at times while it starts;
// the shipped demo's shader, built and drawn by that driver beside the encoder, crashed it at
// times up to about 650 MiB (an export at 320x180: 2 runs of 3 at 650000 KiB, none of 8 from
// 680000 KiB). From here a run works or fails with a message (the encoder's reservations for
// larger sizes).
inline constexpr std::uint64_t kMinAddressSpaceBytes = std::uint64_t{768} << 20;

// The process's soft RLIMIT_AS in bytes, or nothing when it is unlimited.
std::optional<std::uint64_t> address_space_limit();

// Under a limit: caps the malloc arenas and, unless set already, LP_NUM_THREADS. Without one,
// nothing.
void fit_to_address_space(std::optional<std::uint64_t> limit);

// What a specialised program of the demo's shader adds to the address space once built and drawn
// with on Mesa's software driver (about 18 MiB), with the compiler's passing needs on top: a
// variant is built only while the limit leaves this much beyond what the process has mapped.
inline constexpr std::uint64_t kVariantRoomBytes = std::uint64_t{192} << 20;

// The address space the process has mapped now (/proc/self/statm), or nothing where that cannot
// be read.
std::optional<std::uint64_t> address_space_used();

// True when a run may map `room` bytes more: no limit, or one that leaves that much beyond `used`
// (an unknown use under a limit leaves no room).
bool address_space_room(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> used,
                        std::uint64_t room);

// Throws FatalError naming the limit (in KiB, as ulimit -v gives it) and the least a run needs
// when `limit` is below kMinAddressSpaceBytes.
void check_address_space(std::optional<std::uint64_t> limit);

}  // namespace zelvorine
