// Loop overhead and start-up cost of the live frame loop, on whatever X server $DISPLAY names.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build-tests/bench/bench_loop [seconds] [WxH]
//
// 1. Frames per second of run_frame_loop at 64x64 with a trivial shader, against a bare loop of
//    the same GL work (draw, blit, swap, poll) with nothing else, alternating in one run.
//    Goal: ratio >= 0.98.
// 2. The phases of start-up, each timed in-process (music load, GLFW, window, shader compile,
//    render targets), so the shader's compile time can be taken out of the total, with the
//    resident memory after each phase (the growth at the window is the GL driver's own).
// Prints figures, never fails on them.
// epoxy's GL header must come before GLFW's.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/signals.hpp"
#include "bench_args.hpp"
#include "display/window.hpp"
#include "media/music_player.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"
#include "render/frame_loop.hpp"
#include "render/logo.hpp"
#include "render/program.hpp"
#include "render/targets.hpp"
#include "render/uniforms.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zelvorine;

// Resident set size of this process (VmRSS), or its peak (VmHWM), in MiB.
double rss_mib(const char* field = "VmRSS") {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0.0;
  char line[256];
  double kib = 0.0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, std::strlen(field)) == 0 &&
        std::sscanf(line + std::strlen(field), ": %lf kB", &kib) == 1) {
      break;
    }
  }
  std::fclose(status);
  return kib / 1024.0;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void stop_after(double seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::raise(SIGTERM);
  }).detach();
}

nlohmann::json trivial_shader_op() {
  nlohmann::json ports = nlohmann::json::array();
  ports.push_back({{"name", "Fragment Code"},
                   {"value",
                    "#line 1\nuniform float iTime;\nvoid main() {\n"
                    "  outColor0 = vec4(0.0);\n  outColor1 = vec4(fract(iTime));\n}\n"}});
  for (const std::string& name : required_ports()) {
    ports.push_back(
        {{"name", name},
         {"animated", true},
         {"anim", {{"keys", {{{"t", 0}, {"v", 0}, {"e", 0}}, {{"t", 9}, {"v", 1}, {"e", 0}}}}}}});
  }
  return {{"opId", kShaderOpId}, {"portsIn", ports}};
}

}  // namespace

int main(int argc, char** argv) {
  const bench_args::Usage usage{
      "bench_loop", "[seconds=3] [WxH=64x64]",
      "Loop overhead and start-up cost of the live frame loop on $DISPLAY: seconds of each\n"
      "timed run (above 0), at WIDTHxHEIGHT pixels.\n"};
  const auto [seconds, width, height] = bench_args::seconds_and_size(usage, argc, argv, {3.0, 64, 64});
  const double rss_start = rss_mib();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const std::filesystem::path fixtures = ZELVORINE_BENCH_FIXTURES;
  const auto music = std::filesystem::temp_directory_path() / "zelvorine-bench-loop.ogg";
  if (!std::filesystem::exists(music)) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=440:d=60 -ac 2 "
        "-c:a libvorbis " +
        bench_args::shell_quote(music.string());
    if (std::system(command.c_str()) != 0) return 1;
  }

  const auto t0 = Clock::now();
  MusicPlayer playback(music);
  const double load_ms = since(t0);
  const double rss_music = rss_mib();
  auto t = Clock::now();
  Glfw glfw;
  const double glfw_ms = since(t);
  t = Clock::now();
  const Monitors monitors = collect_monitors();
  const OutputSize size{width, height};
  KeyTarget keys{[&playback] { playback.toggle(); }, {}};
  GLFWwindow* window = open_window(monitors.handles[0], monitors.info[0].current, size, &keys);
  install_signal_handlers();
  const double window_ms = since(t);
  const double rss_window = rss_mib();
  t = Clock::now();
  const nlohmann::json op = trivial_shader_op();
  build_program(rewrite_fragment_code(op["portsIn"][0]["value"].get<std::string>()));
  UniformLocations locations = resolve_uniforms();
  set_startup_uniforms(locations, size.requested_width, size.requested_height, 1);
  glFinish();
  const double compile_ms = since(t);
  t = Clock::now();
  const unsigned framebuffer = create_render_targets(
      rasterise_logo(fixtures / "logo.svg", kLogoWidth, kLogoHeight), size, locations);
  const double targets_ms = since(t);
  const double rss_targets = rss_mib();
  t = Clock::now();
  Animation animation = collect_animation(read_shader_op(op.dump()));
  playback.play();
  const double play_ms = since(t);

  std::printf(
      "start-up phases (ms): music load %.1f, glfwInit %.1f, window+context %.1f, "
      "shader compile+link %.1f, logo+targets %.1f, collect+play %.1f\n",
      load_ms, glfw_ms, window_ms, compile_ms, targets_ms, play_ms);
  std::printf("start-up to the first frame without the compile: %.1f ms\n", since(t0) - compile_ms);
  std::printf(
      "resident memory (MiB): at start %.1f, after music load %.1f, after GLFW+window+"
      "context %.1f (driver +%.1f), after shader+logo+targets %.1f\n",
      rss_start, rss_music, rss_window, rss_window - rss_music, rss_targets);

  FrameLoopInputs inputs;
  inputs.window = window;
  inputs.size = size;
  inputs.framebuffer = framebuffer;
  inputs.locations = &locations;
  inputs.animation = &animation;
  inputs.playback = &playback;
  inputs.keys = &keys;

  double live_fps_sum = 0, bare_fps_sum = 0;
  const int rounds = 3;
  for (int round = 0; round < rounds; ++round) {
    clear_stop_request();
    glfwSetWindowShouldClose(window, GLFW_FALSE);
    stop_after(seconds);
    auto start = Clock::now();
    const long live_frames = run_frame_loop(inputs);
    const double live_fps = live_frames / (since(start) / 1000.0);

    clear_stop_request();
    stop_after(seconds);
    start = Clock::now();
    long bare_frames = 0;
    while (!stop_requested()) {
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glRecti(-1, -1, 1, 1);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      glfwSwapBuffers(window);
      glfwPollEvents();
      ++bare_frames;
    }
    const double bare_fps = bare_frames / (since(start) / 1000.0);
    std::printf("round %d: live loop %.0f fps, bare loop %.0f fps, ratio %.3f\n", round + 1,
                live_fps, bare_fps, live_fps / bare_fps);
    live_fps_sum += live_fps;
    bare_fps_sum += bare_fps;
  }
  std::printf("loop overhead at %dx%d: live/bare = %.3f (goal >= 0.98); peak resident %.1f MiB\n",
              width, height, live_fps_sum / bare_fps_sum, rss_mib("VmHWM"));
  glfw.terminate();
  return 0;
}
