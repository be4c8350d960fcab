/*
 * Carries a muxer's bytes to a descriptor through FFmpeg's callback I/O. FdIo holds one writing
 * Channel, and attach() points the container at its context and at the open and close hooks. When
 * the muxer reopens its own output, the open hook builds a second Channel on the same descriptor
 * with a separate position, and the close hook deletes it. close() must follow the muxer's last
 * write, since it frees the writing context.
 */
#include "media/fd_io.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zelvorine {
namespace {

constexpr int kBufferBytes = 256 * 1024;

}  // namespace

// One view of the descriptor: its own position, and the AVIOContext over it.
struct FdIo::Channel {
  int fd = -1;
  bool positioned = false;  // a regular file: pread/pwrite at `position`
  bool seekable = false;    // seeks are possible at all
  // On a regular file this alone decides where the next transfer lands; the kernel's own offset is
  // not used, so two channels cannot move each other.
  std::int64_t position = 0;
  int error = 0;            // the first failure of a write, as an AVERROR code
  AVIOContext* context = nullptr;

  Channel(int descriptor, bool writing) : fd(descriptor) {
    struct stat info = {};
    // If fstat fails, both flags stay false and the descriptor is handled as a plain stream.
    if (fstat(fd, &info) == 0) {
      positioned = S_ISREG(info.st_mode);
      seekable = positioned || (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode) &&
                                lseek(fd, 0, SEEK_CUR) >= 0);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    // A null context is how a failed setup shows; attach() and open_for_muxer test for it.
    if (buffer == nullptr) return;
    context = avio_alloc_context(buffer, kBufferBytes, writing ? 1 : 0, this,
                                 writing ? nullptr : &Channel::read, writing ? &Channel::write : nullptr,
                                 seekable ? &Channel::seek : nullptr);
    if (context == nullptr) {
      av_free(buffer);
      return;
    }
    if (!seekable) context->seekable = 0;
  }

  ~Channel() {
    if (context == nullptr) return;
    // FFmpeg may have replaced the buffer given at creation, so the one the context holds now is
    // freed, and separately, because freeing the context leaves it allocated.
    av_freep(&context->buffer);
    avio_context_free(&context);
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Channel*>(opaque);
    for (;;) {
      const ssize_t got = self->positioned ? pread(self->fd, buffer, static_cast<size_t>(size),
                                                   static_cast<off_t>(self->position))
                                           : ::read(self->fd, buffer, static_cast<size_t>(size));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return AVERROR(errno);
      if (got == 0) return AVERROR_EOF;
      self->position += got;
      return static_cast<int>(got);
    }
  }

  static int write(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<Channel*>(opaque);
    int done = 0;
    // Short writes are continued: if 600 of 1000 bytes are taken, the next call offers 400 from
    // buffer + 600.
    while (done < size) {
      const auto rest = static_cast<size_t>(size - done);
      const ssize_t put = self->positioned
                              ? pwrite(self->fd, buffer + done, rest, static_cast<off_t>(self->position))
                              : ::write(self->fd, buffer + done, rest);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A write that takes nothing sets no errno, so it is reported as EIO instead of looping
        // forever.
        const int error = put < 0 ? AVERROR(errno) : AVERROR(EIO);
        if (self->error == 0) self->error = error;
        return error;
      }
      done += static_cast<int>(put);
      self->position += put;
    }
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Channel*>(opaque);
    // A size query moves nothing; only a regular file has a size to report.
    if (whence & AVSEEK_SIZE) {
      struct stat info = {};
      if (fstat(self->fd, &info) != 0) return AVERROR(errno);
      return self->positioned ? static_cast<std::int64_t>(info.st_size) : AVERROR(ENOSYS);
    }
    whence &= ~AVSEEK_FORCE;
    if (!self->positioned) {
      const off_t at = lseek(self->fd, static_cast<off_t>(offset), whence);
      if (at < 0) return AVERROR(errno);
      self->position = at;
      return at;
    }
    // No system call moves a regular file's offset: at position 1000, SEEK_CUR with -200 gives
    // 800. A negative target is refused before the position changes.
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = self->position;
    } else if (whence == SEEK_END) {
      struct stat info = {};
      if (fstat(self->fd, &info) != 0) return AVERROR(errno);
      base = info.st_size;
    } else if (whence != SEEK_SET) {
      return AVERROR(EINVAL);
    }
    if (base + offset < 0) return AVERROR(EINVAL);
    self->position = base + offset;
    return self->position;
  }
};

namespace {

// The muxer reopens its own output for reading (the second pass of an index moved to the front);
// any other name is refused, so no protocol ever opens anything.
int open_for_muxer(AVFormatContext* container, AVIOContext** pb, const char* url, int flags,
                   AVDictionary** /*options*/) {
  auto* writer = static_cast<FdIo::Channel*>(container->pb ? container->pb->opaque : nullptr);
  if (writer == nullptr || url == nullptr || container->url == nullptr ||
      std::strcmp(url, container->url) != 0 || (flags & AVIO_FLAG_WRITE)) {
    return AVERROR(EPERM);
  }
  // The reader starts at offset 0 whatever the writer's position; close_for_muxer finds it again
  // through the context's opaque pointer and deletes it.
  auto* reader = new FdIo::Channel(writer->fd, false);
  if (reader->context == nullptr) {
    delete reader;
    return AVERROR(ENOMEM);
  }
  *pb = reader->context;
  return 0;
}

int close_for_muxer(AVFormatContext* container, AVIOContext* pb) {
  if (pb == nullptr) return 0;
  if (container->pb == pb) return 0;  // the output itself is closed by FdIo::close
  delete static_cast<FdIo::Channel*>(pb->opaque);
  return 0;
}

}  // namespace

FdIo::FdIo(int fd) : channel_(std::make_unique<Channel>(fd, true)) {}

// The container, if it still exists, must not use the context any more; it is destroyed first
// (video_export declares it after this object).
FdIo::~FdIo() = default;

bool FdIo::attach(AVFormatContext* container) {
  if (channel_->context == nullptr) return false;
  container_ = container;
  container->pb = channel_->context;
  // This flag makes AvDeleter leave pb alone when it frees the container, as the context belongs
  // to the Channel.
  container->flags |= AVFMT_FLAG_CUSTOM_IO;
  container->io_open = open_for_muxer;
  container->io_close2 = close_for_muxer;
  return true;
}

int FdIo::close() {
  if (!channel_ || channel_->context == nullptr) return AVERROR(ENOMEM);
  // Flushing comes before the error is read, because the last buffered bytes may be the ones that
  // fail.
  avio_flush(channel_->context);
  const int error = channel_->error != 0 ? channel_->error : channel_->context->error;
  // Detached before the reset below, so the container keeps no pointer to a freed context.
  if (container_ != nullptr && container_->pb == channel_->context) container_->pb = nullptr;
  container_ = nullptr;
  channel_.reset();
  return error < 0 ? error : 0;
}

}  // namespace zelvorine
