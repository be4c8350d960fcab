#include "app/standard_output.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/errors.hpp"

namespace zelvorine {

void write_output(std::ostream& out, std::string_view text, const char* what) {
  // Nothing between the failing write and the reading of errno may touch it: a stream that has
  // failed once writes nothing more, and its flush would leave errno as it found it.
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.flush();
  if (out) return;
  const int error = errno;
  throw FatalError(std::string("Could not write ") + what + " to standard output: " +
                   (error != 0 ? std::strerror(error) : "write error"));
}

}  // namespace zelvorine
