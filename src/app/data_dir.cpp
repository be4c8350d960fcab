#include "app/data_dir.hpp"

#include <system_error>

#include "base/errors.hpp"

namespace zelvorine {

namespace fs = std::filesystem;

std::vector<fs::path> data_dir_candidates(const fs::path& exe_path) {
  const fs::path dir = exe_path.parent_path();
  return {dir / "assets", dir.parent_path() / "share" / "zelvorine" / "assets"};
}

fs::path find_data_dir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    throw FatalError("Could not locate the program through /proc/self/exe: " + error.message());
  }
  const auto candidates = data_dir_candidates(exe);
  for (const auto& candidate : candidates) {
    if (fs::is_directory(candidate, error)) return candidate;
  }
  throw FatalError("Could not find the data directory: neither " + candidates[0].string() +
                   " nor " + candidates[1].string() + " exists.");
}

}  // namespace zelvorine
