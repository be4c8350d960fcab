/*
 * Opens a path, proves on the open descriptor that it is a regular file, then feeds its bytes to a
 * standard istream one slice at a time. Checking the descriptor instead of the path means the file
 * checked is the file read. A stream can only signal its end, so the buffer records the cause of
 * an early one, and readers must look at error() after the last byte.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <streambuf>

namespace zelvorine {
namespace {

constexpr std::size_t kSliceBytes = 64 * 1024;

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

std::string size_limit_text(std::size_t max_bytes) {
  return "it is larger than " + std::to_string(max_bytes >> 20) + " MiB";
}

// Opens `path` for reading without waiting (a FIFO opens at once instead of waiting for a
// writer) and refuses anything but a regular file; the descriptor is left blocking. Returns -1
// with errno set when the open itself fails.
int open_regular(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info = {};
  std::string refusal;
  if (fstat(fd, &info) != 0) {
    // The text is taken before close(), which may change errno.
    refusal = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    refusal = "it is " + kind_of(info.st_mode) + ", not a regular file";
  }
  if (!refusal.empty()) {
    close(fd);
    throw FileReadError(refusal);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

// Owns the descriptor and the single slice that the stream reads from; each refill overwrites the
// slice before it.
struct RegularFileStream::Buffer : std::streambuf {
  int fd = -1;
  std::size_t max_bytes = 0;
  std::size_t total = 0;
  const std::atomic<bool>* cancel = nullptr;
  std::string error;
  char slice[kSliceBytes];

  ~Buffer() override {
    if (fd >= 0) close(fd);
  }

  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // An error is final: later calls report the end again without touching the file.
    if (!error.empty()) return traits_type::eof();
    if (cancel != nullptr && cancel->load()) {
      error = "reading was stopped";
      return traits_type::eof();
    }
    ssize_t got = 0;
    // The stop signals' handlers are installed without SA_RESTART, so an interrupted read is
    // simply tried again.
    do {
      got = ::read(fd, slice, sizeof slice);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      error = std::strerror(errno);
      return traits_type::eof();
    }
    if (got == 0) return traits_type::eof();
    total += static_cast<std::size_t>(got);
    // Tested before the slice is handed out, so a slice that crosses the limit is dropped whole.
    // With a limit of 100000 bytes and full slices, the first 65536 bytes arrive and the second
    // slice ends the stream.
    if (total > max_bytes) {
      error = size_limit_text(max_bytes);
      return traits_type::eof();
    }
    setg(slice, slice, slice + got);
    return traits_type::to_int_type(*gptr());
  }
};

RegularFileStream::RegularFileStream(const std::filesystem::path& path, std::size_t max_bytes,
                                     const std::atomic<bool>* cancel)
    : buffer_(std::make_unique<Buffer>()) {
  const int fd = open_regular(path);
  if (fd < 0) throw FileReadError(std::strerror(errno));
  // From here the buffer closes the descriptor, also when a check below throws.
  buffer_->fd = fd;
  struct stat info = {};
  if (fstat(fd, &info) != 0) throw FileReadError(std::strerror(errno));
  // Refuses an oversized file before reading; underflow() still counts, since the file may grow
  // afterwards.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) throw FileReadError(size_limit_text(max_bytes));
  buffer_->max_bytes = max_bytes;
  buffer_->cancel = cancel;
  stream_ = std::make_unique<std::istream>(buffer_.get());
}

// Defined here because Buffer is incomplete in the header. The stream is destroyed before the
// buffer it points to.
RegularFileStream::~RegularFileStream() = default;

std::istream& RegularFileStream::stream() {
  return *stream_;
}

const std::string& RegularFileStream::error() const {
  return buffer_->error;
}

void check_regular_file(const std::filesystem::path& path) {
  const int fd = open_regular(path);
  if (fd >= 0) close(fd);
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              const std::atomic<bool>* cancel) {
  RegularFileStream file(path, max_bytes, cancel);
  std::string text((std::istreambuf_iterator<char>(file.stream())), std::istreambuf_iterator<char>());
  // A stream cut short looks like a finished one to the iterators, so the partial text is
  // discarded here.
  if (!file.error().empty()) throw FileReadError(file.error());
  return text;
}

}  // namespace zelvorine
