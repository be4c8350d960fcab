/*
 * Reads the process's address-space limit and current use, and decides from them whether a run may
 * start and whether it may map more. The limit is fetched once as an optional and handed to the
 * other functions, where an empty value means unlimited and lets everything pass. Fitting has to
 * come before the driver starts its threads, because it works through malloc settings and the
 * environment.
 */
#include "base/address_space.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <cstdlib>
#include <string>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

// Arenas beyond the main one: enough that threads rarely wait on each other's allocations.
constexpr int kArenasUnderALimit = 2;
// Mesa's software rasteriser threads under a limit (it starts one per core otherwise).
constexpr const char* kDriverThreadsUnderALimit = "4";

}  // namespace

std::optional<std::uint64_t> address_space_limit() {
  struct rlimit limit = {};
  // A failed query counts as no limit, so the run goes ahead unfitted.
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void fit_to_address_space(std::optional<std::uint64_t> limit) {
  if (!limit) return;
  mallopt(M_ARENA_MAX, kArenasUnderALimit);
  setenv("LP_NUM_THREADS", kDriverThreadsUnderALimit, 0);
}

std::optional<std::uint64_t> address_space_used() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first field of statm is the total mapped size, counted in pages.
  if (!(statm >> pages)) return std::nullopt;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return std::nullopt;
  return pages * static_cast<std::uint64_t>(page_size);
}

bool address_space_room(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> used,
                        std::uint64_t room) {
  if (!limit) return true;
  // Testing this first keeps the unsigned subtraction below from wrapping. With a limit of 1024
  // MiB and 900 MiB used, 124 MiB remain, so a request for 192 MiB is refused.
  if (!used || *used > *limit) return false;
  return *limit - *used >= room;
}

void check_address_space(std::optional<std::uint64_t> limit) {
  if (!limit || *limit >= kMinAddressSpaceBytes) return;
  throw FatalError("The address-space limit (ulimit -v) of " + std::to_string(*limit >> 10) +
                   " KiB is too small: a run needs at least " +
                   std::to_string(kMinAddressSpaceBytes >> 10) +
                   " KiB for the OpenGL driver, the encoder and their threads.");
}

}  // namespace zelvorine
