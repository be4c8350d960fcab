#include "media/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/errors.hpp"
#include "base/signals.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

// fsync on a descriptor opened for reading flushes the file's (or the directory's) data all the
// same. Returns 0 or the errno.
int sync_path(const std::string& path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  const int synced = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return synced;
}

}  // namespace

std::string partial_path_for(const std::string& target) {
  const fs::path path(target);
  std::string name(1, '.');
  name += path.filename().string();
  name += ".partial";
  return (path.parent_path() / name).string();
}

OutputFile::OutputFile(const std::string& target) : target_(target), final_path_(target) {
  struct stat info = {};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) fail("", EISDIR);
    if (!S_ISREG(info.st_mode)) {
      in_place_ = true;
      write_path_ = target;
      return;
    }
    if (access(target.c_str(), W_OK) != 0) fail("", errno);
    std::error_code error;
    const fs::path resolved = fs::canonical(target, error);
    if (!error) final_path_ = resolved.string();
  }
  write_path_ = partial_path_for(final_path_);
  remove_on_abrupt_end(write_path_.c_str());
}

OutputFile::~OutputFile() {
  if (in_place_ || committed_) return;
  keep_on_abrupt_end();
  unlink(write_path_.c_str());
}

void OutputFile::commit() {
  if (in_place_ || committed_) return;
  if (const int error = sync_path(write_path_, 0)) fail("fsync", error);
  struct stat replaced = {};
  if (stat(final_path_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    if (chmod(write_path_.c_str(), replaced.st_mode & 07777) != 0) fail("chmod", errno);
  }
  if (rename(write_path_.c_str(), final_path_.c_str()) != 0) fail("rename", errno);
  committed_ = true;
  keep_on_abrupt_end();
  // The rename itself is durable once the directory is; a file system that cannot sync a
  // directory has nothing more to offer, so this one is not checked.
  const fs::path directory = fs::path(final_path_).parent_path();
  sync_path(directory.empty() ? "." : directory.string(), O_DIRECTORY);
}

void OutputFile::fail(const std::string& call, int error) const {
  const std::string during = call.empty() ? "" : call + " failed: ";
  throw FatalError("Could not write the video `" + target_ + "`: " + during + std::strerror(error));
}

}  // namespace zelvorine
