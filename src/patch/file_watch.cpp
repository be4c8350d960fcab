/*
 * Counts what happens to one file by listening to its directory, and to its target's directory
 * when the path is a symbolic link. The constructor sets up the interests; each poll drains the
 * queued events, matches them to an interest by descriptor and name, and then repairs what
 * changed: a new link target, or a directory that went away. A descriptor of -1 marks an interest
 * as lost, set by drop_directory or a failed add and replaced by retry_lost.
 */
#include "patch/file_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.hpp"
#include "base/monotonic.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDirectoryMask = IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN |
                                         IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_DELETE_SELF | IN_MOVE_SELF;
// The events after which the file's content or presence may differ; opens and read-only closes are
// left out.
constexpr std::uint32_t kChangeMask =
    IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
constexpr std::int64_t kRetryNs = 500'000'000;

// A bare name such as a.json has an empty parent path, which means the current directory but can't
// be watched as it is.
fs::path directory_of(const fs::path& file) {
  const fs::path directory = file.parent_path();
  return directory.empty() ? fs::path(".") : directory;
}

}  // namespace

FileWatch::FileWatch(const fs::path& file) : file_(file) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw FatalError(std::string("inotify_init1 failed: ") + std::strerror(errno));
  const fs::path directory = directory_of(file);
  Interest own{directory, file.filename().string(), add_directory(directory), true};
  if (own.wd < 0) {
    // Kept before close, which may overwrite errno. The descriptor is closed by hand because the
    // destructor doesn't run when the constructor throws.
    const int error = errno;
    close(fd_);
    throw FatalError("Could not watch " + directory.string() +
                     ": inotify_add_watch failed: " + std::strerror(error));
  }
  interests_.push_back(own);
  follow_link_target();
}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

// inotify returns the same descriptor for a directory it already watches, so a link and its target
// side by side share one.
int FileWatch::add_directory(const fs::path& directory) const {
  return inotify_add_watch(fd_, directory.c_str(), kDirectoryMask | IN_ONLYDIR);
}

void FileWatch::drop_directory(int wd) {
  bool dropped = false;
  for (Interest& interest : interests_) {
    if (interest.wd == wd) {
      interest.wd = -1;
      dropped = true;
    }
  }
  if (dropped) inotify_rm_watch(fd_, wd);  // a moved directory would go on reporting
}

void FileWatch::follow_link_target() {
  // Forget the old target; its directory's watch goes when nothing else uses it.
  if (interests_.size() > 1) {
    const int old = interests_[1].wd;
    interests_.resize(1);
    // A descriptor shared with the path itself must stay, or the path would no longer be followed.
    if (old >= 0 && old != interests_[0].wd) inotify_rm_watch(fd_, old);
  }
  std::error_code error;
  if (!fs::is_symlink(file_, error)) return;
  const fs::path target = fs::canonical(file_, error);
  if (error) return;  // a dangling link: its own directory tells when it is mended
  const fs::path directory = directory_of(target);
  interests_.push_back(Interest{directory, target.filename().string(), add_directory(directory), false});
}

bool FileWatch::retry_lost(FileEvents& events) {
  const bool any_lost = std::any_of(interests_.begin(), interests_.end(),
                                    [](const Interest& i) { return i.wd < 0; });
  if (!any_lost) return false;
  const std::int64_t now = monotonic_ns();
  if (now - last_retry_ns_ < kRetryNs) return true;
  last_retry_ns_ = now;
  bool still_lost = false;
  for (Interest& interest : interests_) {
    if (interest.wd >= 0) continue;
    interest.wd = add_directory(interest.directory);
    if (interest.wd < 0) still_lost = true;
  }
  if (!still_lost) {
    ++events.changes;  // whatever is there now is new
    follow_link_target();
    // A folder replaced between two polls can be back before its loss was reported, and then no
    // notice is made.
    if (lost_reported_) notice_ = "watching " + file_.string() + " again";
    lost_reported_ = false;
  } else if (!lost_reported_) {
    notice_ = "no longer watching " + file_.string() +
              ": its folder was moved or removed; waiting for it to come back";
    lost_reported_ = true;
  }
  return still_lost;
}

FileEvents FileWatch::poll() {
  FileEvents events;
  bool link_changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: nothing more for now
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // len counts the name with its padding, so this lands on the next event. It is done first
      // because the branches below continue.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        ++events.changes;  // events were lost: read the document again to be sure
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        drop_directory(event->wd);
        ++events.changes;
        continue;
      }
      if (event->len == 0) continue;
      for (const Interest& interest : interests_) {
        if (interest.wd != event->wd || interest.name != event->name) continue;
        if (event->mask & IN_OPEN) ++events.opens;
        if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) ++events.closes;
        if (event->mask & kChangeMask) {
          ++events.changes;
          if (interest.is_link) link_changed = true;
        }
        break;  // the link and its target in one directory: each event counts once
      }
    }
  }
  // Waits until the queue is drained, since it resizes the list that the loop above walks.
  if (link_changed) follow_link_target();
  retry_lost(events);
  return events;
}

std::string FileWatch::notice() {
  std::string text;
  // The swap empties notice_, so each line is handed out once.
  text.swap(notice_);
  return text;
}

}  // namespace zelvorine
