/*
 * Starts an X server as a child process, learns its display number through a pipe and stops it
 * again. The constructor prepares arguments, pipe and log, forks, and then polls the pipe until a
 * full line, a failure, a timeout or a stop request ends the wait. DISPLAY is set after a complete
 * number has arrived. pid_ carries ownership: while it is positive there is a child to stop and
 * reap, and the constructor resets it to -1 once that is done.
 */
#include "display/private_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "base/signals.hpp"

namespace zelvorine {
namespace {

constexpr int kReportTimeoutMs = 30000;  // how long the server may take to report its display
constexpr int kStopTimeoutMs = 5000;     // how long it may take to end on SIGTERM

[[noreturn]] void fail(const std::filesystem::path& xvfb, const std::string& cause) {
  throw FatalError("Could not start a private virtual display with `" + xvfb.string() +
                   "`: " + cause);
}

// Reads errno, so it must run before any clean-up call that could change it.
std::string errno_text(const char* call) {
  return std::string(call) + " failed: " + std::strerror(errno);
}

// What the server wrote before it ended, for the message: its last non-empty line.
std::string last_line(int fd) {
  if (fd < 0) return "";
  std::string text(4096, '\0');
  // At most the last 4096 bytes are read: a 10000-byte log is read from offset 5904.
  const off_t size = lseek(fd, 0, SEEK_END);
  const off_t from = size > 4096 ? size - 4096 : 0;
  const ssize_t got = pread(fd, text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Ends the server's process group and reaps the server, waiting at most `timeout_ms`, then
// kills it.
void stop_server(pid_t pid, int timeout_ms) {
  // The negative pid addresses the whole process group, which the child leads after its setsid.
  kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    // waitpid gives 0 while the server still runs; an error other than EINTR means there is no
    // child left to wait for.
    if (done == pid || (done < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

DisplayEnvironment display_environment() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return DisplayEnvironment{display ? display : "", wayland ? wayland : ""};
}

std::optional<std::filesystem::path> find_on_path(const std::string& program,
                                                  const std::string& search_path) {
  if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search_path.find(':', start);
    // On the last entry end is npos and the huge count is clamped to the rest. "/usr/bin:" yields
    // "/usr/bin" and then an empty entry, searched as ".".
    const std::string dir = search_path.substr(start, end - start);
    const std::filesystem::path candidate = (dir.empty() ? "." : dir) + "/" + program;
    std::error_code error;
    // A directory can pass the X_OK test as well, hence the check for a regular file.
    if (std::filesystem::is_regular_file(candidate, error) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

PrivateDisplay::PrivateDisplay(const std::filesystem::path& xvfb, const OutputSize& screen) {
  // Everything the child needs is made before fork: between fork and exec it may only make
  // async-signal-safe calls (other threads of ours may hold locks).
  const std::string screen_text = std::to_string(screen.requested_width) + "x" +
                                  std::to_string(screen.requested_height) + "x24";
  std::vector<std::string> args{xvfb.string(), "-displayfd", "3",      "-nolisten",
                                "tcp",         "-screen",    "0",      screen_text};
  // These pointers lead into the strings of args, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) fail(xvfb, errno_text("pipe2"));
  // The server's own messages go to a file without a name, read only if it fails to start.
  const char* tmp = std::getenv("TMPDIR");
  // Some file systems lack O_TMPFILE, so /tmp is tried next; with no log at all the server is
  // still started and its output goes to /dev/null.
  int log = open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (log < 0) log = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    const std::string cause = errno_text("open /dev/null");
    close(report[0]);
    close(report[1]);
    if (log >= 0) close(log);
    fail(xvfb, cause);
  }
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    // The child: a session of its own, the end of the player ends it, the report pipe on fd 3.
    setsid();
    // The kernel sends this when the thread that forked ends, so that thread must outlive the need
    // for the server. A parent that died before this call triggers nothing, which the getppid
    // comparison catches.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);  // the player has ended already
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // exec keeps ignored signals ignored and keeps the signal mask, so both are reset here; a
    // blocked SIGTERM would leave stop_server waiting for its full timeout.
    for (const int signal_number : {SIGPIPE, SIGXFSZ}) sigaction(signal_number, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = log >= 0 ? log : null;
    if (dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    // dup2 of 3 onto itself does nothing and would leave close-on-exec set, so execv would close
    // the pipe.
    if (report[1] == 3) {
      if (fcntl(3, F_SETFD, 0) < 0) _exit(127);
    } else if (dup2(report[1], 3) < 0) {
      _exit(127);
    }
    close_range(4, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const int fork_error = errno;
  // With this copy open, read would never see the end of the pipe after the server died.
  close(report[1]);
  close(null);
  if (pid < 0) {
    close(report[0]);
    if (log >= 0) close(log);
    errno = fork_error;
    fail(xvfb, errno_text("fork"));
  }
  pid_ = pid;

  // The display number, as "N\n" on the pipe; the pipe ends without one if the server does.
  std::string number;
  std::string failure;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportTimeoutMs);
  while (failure.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      failure = "it did not report a display within " + std::to_string(kReportTimeoutMs / 1000) +
                " s";
      break;
    }
    pollfd wait{report[0], POLLIN, 0};
    // Waiting in slices of at most 100 ms lets a stop request be noticed even when no signal
    // interrupts poll.
    const int ready = poll(&wait, 1, static_cast<int>(std::min<long>(left, 100)));
    if (ready < 0 && errno != EINTR) failure = errno_text("poll");
    if (ready <= 0) {
      if (stop_requested()) break;
      continue;
    }
    char buffer[32];
    const ssize_t got = read(report[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = errno_text("read");
    } else if (got == 0) {
      int status = 0;
      std::string how = "it ended before it reported a display";
      if (waitpid(pid_, &status, 0) == pid_) {
        // The server is reaped and the kernel may give its pid to another process, so stop_server
        // must not signal it.
        pid_ = -1;
        if (WIFEXITED(status)) how += " (status " + std::to_string(WEXITSTATUS(status)) + ")";
        if (WIFSIGNALED(status)) how += " (signal " + std::to_string(WTERMSIG(status)) + ")";
      }
      const std::string said = last_line(log);
      failure = how + (said.empty() ? "" : ": " + said);
    } else {
      number.append(buffer, static_cast<std::size_t>(got));
      // The number may come in pieces, "1" and then "2\n"; the newline alone shows that it is
      // complete.
      if (number.find('\n') != std::string::npos) break;
      if (number.size() > 16) failure = "it reported no display number";
    }
  }
  close(report[0]);
  if (log >= 0) close(log);
  if (number.find('\n') != std::string::npos) number.erase(number.find('\n'));
  const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
  if (failure.empty() && !digits && !stop_requested()) failure = "it reported no display number";
  if (!failure.empty() || stop_requested()) {
    // The destructor does not run when the constructor throws, so the server has to be stopped
    // here.
    if (pid_ > 0) stop_server(pid_, kStopTimeoutMs);
    pid_ = -1;
    throw_if_stopped();
    fail(xvfb, failure);
  }
  name_ = ":" + number;
  if (setenv("DISPLAY", name_.c_str(), 1) != 0) {
    const std::string cause = errno_text("setenv DISPLAY");
    stop_server(pid_, kStopTimeoutMs);
    pid_ = -1;
    fail(xvfb, cause);
  }
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) stop_server(pid_, kStopTimeoutMs);
}

}  // namespace zelvorine
