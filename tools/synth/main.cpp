// zelvorine_synth: renders the demo's music and writes it as Ogg Vorbis, plus its musical grid.
//
//   zelvorine_synth [--ogg FILE] [--grid FILE] [--pcm FILE] [--bars FIRST COUNT] [--stem NAME]
//
// --ogg encodes through the ffmpeg command (libvorbis, bit-exact flags, no metadata), so the same
// score always gives the same bytes. --pcm writes the raw samples (f32le, 48 kHz, stereo).
// --bars renders only an excerpt. --stem renders one instrument's share of the mix alone (its
// name in lower case: lead, vox, pad, kick, ...), at its level in the song. Failures print one message and end with status 1; a bad
// command line ends with status 2.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "song.hpp"

// Turns the command line into up to three output files. run() settles and checks the arguments
// before it writes anything, builds the song once, and renders at most once, so the raw file and
// the encoder get the same buffer. write_file() stores bytes directly, while write_ogg() feeds a
// child process through a pipe and waits for it. Errors travel up as exceptions, and main() turns
// them into the exit status.
extern char** environ;

namespace {

using zelvorine::FatalError;
using zelvorine::UsageError;

constexpr const char* VORBIS_QUALITY = "5";

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;  // owned descriptor, or -1
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close_now(); }
  // Resetting fd makes a second call do nothing, so the destructor can follow an explicit close.
  // Returns 0 when nothing was open.
  int close_now() {
    const int r = fd >= 0 ? ::close(fd) : 0;
    fd = -1;
    return r;
  }
};

// A pipe may take fewer bytes than offered, so the loop advances by what was accepted and repeats
// a call that a signal interrupted.
void write_all(int fd, const char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FatalError("write to " + what + " failed: " + std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Pipes the samples into `ffmpeg`, which encodes them with libvorbis into `path`.
void write_ogg(const std::vector<float>& pcm, const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) throw FatalError(std::string("pipe failed: ") + std::strerror(errno));
  Fd read_end(fds[0]), write_end(fds[1]);
  // Without this flag ffmpeg would inherit a copy of the write end, never see the end of its own
  // input, and leave waitpid() below hanging.
  if (::fcntl(write_end.fd, F_SETFD, FD_CLOEXEC) != 0)
    throw FatalError(std::string("fcntl failed: ") + std::strerror(errno));

  std::vector<std::string> args = {
      "ffmpeg",   "-hide_banner", "-loglevel",     "error",     "-nostdin", "-y",
      "-f",       "f32le",        "-ar",           "48000",     "-ac",      "2",
      "-i",       "pipe:0",       "-map_metadata", "-1",        "-fflags",  "+bitexact",
      "-flags:a", "+bitexact",    "-c:a",          "libvorbis", "-q:a",     VORBIS_QUALITY,
      path};
  // These pointers refer to the strings in args, which must stay unchanged until the spawn; the
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end.fd, STDIN_FILENO);
  pid_t pid = 0;
  // posix_spawnp() returns the error number itself, so the message uses that and not errno.
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw FatalError(std::string("cannot start ffmpeg: ") + std::strerror(spawned));
  // With the parent's copy closed, a write after ffmpeg has died fails instead of blocking on a
  // full pipe.
  read_end.close_now();

  ::signal(SIGPIPE, SIG_IGN);
  // A write error is held back so that the child is still waited for, and its bad exit status is
  // reported first.
  std::string failure;
  try {
    write_all(write_end.fd, reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(float),
              "ffmpeg");
  } catch (const FatalError& e) {
    failure = e.what();
  }
  // This ends ffmpeg's input and must come before the wait, or each process would wait for the
  // other.
  write_end.close_now();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw FatalError(std::string("waitpid failed: ") + std::strerror(errno));
  // The message shows the raw wait status: on Linux, exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw FatalError("ffmpeg could not encode " + path + " (status " + std::to_string(status) +
                     ")");
  if (!failure.empty()) throw FatalError(failure);
}

void write_file(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw FatalError("cannot open " + path + " for writing");
  out.write(data, static_cast<std::streamsize>(size));
  // Closing flushes the buffer, so the check after it also catches errors that appear only then.
  out.close();
  if (!out) throw FatalError("cannot write " + path);
}

int run(int argc, char** argv) {
  std::string ogg, grid, raw;
  int first_bar = 0, bar_count = -1;
  bool stem = false;
  zelvorine::synth::Instrument instrument{};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--ogg")
      ogg = value();
    else if (arg == "--grid")
      grid = value();
    else if (arg == "--pcm")
      raw = value();
    else if (arg == "--bars") {
      try {
        first_bar = std::stoi(value());
        bar_count = std::stoi(value());
      } catch (const std::logic_error&) {
        throw UsageError("--bars needs two whole numbers");
      }
    } else if (arg == "--stem") {
      const std::string name = value();
      if (!zelvorine::synth::instrument_from_name(name, instrument))
        throw UsageError("--stem: no instrument is called " + name);
      stem = true;
    } else {
      throw UsageError("unknown argument " + arg);
    }
  }
  if (ogg.empty() && grid.empty() && raw.empty())
    throw UsageError("nothing to write: give --ogg, --grid or --pcm");

  const zelvorine::synth::Song song = zelvorine::synth::make_song();
  if (bar_count < 0) bar_count = song.bar_count - first_bar;
  if (first_bar < 0 || bar_count <= 0 || first_bar + bar_count > song.bar_count)
    throw UsageError("--bars must lie within the song's " + std::to_string(song.bar_count) +
                     " bars");

  if (!grid.empty()) {
    const std::string text = zelvorine::synth::make_grid(song).dump(1) + "\n";
    write_file(grid, text.data(), text.size());
  }
  if (!ogg.empty() || !raw.empty()) {
    const std::vector<float> pcm =
        stem ? zelvorine::synth::render_stem(song, first_bar, bar_count, instrument)
             : zelvorine::synth::render(song, first_bar, bar_count);
    if (!raw.empty())
      write_file(raw, reinterpret_cast<const char*>(pcm.data()), pcm.size() * sizeof(float));
    if (!ogg.empty()) write_ogg(pcm, ogg);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "usage: zelvorine_synth [--ogg FILE] [--grid FILE] [--pcm FILE] [--bars FIRST "
                 "COUNT] [--stem NAME]\n"
              << e.what() << "\n";
    return 2;
  } catch (const FatalError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
