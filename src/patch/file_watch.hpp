// file_watch.hpp: what happens to one file on disk, through inotify.
//
// Owns an inotify descriptor watching the file's directory (so that a file replaced by a rename,
// or removed and written anew, is still followed), from construction to destruction. When the
// path is a symbolic link, the directory of the file it names is watched too, so that edits made
// where the link points count (the link itself being replaced is followed as well). A watched
// directory that is moved away or removed (the assets folder replaced) is watched again at its
// path as soon as something is there, and the first poll after that counts as a change; while
// nothing is there the watch says so once (notice()). Main thread; poll() never blocks.
// Construction throws FatalError naming the directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

  // A line for the user when the watch was lost or taken up again since the last call, or empty.
  std::string notice();

 private:
  // One file the watch follows: a name in a watched directory.
  struct Interest {
    std::filesystem::path directory;  // as a path, to watch it again when it is replaced
    std::string name;                 // the file's name in it
    int wd = -1;                      // the directory's watch, -1 while it is gone
    bool is_link = false;             // the path as given (a link or the file itself)
  };

  int add_directory(const std::filesystem::path& directory) const;
  void drop_directory(int wd);        // the directory went away: its interests wait for it
  void follow_link_target();          // (re)reads where the link points
  bool retry_lost(FileEvents& events);

  int fd_ = -1;                       // the inotify descriptor
  std::filesystem::path file_;        // the path as given
  std::vector<Interest> interests_;   // the path itself first, then the link's target
  std::int64_t last_retry_ns_ = 0;    // when lost directories were last looked for
  bool lost_reported_ = false;        // the user has been told the watch is lost
  std::string notice_;                // waiting for notice()
};

}  // namespace zelvorine
