// gpu_wait.hpp: waiting for a live frame's GPU work while the window's events go on.
//
// On a slow GPU (a software renderer above all) one frame can take longer than a quick key tap.
// The driver would do the wait inside the next call that needs the picture (the blit, the swap),
// and a tap's press and release would then reach one event poll, where the release withdraws the
// close request the press set. Here the frame's work is flushed behind a fence and waited for in
// short slices, with the window's events processed between them, so that a close request that a
// press sets is seen before its release can withdraw it.
//
// Main thread, context current; the fence lives for one call. Live playback only: an export's
// frames keep their fixed order. GL failures throw FatalError naming the call.
#pragma once

#include <cstdint>

struct GLFWwindow;

namespace zelvorine {

// How long one slice of the wait lasts at most, before the events are processed.
inline constexpr std::uint64_t kGpuWaitSliceNs = 4'000'000;

// Waits until the GL work issued so far has been done, processing `window`'s events
// (glfwPollEvents) after every slice of kGpuWaitSliceNs that ends with the work still running.
// Returns true when the window's close request was set after any of those polls (even if a
// later poll withdrew it again).
bool wait_for_gpu_with_events(GLFWwindow* window);

}  // namespace zelvorine
