#include "base/signals.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace zelvorine {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

std::atomic<int> g_end_at_once{0};  // 1 during start-up: any signal ends the process
std::atomic<int> g_signal{0};       // the first signal of the loop phase, 0 before it
std::atomic<int> g_armed{0};        // 1 while g_doomed_path names a file to remove
char g_doomed_path[4096];           // written only while g_armed is 0

extern "C" void on_signal(int signal_number) {
  int none = 0;
  const bool first = g_signal.compare_exchange_strong(none, signal_number);
  if (g_end_at_once.load() || !first) {
    if (g_armed.load()) unlink(g_doomed_path);
    _exit(128 + signal_number);
  }
}

void install(int end_at_once) {
  g_end_at_once.store(end_at_once);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

void install_start_up_signal_handlers() {
  install(1);
}

void install_signal_handlers() {
  install(0);
}

bool stop_requested() {
  return g_signal.load() != 0;
}

int stop_signal() {
  return g_signal.load();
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

}  // namespace zelvorine
