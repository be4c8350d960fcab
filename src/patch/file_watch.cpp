#include "patch/file_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.hpp"

namespace zelvorine {

FileWatch::FileWatch(const std::filesystem::path& file) : name_(file.filename().string()) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw FatalError(std::string("inotify_init1 failed: ") + std::strerror(errno));
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  const std::uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN | IN_CREATE |
                             IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
  if (inotify_add_watch(fd_, directory.c_str(), mask) < 0) {
    const int error = errno;
    close(fd_);
    throw FatalError("Could not watch " + directory.string() +
                     ": inotify_add_watch failed: " + std::strerror(error));
  }
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

FileEvents FileWatch::poll() {
  FileEvents events;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        ++events.changes;  // events were lost: read the document again to be sure
        continue;
      }
      if (event->len == 0 || name_ != event->name) continue;
      if (event->mask & IN_OPEN) ++events.opens;
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++events.closes;
      if (event->mask &
          (IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) {
        ++events.changes;
      }
    }
  }
  return events;
}

}  // namespace zelvorine
