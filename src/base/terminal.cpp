/*
 * Combines isatty with a look at TERM: an unset TERM passes, and just the exact word "dumb" fails.
 */
#include "base/terminal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zelvorine {

bool term_can_rewrite(const char* term) {
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool rewritable_terminal(int fd) {
  return isatty(fd) != 0 && term_can_rewrite(std::getenv("TERM"));
}

}  // namespace zelvorine
