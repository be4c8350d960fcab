/*
 * Runs four queries as a ring: begin and end work on the slot at next_, collect empties from
 * oldest_. The pending flag, set by end and cleared by collect, keeps a query from being started
 * again before its result is read.
 */
#include "render/gpu_timer.hpp"

#include <epoxy/gl.h>

#include "render/gl_check.hpp"

namespace zelvorine {

GpuTimer::GpuTimer() {
  if (!epoxy_has_gl_extension("GL_ARB_timer_query") && epoxy_gl_version() < 33) return;
  GLint bits = 0;
  glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS, &bits);
  check_gl("glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS)");
  if (bits == 0) return;
  for (Slot& slot : slots_) {
    GLuint query = 0;
    glGenQueries(1, &query);
    check_gl("glGenQueries(GL_TIME_ELAPSED)");
    slot.query = query;
  }
  available_ = true;
}

bool GpuTimer::begin(int samples) {
  if (!available_) return false;
  Slot& slot = slots_[next_];
  // With all four slots pending, next_ has come round to oldest_ and the frame is skipped.
  if (slot.pending) return false;
  glBeginQuery(GL_TIME_ELAPSED, slot.query);
  check_gl("glBeginQuery(GL_TIME_ELAPSED)");
  slot.samples = samples;
  running_ = true;
  return true;
}

void GpuTimer::end() {
  // After a begin that returned false there is no query to close, so end may follow it regardless.
  if (!running_) return;
  glEndQuery(GL_TIME_ELAPSED);
  check_gl("glEndQuery(GL_TIME_ELAPSED)");
  slots_[next_].pending = true;
  next_ = (next_ + 1) % kDepth;
  running_ = false;
}

void GpuTimer::collect(std::vector<GpuTime>& out) {
  if (!available_) return;
  for (std::size_t n = 0; n < kDepth; ++n) {
    Slot& slot = slots_[oldest_];
    if (!slot.pending) return;
    GLint ready = GL_FALSE;
    glGetQueryObjectiv(slot.query, GL_QUERY_RESULT_AVAILABLE, &ready);
    check_gl("glGetQueryObjectiv(GL_QUERY_RESULT_AVAILABLE)");
    // Later slots are not tried, which keeps the results in frame order.
    if (ready == GL_FALSE) return;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(slot.query, GL_QUERY_RESULT, &ns);
    check_gl("glGetQueryObjectui64v(GL_QUERY_RESULT)");
    out.push_back(GpuTime{static_cast<std::int64_t>(ns), slot.samples});
    slot.pending = false;
    oldest_ = (oldest_ + 1) % kDepth;
  }
}

}  // namespace zelvorine
