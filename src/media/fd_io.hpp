// fd_io.hpp: FFmpeg's byte I/O on a descriptor the program opened itself.
//
// A muxer given a file name would open it through FFmpeg's protocols, which read a name with a
// colon as a URL and follow links; the output file is opened by media/output_file instead, and
// this hands its descriptor to the muxer as a custom AVIOContext. A regular file is written and
// read at explicit offsets (pwrite, pread), so that the second pass of an MP4 index moved to the
// front can read the file back through a context of its own while the first goes on writing; a
// device is written and seeked as it allows; a pipe or socket is written as a stream that cannot
// seek. Owns the AVIOContext objects (never the descriptor); created and used on the thread that
// drives the muxer; errors come back to FFmpeg as AVERROR codes, and close() returns one.
#pragma once

#include <memory>

struct AVFormatContext;
struct AVIOContext;

namespace zelvorine {

class FdIo {
 public:
  explicit FdIo(int fd);
  ~FdIo();
  FdIo(const FdIo&) = delete;
  FdIo& operator=(const FdIo&) = delete;

  // Makes the context the container's output, and lets the muxer reopen the container's own
  // URL for reading (and only that) through the same descriptor. False when out of memory.
  bool attach(AVFormatContext* container);

  // Flushes the buffered bytes and frees the context; 0 or the first error of any write.
  int close();

  struct Channel;  // one view of the descriptor (the writer, or a reader of the second pass)

 private:
  std::unique_ptr<Channel> channel_;  // the descriptor, its position and the context
  AVFormatContext* container_ = nullptr;
};

}  // namespace zelvorine
