// file_watch.hpp: what happens to one file on disk, through inotify.
//
// Owns an inotify descriptor watching the file's directory (so that a file replaced by a rename,
// or removed and written anew, is still followed), from construction to destruction. Main
// thread; poll() never blocks. Construction throws FatalError naming the directory.
#pragma once

#include <filesystem>
#include <string>

#include "patch/reload_gate.hpp"

namespace zelvorine {

class FileWatch {
 public:
  explicit FileWatch(const std::filesystem::path& file);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // The events on the file since the last call.
  FileEvents poll();

 private:
  int fd_ = -1;       // the inotify descriptor
  std::string name_;  // the file's name in its directory
};

}  // namespace zelvorine
