// terminal.hpp: whether a stream may carry a line that is rewritten in place.
//
// The export's progress line and the live status line are refreshed with a carriage return and
// ESC[K; only a terminal that understands both gets them. A terminal whose TERM is "dumb" (an
// editor's shell) counts as no terminal. Plain functions, any
// thread, never fail.
#pragma once

namespace zelvorine {

// True unless TERM's value `term` (nullptr when unset) says the terminal cannot move the cursor
// back to the start of the line and clear to its end.
bool term_can_rewrite(const char* term);

// True when `fd` is a terminal and TERM lets a line be rewritten on it.
bool rewritable_terminal(int fd);

}  // namespace zelvorine
