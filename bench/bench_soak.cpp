// Soak run of live playback: the shipped demo (patch, shader, logo) played live for ten minutes
// at a small size on a ten-minute track, on whatever X server $DISPLAY names.
//
//   xvfb-run -a -s "-screen 0 640x480x24" build-tests/bench/bench_soak [seconds=600] [WxH=64x36]
//
// The frames run the live loop's steps one by one (position, animation, uniforms, draw, blit,
// swap, events) so that every frame's time can be checked: it must never step backwards. The
// resident memory is sampled every second; the figure is its growth after the first minute
// (goal: under 1 MiB). The music player holds the decoded track in memory and decodes it a few
// seconds ahead of what is heard, so that memory grows by 384 KB per second of music played
// (48 kHz stereo floats) until the track is decoded: the growth is printed as measured and net of
// the decoded track. The track is the shipped music looped to the run's length with ffmpeg.
// Prints figures, never fails on them.
// epoxy's GL header must come before GLFW's.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/signals.hpp"
#include "bench_args.hpp"
#include "display/window.hpp"
#include "media/music_player.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"
#include "render/logo.hpp"
#include "render/program.hpp"
#include "render/targets.hpp"
#include "render/uniforms.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zelvorine;

// Resident set size of this process, in KiB.
long rss_kib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  const bench_args::Usage usage{
      "bench_soak", "[seconds=600] [WxH=64x36]",
      "Soak run of live playback on $DISPLAY: the shipped demo played for `seconds` (above 0)\n"
      "at WIDTHxHEIGHT pixels; prints the growth of resident memory and any step back in time.\n"};
  const auto [seconds, width, height] = bench_args::seconds_and_size(usage, argc, argv, {600.0, 64, 36});
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const std::filesystem::path assets = std::filesystem::path(ZELVORINE_SOURCE_DIR) / "assets";
  const auto music = std::filesystem::temp_directory_path() /
                     ("zelvorine-soak-" + std::to_string(static_cast<int>(seconds)) + "s.ogg");
  if (!std::filesystem::exists(music)) {
    const std::string command = "ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i " +
                                bench_args::shell_quote((assets / "zelvorine.ogg").string()) +
                                " -t " + std::to_string(seconds + 5) + " -c:a libvorbis " +
                                bench_args::shell_quote(music.string());
    if (std::system(command.c_str()) != 0) return 1;
  }

  MusicPlayer playback(music);
  Glfw glfw;
  const Monitors monitors = collect_monitors();
  const OutputSize size{width, height};
  KeyTarget keys{[&playback] { playback.toggle(); }, {}};
  GLFWwindow* window = open_window(monitors.handles[0], monitors.info[0].current, size, &keys);
  install_signal_handlers();
  const Patch patch = load_patch(assets / "cables.json");
  build_program(rewrite_fragment_code(patch.fragment_code));
  const UniformLocations locations = resolve_uniforms();
  set_startup_uniforms(locations, width, height, 1);
  const unsigned framebuffer = create_render_targets(
      rasterise_logo(assets / "plomvareth.svg", kLogoWidth, kLogoHeight), size, locations);
  Animation animation = collect_animation(patch.shader_op);
  const FrameBindings bindings = bind_frame_rows(animation);
  std::vector<UniformValue> values;
  playback.play();

  std::printf("soak: %.0f s of live playback at %dx%d, music %.1f s\n", seconds, width, height,
              playback.duration());
  const auto start = Clock::now();
  auto next_sample = start;
  std::vector<long> rss;      // one sample per second
  std::vector<double> times;  // the clock at each sample
  long frames = 0, backwards = 0;
  double previous = -1.0, worst_step_back = 0.0, t = 0.0;
  while (!stop_requested() && !glfwWindowShouldClose(window)) {
    const auto now = Clock::now();
    if (now >= next_sample) {
      rss.push_back(rss_kib());
      times.push_back(t);
      if (rss.size() % 60 == 1) {
        std::printf("  %4zu s: t %.3f s, %ld frames, resident %.1f MiB\n", rss.size() - 1, t,
                    frames, rss.back() / 1024.0);
        std::fflush(stdout);
      }
      next_sample += std::chrono::seconds(1);
      if (std::chrono::duration<double>(now - start).count() >= seconds) break;
    }
    t = playback.current_position();
    if (t < previous) {
      ++backwards;
      worst_step_back = std::max(worst_step_back, previous - t);
    }
    previous = t;
    update_animation(animation, t);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    frame_values(bindings, animation, t, values);
    set_frame_uniforms(locations, values);
    glRecti(-1, -1, 1, 1);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glfwSwapBuffers(window);
    glfwPollEvents();
    ++frames;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const long after_minute = rss.size() > 60 ? rss[60] : rss.front();
  const long peak_after =
      *std::max_element(rss.begin() + std::min<std::size_t>(60, rss.size() - 1), rss.end());
  std::printf("soak: %.1f s, %ld frames (%.0f fps), clock at %.3f s\n", elapsed, frames,
              frames / elapsed, t);
  std::printf(
      "resident memory: %.1f MiB at 60 s, %.1f MiB at the end, growth after the first "
      "minute %+.0f KiB (peak %+.0f KiB; goal < 1024 KiB)\n",
      after_minute / 1024.0, rss.back() / 1024.0, static_cast<double>(rss.back() - after_minute),
      static_cast<double>(peak_after - after_minute));
  // The decoded track: what the player has decoded by a clock reading, 8 s ahead of it.
  const auto track_kib = [&](double at) {
    return std::min(at + 8.0, playback.duration()) * 48000.0 * 2 * sizeof(float) / 1024.0;
  };
  const std::size_t minute = rss.size() > 60 ? 60 : 0;
  std::printf(
      "growth after the first minute net of the decoded track: %+.0f KiB (goal < 1024 KiB)\n",
      static_cast<double>(rss.back() - rss[minute]) -
          (track_kib(times.back()) - track_kib(times[minute])));
  std::printf("clock: %ld steps backwards (largest %.6f s; goal 0)\n", backwards, worst_step_back);
  glfw.terminate();
  return 0;
}
