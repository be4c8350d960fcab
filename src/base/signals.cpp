#include "base/signals.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/errors.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZELVORINE_OWN_CRASH_HANDLERS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVORINE_OWN_CRASH_HANDLERS 0
#endif
#endif
#ifndef ZELVORINE_OWN_CRASH_HANDLERS
#define ZELVORINE_OWN_CRASH_HANDLERS 1
#endif

namespace zelvorine {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

std::atomic<int> g_end_at_once{0};  // 1 during start-up: any signal ends the process
std::atomic<int> g_screen_held{0};  // 1 while a window is open: only the main thread may end
std::atomic<int> g_signal{0};       // the first signal that asked to stop, 0 before it
std::atomic<int> g_second{0};       // a further signal that came while the screen was held
std::atomic<int> g_armed{0};        // 1 while g_doomed_path names a file to remove
char g_doomed_path[4096];           // written only while g_armed is 0

// The signals that end a process by default and that a run ends in order on.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
// Faults: the process ends as the default action has it, minus the unfinished file.
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
// Ignored: the failing write reports them.
constexpr int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ};

void remove_doomed_file() {
  if (g_armed.exchange(0)) unlink(g_doomed_path);
}

// exit() called by a library (Xlib's default handlers, for one) runs no destructor of ours.
extern "C" void remove_doomed_file_at_exit() {
  remove_doomed_file();
}

[[noreturn]] void end_at_once(int signal_number) {
  remove_doomed_file();
  _exit(128 + signal_number);
}

extern "C" void on_signal(int signal_number) {
  int none = 0;
  const bool first = g_signal.compare_exchange_strong(none, signal_number);
  if (g_screen_held.load()) {
    // The end at once waits for the screen: hold_screen(false) carries it out.
    if (!first) g_second.store(signal_number);
    return;
  }
  if (g_end_at_once.load() || !first) end_at_once(signal_number);
}

extern "C" void on_crash(int signal_number) {
  remove_doomed_file();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void install(int end_at_once) {
  g_end_at_once.store(end_at_once);
  for (const int signal_number : kStopSignals) set_handler(signal_number, on_signal, 0);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    set_handler(signal_number, on_signal, 0);
  }
  for (const int signal_number : kIgnoredSignals) set_handler(signal_number, SIG_IGN, 0);
  if (ZELVORINE_OWN_CRASH_HANDLERS) {
    for (const int signal_number : kCrashSignals) {
      set_handler(signal_number, on_crash, SA_RESETHAND | SA_NODEFER);
    }
  }
}

}  // namespace

void install_start_up_signal_handlers() {
  static const bool at_exit_registered = std::atexit(remove_doomed_file_at_exit) == 0;
  (void)at_exit_registered;
  install(1);
}

void install_signal_handlers() {
  install(0);
}

void hold_screen(bool held) {
  g_screen_held.store(held ? 1 : 0);
  // A first signal that came while the screen was held stays in the flag for the main thread; a
  // second one ends the process now that the screen is back.
  if (!held) {
    if (const int second = g_second.load()) end_at_once(second);
  }
}

bool stop_requested() {
  return g_signal.load() != 0;
}

int stop_signal() {
  return g_signal.load();
}

void throw_if_stopped() {
  if (const int signal_number = g_signal.load()) throw Interrupted(signal_number);
}

void clear_stop_request() {
  g_signal.store(0);
}

void remove_on_abrupt_end(const char* path) {
  g_armed.store(0);
  const std::size_t length = std::strlen(path);
  if (length >= sizeof g_doomed_path) return;
  std::memcpy(g_doomed_path, path, length + 1);
  g_armed.store(1);
}

void keep_on_abrupt_end() {
  g_armed.store(0);
}

void reset_signals_in_child() {
  g_armed.store(0);
  g_end_at_once.store(0);
  g_screen_held.store(0);
  for (const int signal_number : kStopSignals) set_handler(signal_number, SIG_IGN, 0);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    set_handler(signal_number, SIG_IGN, 0);
  }
  if (ZELVORINE_OWN_CRASH_HANDLERS) {
    for (const int signal_number : kCrashSignals) set_handler(signal_number, SIG_DFL, 0);
  }
}

void remove_file_of_abrupt_end() {
  remove_doomed_file();
}

}  // namespace zelvorine
