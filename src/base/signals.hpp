// signals.hpp: SIGINT and SIGTERM as a close request.
//
// The handlers only set a flag; the frame loop turns it into the window's close request before
// its test. A second SIGINT ends the process at once (status 130). Process-wide; installed
// once on the main thread.
#pragma once

namespace zelvorine {

void install_signal_handlers();

// True once SIGINT or SIGTERM has arrived.
bool stop_requested();

// Forgets an earlier SIGINT or SIGTERM (for programs that run the loop more than once).
void clear_stop_request();

}  // namespace zelvorine
