// data_dir.hpp: where the data files live.
//
// The data directory `assets` is looked for beside the executable (resolved through
// /proc/self/exe), then at the installed location <prefix>/share/zelvorine/assets next to
// <prefix>/bin. Pure path logic plus one readlink; main thread. Fails with FatalError when
// neither place holds a directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvorine {

// The three data files, each opened by joining the data directory and its name.
inline constexpr const char* kPatchFile = "cables.json";
inline constexpr const char* kLogoFile = "plomvareth.svg";
inline constexpr const char* kMusicFile = "zelvorine.ogg";

// The candidates for the data directory of an executable at exe_path, in the order tried.
std::vector<std::filesystem::path> data_dir_candidates(const std::filesystem::path& exe_path);

// The data directory of the running executable.
std::filesystem::path find_data_dir();

}  // namespace zelvorine
