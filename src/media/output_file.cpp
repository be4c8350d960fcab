#include "media/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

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

// The text of the symbolic link at `path`, or nothing with errno set.
std::optional<std::string> read_link(const std::string& path, std::size_t size_hint) {
  std::string text(std::max<std::size_t>(size_hint, 64) + 1, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);  // the link grew meanwhile
  }
}

}  // namespace

std::string final_link_target(const std::string& target, int& error) {
  std::string path = target;
  error = 0;
  // As many links as the kernel follows in one path before it reports a loop.
  for (int hop = 0; hop <= 40; ++hop) {
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;  // the name the chain ends at, not there yet
      error = errno;
      return path;
    }
    if (!S_ISLNK(info.st_mode)) return path;
    const std::optional<std::string> text = read_link(path, static_cast<std::size_t>(info.st_size));
    if (!text) {
      error = errno;
      return path;
    }
    const fs::path next(*text);
    path = next.is_absolute() ? next.string() : (fs::path(path).parent_path() / next).string();
  }
  error = ELOOP;
  return path;
}

void refuse_input_as_target(const std::string& target, const std::vector<RunInput>& inputs) {
  struct stat target_info = {};
  const bool target_exists = stat(target.c_str(), &target_info) == 0;
  int error = 0;
  std::error_code ignored;
  const fs::path resolved = fs::weakly_canonical(final_link_target(target, error), ignored);
  for (const RunInput& input : inputs) {
    struct stat input_info = {};
    const bool same_file = target_exists && stat(input.path.c_str(), &input_info) == 0 &&
                           input_info.st_dev == target_info.st_dev &&
                           input_info.st_ino == target_info.st_ino;
    const bool same_path = !resolved.empty() && fs::weakly_canonical(input.path, ignored) == resolved;
    if (same_file || same_path) {
      throw FatalError("Could not write the video `" + target + "`: it is " + input.what + " `" +
                       input.path.string() + "`, which this run reads.");
    }
  }
}

OutputFile::OutputFile(const std::string& target) : target_(target), final_path_(target) {
  struct stat info = {};
  const bool exists = stat(target.c_str(), &info) == 0;
  // A link loop is no place for a file; it stays as it is.
  if (!exists && errno == ELOOP) fail("", ELOOP);
  if (!exists && errno == ENOENT) {
    // Not there yet, or a link (or a chain of them) naming a file that is not there yet: that
    // file is created, through the same temporary file beside it, and the link stays.
    int error = 0;
    final_path_ = final_link_target(target, error);
    if (error != 0) fail("following the link", error);
  }
  if (exists) {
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
  if (temporary.fd < 0) {
    fail(final_path_ == target ? std::string("creating a temporary file beside it")
                               : "creating a temporary file beside `" + final_path_ +
                                     "`, where the link leads,",
         temporary.error);
  }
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
