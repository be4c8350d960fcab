// data_dir.hpp: where the data files live.
//
// The data directory `assets` is, in this order: the directory named by the environment variable
// ZELVORINE_DATA_DIR when it is set and not empty (and then nothing else); `assets` beside the
// executable (resolved through /proc/self/exe; the build tree); the installed location, which the
// build configures relative to the installed executable (../share/zelvorine/assets by default).
// Pure path logic plus one readlink and one getenv; main thread. Fails with FatalError naming
// every place looked at when none of them holds a directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvorine {

// The three data files, each opened by joining the data directory and its name.
inline constexpr const char* kPatchFile = "cables.json";
inline constexpr const char* kLogoFile = "plomvareth.svg";
inline constexpr const char* kMusicFile = "zelvorine.ogg";

// The environment variable that names the data directory, overriding every other place.
inline constexpr const char* kDataDirVariable = "ZELVORINE_DATA_DIR";

// The installed data directory relative to the installed executable's directory, as configured
// at build time.
std::filesystem::path installed_data_dir_relative();

// The candidates for the data directory, in the order tried: `override_dir` alone when it is not
// empty; else `assets` beside exe_path, then exe_path's directory joined with installed_relative
// (normalised).
std::vector<std::filesystem::path> data_dir_candidates(
    const std::filesystem::path& exe_path, const std::filesystem::path& installed_relative,
    const std::string& override_dir = {});

// The data directory of the running executable.
std::filesystem::path find_data_dir();

}  // namespace zelvorine
