// signals.hpp: the signals that end a run, during start-up and while the frame loop runs.
//
// Every signal whose default action ends the process is caught, except the crash signals (a
// real fault cannot be finished cleanly; they only remove the unfinished video file on the way
// out). SIGPIPE and SIGXFSZ are ignored: a closed pipe or a file size limit makes the write fail
// with an error instead, which the writer reports.
//
// Three phases. During start-up (install_start_up_signal_handlers, first thing in main) a signal
// ends the process at once, within the handler: it removes the file registered with
// remove_on_abrupt_end (an unfinished video file) and exits with 128 + the signal's number, so
// that no slow step can keep a Ctrl+C waiting. While a window is open (hold_screen(true) until
// the window library has been shut down) a signal only sets a flag, whatever the phase: the
// window library must restore the monitor's video mode, and only the main thread may call it.
// Start-up checks the flag between its steps (throw_if_stopped) and the frame loop before every
// frame; a second signal while the window is open ends the process as soon as the window library
// has been shut down (hold_screen(false)). From install_signal_handlers on, once the window is
// gone, the first signal only sets the flag and a second one ends the process at once as above. Process-wide; installed on the
// main thread; the handler may run on any thread and only touches lock-free atomics, unlink,
// signal, raise and _exit.
#pragma once

namespace zelvorine {

// Start-up phase: a terminating signal ends the process at once (status 128 + the signal), or,
// while the screen is held, asks the main thread to stop.
void install_start_up_signal_handlers();

// Loop phase: the first terminating signal asks the loop to stop; a second ends the process
// unless the screen is held.
void install_signal_handlers();

// While true, no signal ends the process from within the handler: the main thread ends the run
// and shuts the window library down, which gives the monitor its video mode back. hold_screen(false)
// then ends the process at once (128 + the signal) if a second signal came meanwhile.
void hold_screen(bool held);

// True once a terminating signal has arrived and not ended the process.
bool stop_requested();

// The number of the first signal that asked to stop, or 0.
int stop_signal();

// Throws Interrupted (base/errors) when a signal has asked to stop: for start-up steps.
void throw_if_stopped();

// Forgets an earlier signal (for programs that run the loop more than once).
void clear_stop_request();

// The file a signal that ends the process at once removes first; `path` is copied (up to
// 4095 bytes; a longer one is not registered). keep_on_abrupt_end() forgets it again.
void remove_on_abrupt_end(const char* path);
void keep_on_abrupt_end();

// For a child process just forked to do one job for the program: the signals that stop a run
// are ignored (a Ctrl+C reaches the whole process group, and only the parent decides how the run
// ends; the child ends when its work is done, when the parent kills it, or with the parent
// through PR_SET_PDEATHSIG), the crash signals get their default action back (a crash is the
// child's own end, which the parent reports), and no file is registered for removal, so that the
// child never removes the parent's. SIGPIPE stays ignored.
void reset_signals_in_child();

// Removes the file registered with remove_on_abrupt_end, if one is, and forgets it: for a fatal
// path that ends the process without unwinding (a library's handler that exits on its own). The
// same happens at exit() from anywhere, once the start-up handlers are installed. Async-signal-
// safe.
void remove_file_of_abrupt_end();

}  // namespace zelvorine
