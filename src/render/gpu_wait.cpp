#include "render/gpu_wait.hpp"

// epoxy's GL header must come before GLFW's.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include "base/errors.hpp"
#include "render/gl_check.hpp"

namespace zelvorine {

bool wait_for_gpu_with_events(GLFWwindow* window) {
  // The flush hands the frame's draw to the driver first: Mesa keeps a glRecti's vertices back
  // until a later call needs them, and a fence set before that would be passed at once.
  glFlush();
  check_gl("glFlush");
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (fence == nullptr) {
    check_gl("glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE)");
    throw FatalError("glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE) returned no fence.");
  }
  // The first wait flushes the work, so that the fence can be reached at all.
  GLbitfield flags = GL_SYNC_FLUSH_COMMANDS_BIT;
  bool close_seen = false;
  for (;;) {
    const GLenum status = glClientWaitSync(fence, flags, kGpuWaitSliceNs);
    if (status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED) break;
    if (status != GL_TIMEOUT_EXPIRED) {
      glDeleteSync(fence);
      check_gl("glClientWaitSync(GL_SYNC_FLUSH_COMMANDS_BIT, 4 ms)");
      throw FatalError("glClientWaitSync(GL_SYNC_FLUSH_COMMANDS_BIT, 4 ms) failed.");
    }
    flags = 0;
    glfwPollEvents();
    if (glfwWindowShouldClose(window)) close_seen = true;
  }
  glDeleteSync(fence);
  check_gl("glDeleteSync");
  return close_seen;
}

}  // namespace zelvorine
