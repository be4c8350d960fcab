#include "media/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/errors.hpp"
#include "base/signals.hpp"
#include "base/temp_name.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

// Opens a device, a pipe or a socket for writing. A FIFO without a reader is waited for, in
// steps that let a signal end the wait. Returns the descriptor, or -1 with errno set.
int open_in_place(const std::string& path) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO && errno != EINTR) return -1;
    throw_if_stopped();
    usleep(50'000);
  }
}

}  // namespace

OutputFile::OutputFile(const std::string& target) : target_(target), final_path_(target) {
  struct stat info = {};
  if (stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) fail("", EISDIR);
    if (!S_ISREG(info.st_mode)) {
      in_place_ = true;
      write_path_ = target;
      fd_ = open_in_place(target);
      if (fd_ < 0) fail("open", errno);
      return;
    }
    if (access(target.c_str(), W_OK) != 0) fail("", errno);
    std::error_code error;
    const fs::path resolved = fs::canonical(target, error);
    if (!error) final_path_ = resolved.string();
  }
  const TemporaryFile temporary = create_temporary_file(final_path_);
  if (temporary.fd < 0) fail("creating a temporary file beside it", temporary.error);
  fd_ = temporary.fd;
  write_path_ = temporary.path;
  remove_on_abrupt_end(write_path_.c_str());
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (in_place_ || committed_) return;
  keep_on_abrupt_end();
  unlink(write_path_.c_str());
}

void OutputFile::commit() {
  if (in_place_ || committed_) return;
  if (fsync(fd_) != 0) fail("fsync", errno);
  struct stat replaced = {};
  if (stat(final_path_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    if (fchmod(fd_, replaced.st_mode & 07777) != 0) fail("chmod", errno);
  }
  const int closed = close(fd_);
  fd_ = -1;
  if (closed != 0) fail("close", errno);
  if (rename(write_path_.c_str(), final_path_.c_str()) != 0) fail("rename", errno);
  committed_ = true;
  keep_on_abrupt_end();
  // The rename itself is durable once the directory is; a file system that cannot sync a
  // directory has nothing more to offer, so this one is not checked.
  const fs::path directory = fs::path(final_path_).parent_path();
  const int directory_fd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    fsync(directory_fd);
    close(directory_fd);
  }
}

void OutputFile::fail(const std::string& call, int error) const {
  const std::string during = call.empty() ? "" : call + " failed: ";
  throw FatalError("Could not write the video `" + target_ + "`: " + during + std::strerror(error));
}

}  // namespace zelvorine
