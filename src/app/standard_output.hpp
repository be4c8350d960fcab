// standard_output.hpp: text the program prints as its result (the help, the monitor listing,
// the shader) reaches standard output whole, or the run fails.
//
// A full disk, /dev/full or a closed pipe make a write fail. The text is written and flushed in
// one go and the cause (errno) is taken at once, where the failing write left it: a long text
// fails inside the write, a short one at the flush. So a truncated result never ends with status
// 0, and its message says why. Main thread; stateless.
#pragma once

#include <ostream>
#include <string_view>

namespace zelvorine {

// Writes `text` to `out`, flushes it and throws FatalError "Could not write WHAT to standard
// output: CAUSE" when any of it could not be written.
void write_output(std::ostream& out, std::string_view text, const char* what);

}  // namespace zelvorine
