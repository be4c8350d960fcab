/*
 * Finds the directory holding the program's assets. find_data_dir gathers the environment override
 * and the executable's path, data_dir_candidates turns them into an ordered list without touching
 * the disk, and the first entry that is a directory wins.
 */
#include "app/data_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "base/errors.hpp"

#ifndef ZELVORINE_DATA_DIR_RELATIVE
// Used only when the build does not define its own path.
#define ZELVORINE_DATA_DIR_RELATIVE "../share/zelvorine/assets"
#endif

namespace zelvorine {

namespace fs = std::filesystem;

fs::path installed_data_dir_relative() {
  return ZELVORINE_DATA_DIR_RELATIVE;
}

std::vector<fs::path> data_dir_candidates(const fs::path& exe_path,
                                          const fs::path& installed_relative,
                                          const std::string& override_dir) {
  if (!override_dir.empty()) return {fs::path(override_dir)};
  const fs::path dir = exe_path.parent_path();
  // For /usr/bin/prog and the default path: /usr/bin/assets, then /usr/share/zelvorine/assets.
  return {dir / "assets", (dir / installed_relative).lexically_normal()};
}

fs::path find_data_dir() {
  std::error_code error;
  const char* override_dir = std::getenv(kDataDirVariable);
  fs::path exe;
  // An empty variable counts as unset.
  if (override_dir == nullptr || *override_dir == '\0') {
    exe = fs::read_symlink("/proc/self/exe", error);
    if (error) {
      throw FatalError("Could not locate the program through /proc/self/exe: " + error.message());
    }
  }
  const auto candidates = data_dir_candidates(exe, installed_data_dir_relative(),
                                              override_dir != nullptr ? override_dir : "");
  for (const auto& candidate : candidates) {
    // With an error code, a missing path yields false and the search goes on.
    if (fs::is_directory(candidate, error)) return candidate;
  }
  // Only an override produces a single candidate.
  if (candidates.size() == 1) {
    throw FatalError(std::string("Could not find the data directory: ") + kDataDirVariable +
                     " names " + candidates[0].string() + ", which is not a directory.");
  }
  throw FatalError("Could not find the data directory: neither " + candidates[0].string() +
                   " nor " + candidates[1].string() + " exists.");
}

}  // namespace zelvorine
