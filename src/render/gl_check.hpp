// gl_check.hpp: a GL error after a call, as a fatal error that names the call.
//
// Header-only; main thread with the context current. check_gl throws FatalError when
// glGetError reports an error.
#pragma once

#include <epoxy/gl.h>

#include <cstdio>
#include <string>

#include "base/errors.hpp"

namespace zelvorine {

inline void check_gl(const std::string& call) {
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", error);
    const char* name = error == GL_OUT_OF_MEMORY       ? " (out of memory)"
                       : error == GL_INVALID_VALUE     ? " (invalid value)"
                       : error == GL_INVALID_ENUM      ? " (invalid enum)"
                       : error == GL_INVALID_OPERATION ? " (invalid operation)"
                                                       : "";
    throw FatalError(call + " failed with GL error " + code + name + ".");
  }
}

}  // namespace zelvorine
