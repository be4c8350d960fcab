// signals.hpp: SIGINT and SIGTERM, during start-up and while the frame loop runs.
//
// Two phases. During start-up (install_start_up_signal_handlers, first thing in main) a signal
// ends the process at once, within the handler: it removes the file registered with
// remove_on_abrupt_end (an unfinished video file) and exits with 128 + the signal's number, so
// that no slow step (a logo, a compile, an audio track) can keep a Ctrl+C waiting. From
// install_signal_handlers on (just before the frame loop), the first signal only sets a flag
// that the loop turns into the window's close request; a second one ends the process at once as
// above. Process-wide; installed on the main thread; the handler may run on any thread and only
// touches lock-free atomics, unlink and _exit.
#pragma once

namespace zelvorine {

// Start-up phase: any SIGINT or SIGTERM ends the process at once (status 130 or 143).
void install_start_up_signal_handlers();

// Loop phase: the first SIGINT or SIGTERM asks the loop to stop; a second ends the process.
void install_signal_handlers();

// True once SIGINT or SIGTERM has arrived in the loop phase.
bool stop_requested();

// The number of the first signal that asked to stop (SIGINT or SIGTERM), or 0.
int stop_signal();

// Forgets an earlier SIGINT or SIGTERM (for programs that run the loop more than once).
void clear_stop_request();

// The file a signal that ends the process at once removes first; `path` is copied (up to
// 4095 bytes; a longer one is not registered). keep_on_abrupt_end() forgets it again.
void remove_on_abrupt_end(const char* path);
void keep_on_abrupt_end();

}  // namespace zelvorine
