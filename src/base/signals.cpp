#include "base/signals.hpp"

#include <unistd.h>
#include <csignal>

namespace zelvorine {
namespace {

volatile std::sig_atomic_t g_stop = 0;  // set by the handler, read by the frame loop

extern "C" void on_signal(int signal_number) {
  if (signal_number == SIGINT && g_stop) _exit(128 + SIGINT);
  g_stop = 1;
}

}  // namespace

void install_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() {
  return g_stop != 0;
}

void clear_stop_request() {
  g_stop = 0;
}

}  // namespace zelvorine
