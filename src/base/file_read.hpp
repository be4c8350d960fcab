// file_read.hpp: reading a data file that could be anything at its path.
//
// The path may name a FIFO (an open would wait for a writer), a device (/dev/zero reads
// forever), a directory, or a file far too large. The file is opened without waiting, checked
// to be a regular file before any byte is read, and read in slices up to a byte limit; a flag
// set from another thread stops the reading between two slices. A symbolic link is followed.
// Any thread; one object per reader. Failures throw FileReadError whose text is the cause alone
// ("it is a named pipe, not a regular file"), for the caller to put after the file's name.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>

namespace zelvorine {

struct FileReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest data file the program reads (the patch document): 512 MiB.
inline constexpr std::size_t kMaxDataFileBytes = std::size_t{512} << 20;

// An open regular file as a stream of at most `max_bytes` bytes. The stream ends early when the
// file grows past the limit, a read fails or `cancel` is set; error() then says why.
class RegularFileStream {
 public:
  RegularFileStream(const std::filesystem::path& path, std::size_t max_bytes,
                    const std::atomic<bool>* cancel = nullptr);
  ~RegularFileStream();
  RegularFileStream(const RegularFileStream&) = delete;
  RegularFileStream& operator=(const RegularFileStream&) = delete;

  std::istream& stream();
  // Why the stream ended before the end of the file; empty when it reached the end.
  const std::string& error() const;

 private:
  struct Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::istream> stream_;
};

// Throws FileReadError (the cause alone, as above) when `path`, links followed, names anything
// but a regular file. It is opened without waiting and nothing is read; a path that cannot be
// opened at all passes, for the caller's own open to report in its words. For files that a
// library opens by name.
void check_regular_file(const std::filesystem::path& path);

// The whole file as text, through a RegularFileStream; throws FileReadError.
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace zelvorine
