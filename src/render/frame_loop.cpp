#include "render/frame_loop.hpp"

// epoxy's GL header must come before GLFW's.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/signals.hpp"
#include "base/terminal.hpp"
#include "media/music_player.hpp"
#include "media/progress.hpp"
#include "media/video_clock.hpp"
#include "media/video_export.hpp"
#include "render/gpu_wait.hpp"
#include "render/program_variants.hpp"
#include "render/readback.hpp"
#include "render/uniforms.hpp"

namespace zelvorine {
namespace {

bool error_stream_is_terminal() {
  return rewritable_terminal(STDERR_FILENO);
}

// The export's progress on the error stream: one line refreshed in place on a terminal.
struct ProgressReport {
  bool terminal = error_stream_is_terminal();
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_print{};
  ExportProgress& progress;
  double start_tv = 0.0;  // the clock of the first frame: a range covers tv - start_tv seconds

  void update(const VideoClock& clock, bool force) {
    const auto now = std::chrono::steady_clock::now();
    progress.frames_done = clock.frames;
    progress.demo_seconds = clock.tv - start_tv;
    progress.elapsed = std::chrono::duration<double>(now - start).count();
    if (!terminal || (!force && now - last_print < std::chrono::milliseconds(250))) return;
    last_print = now;
    std::fprintf(stderr, "\r%s\033[K", progress_line(progress).c_str());
    std::fflush(stderr);
  }
};

// Read-backs in flight: frame n is fetched while frame n+1 is drawn.
constexpr std::size_t kReadBackDepth = 2;

// The oldest frame read back, into the encoder's queue (waiting while that is full).
void hand_over_oldest(ReadBackRing& readback, VideoExport& video) {
  readback.take_oldest(video.frame_buffer());
  video.submit_frame();
}

}  // namespace

void print_export_summary(const ExportProgress& progress, const std::string& path) {
  const bool terminal = error_stream_is_terminal();
  std::fprintf(stderr, "%s%s%s\n", terminal ? "\r" : "", summary_line(progress, path).c_str(),
               terminal ? "\033[K" : "");
}

long run_frame_loop(const FrameLoopInputs& in) {
  Animation& animation = *in.animation;
  FrameBindings bindings = bind_frame_rows(animation);
  std::vector<UniformValue> values;
  values.reserve(bindings.rows.size());

  // A range export starts at the whole export's clock value of its first frame and ends with its
  // last frame (the whole export's last without --to).
  VideoClock clock = in.range.start;
  std::optional<ReadBackRing> readback;  // the export's frames on their way to the encoder
  std::optional<ProgressReport> report;
  if (in.video) {
    report.emplace(ProgressReport{.progress = *in.progress, .start_tv = clock.tv});
    report->progress.frames_total = in.range.frame_count;
    readback.emplace(in.size, kReadBackDepth);
  }
  std::optional<LivePath> live;
  if (!in.video) {
    live.emplace(in.live,
                 LiveTargets{in.playback, in.keys, in.size, in.locations, &animation, &bindings});
  }

  // The export's own end does not rely on the close request alone: a key event in the same
  // poll would withdraw it, and the export would run on past the music.
  bool export_complete = false;
  // Live, a close request seen set by an event poll during the wait for the GPU: it ends the
  // loop as one set at the test would, though a later poll may have withdrawn it.
  bool close_seen = false;
  long frames = 0;
  for (;;) {
    if (stop_requested()) glfwSetWindowShouldClose(in.window, GLFW_TRUE);
    if (glfwWindowShouldClose(in.window) || export_complete || close_seen) break;

    // 1-2. The demo time and the animation. Live, the end of the range may end the loop.
    double t = clock.tv;
    if (live) {
      const auto next = live->frame_time();
      if (!next) break;
      t = *next;
      live->animate(t);
    } else {
      update_animation(animation, t);
    }

    // 3-4. The framebuffer and this frame's uniforms.
    glBindFramebuffer(GL_FRAMEBUFFER, in.framebuffer);
    frame_values(bindings, animation, t, values);
    // An export draws with a program specialised to the frame's int values where it can.
    set_frame_uniforms(in.variants ? in.variants->select(values) : *in.locations, values);
    if (live) live->begin_draw();

    // 5. One rectangle over the whole viewport: the shader writes both render targets.
    glRecti(-1, -1, 1, 1);
    // Live, the draw is waited for here, with the events going on (a slow GPU would otherwise
    // spend the frame inside the blit, deaf to a quick tap).
    if (live && wait_for_gpu_with_events(in.window)) close_seen = true;

    // 6. The picture to the window.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, in.size.requested_width, in.size.requested_height, 0, 0,
                      in.size.requested_width, in.size.requested_height, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    if (live) live->end_draw();

    // 7. The video frame.
    if (in.video) {
      readback->start();
      if (readback->full()) hand_over_oldest(*readback, *in.video);
      if (is_last_frame(clock, in.range)) {
        glfwSetWindowShouldClose(in.window, GLFW_TRUE);
        export_complete = true;
      }
      advance(clock);
      report->update(clock, false);
    }

    // 8-9. Present, then the events.
    glfwSwapBuffers(in.window);
    glfwPollEvents();
    if (live) live->after_frame(t);
    ++frames;
  }
  // Every frame drawn reaches the file, on whichever test the loop ended.
  if (readback) {
    while (readback->pending() > 0) hand_over_oldest(*readback, *in.video);
  }
  if (report) report->update(clock, true);
  if (live) live->print_summary();
  return frames;
}

}  // namespace zelvorine
