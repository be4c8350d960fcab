// standard_output.hpp: text the program prints as its result (the help, the monitor listing,
// the shader) reaches standard output whole, or the run fails.
//
// A full disk, /dev/full or a closed pipe make a write fail; the stream keeps that failure, and
// this turns it into a FatalError at the end, so that a truncated result never ends with status
// 0. Main thread; stateless.
#pragma once

#include <ostream>

namespace zelvorine {

// Flushes `out` and throws FatalError "Could not write WHAT to standard output: CAUSE" when any
// write to it failed.
void finish_output(std::ostream& out, const char* what);

}  // namespace zelvorine
