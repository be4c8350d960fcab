// output_file.hpp: where the video's bytes go, and how the finished file reaches its name.
//
// A target that is a regular file, or does not exist yet, is never written directly: the bytes
// go to a temporary file `.NAME.partial-XXXXXXXX` beside it (base/temp_name: same directory,
// created exclusively, never through a link, with a random part), and commit() makes that file
// durable (fsync) and renames it onto the target in one step. Until then a file already at the
// target stays as it was, whatever happens; an OutputFile destroyed without commit() (a fatal
// error, --print-shader) removes the temporary file, and so does a signal that ends the process
// at once (base/signals). A SIGKILL can leave only the temporary file. A target that is a device,
// a pipe or a socket (/dev/null, /dev/full, a FIFO) is written in place; a FIFO without a reader
// is waited for, and a signal (throw_if_stopped) ends the wait. A symbolic link is followed: the
// file it names is the one replaced, or, when it names a file not there yet, the one created
// (through a temporary file beside it); the link stays. A link loop is refused. The file is opened here, by descriptor, so that no library
// reads its name as anything but a file (a colon in it is no protocol). Main thread. Checks and
// failures throw FatalError "Could not write the video `TARGET`: ...".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelvorine {

// A file the run reads, which its export must never replace.
struct RunInput {
  std::string what;            // "the music", for the message
  std::filesystem::path path;  // where the run reads it
};

// Throws FatalError "Could not write the video `TARGET`: it is the music `PATH`, which this run
// reads." when the target, links followed, is one of `inputs`: the same file (device and inode,
// so a hard link counts) or the same path once resolved. Reads only the file system's metadata.
void refuse_input_as_target(const std::string& target, const std::vector<RunInput>& inputs);

// The path a chain of symbolic links starting at `target` ends at: `target` itself when it is
// no link, else the name the last link gives (resolved against that link's directory), which
// may not exist. `error` is set to the errno of a failed lstat or readlink, or to ELOOP after
// 40 links; the path reached so far is returned then.
std::string final_link_target(const std::string& target, int& error);

class OutputFile {
 public:
  // Checks the target and opens where the bytes go: a directory, or an existing file that may
  // not be written, is refused.
  explicit OutputFile(const std::string& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path of the file being written: the temporary file, or the target when written in place.
  const std::string& write_path() const { return write_path_; }
  // The open descriptor of that file (read and write for a temporary file); owned here.
  int fd() const { return fd_; }
  // True for a device, a pipe or a socket, written directly.
  bool in_place() const { return in_place_; }

  // Once everything is written to fd(): flushes it to the disk, gives it the permissions of the
  // file it replaces, closes it, renames it onto the target and flushes the directory.
  void commit();

 private:
  // Throws the FatalError for `error` (an errno), after the failed call if one is named.
  [[noreturn]] void fail(const std::string& call, int error) const;

  std::string target_;      // the path as the user gave it, for messages
  std::string final_path_;  // the target with symbolic links followed: what the rename replaces
  std::string write_path_;  // where the bytes go
  int fd_ = -1;             // the descriptor of write_path_
  bool in_place_ = false;   // the target is written directly
  bool committed_ = false;  // the temporary file has become the target
};

}  // namespace zelvorine
