/*
 * Flushes a result stream and throws FatalError if it has failed, with the system's reason when
 * errno gives one.
 */
#include "app/standard_output.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.hpp"

namespace zelvorine {

void finish_output(std::ostream& out, const char* what) {
  // Cleared so that an older error is not reported as the cause.
  errno = 0;
  out.flush();
  if (out) return;
  const int error = errno;
  throw FatalError(std::string("Could not write ") + what + " to standard output: " +
                   (error != 0 ? std::strerror(error) : "write error"));
}

}  // namespace zelvorine
