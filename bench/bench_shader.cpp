// The cost of the demo's shader next to a plain reference raymarch, on this machine's OpenGL.
//
// Both shaders draw the same full-screen rectangle into two RGBA32F targets, as the player
// does. The reference marches at most 64 steps through four primitives (sphere, box, torus,
// plane) and lights them with one diffuse light. The demo's shader is the one in the patch,
// its uniforms set from the patch's own curves at moments spread evenly over the whole demo
// (every 2 bars by default), so that the worst moment shows, not only the mean. Reference and
// demo frames alternate, so a busy machine
// slows both alike. Goal: the demo costs at most 3x the reference at 1280x720, samples 1.
//
// Needs an X display with GLX (e.g. xvfb-run -a -s "-screen 0 1920x1080x24", with
// LIBGL_ALWAYS_SOFTWARE=1 for Mesa's llvmpipe):
//   build/bench/bench_shader [--patch assets/cables.json] [--size 1280x720] [--samples 1]
//                            [--frames 5] [--every 3.75 | --times 12.5,40] [--dump DIR]
// --dump writes the shown image of every measured time as DIR/frame-<seconds>.ppm instead of
// timing it. Prints a table and the ratio; never fails on the figures.
// epoxy's GL header must come before GLFW's.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.hpp"
#include "bench_args.hpp"
#include "display/window.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"
#include "render/gl_check.hpp"
#include "render/logo.hpp"
#include "render/program.hpp"
#include "render/uniforms.hpp"

namespace {

using namespace zelvorine;
namespace fs = std::filesystem;

const fs::path kSourceDir = fs::path(__FILE__).parent_path().parent_path();

const char* const kReferenceShader = R"(#version 450
out vec4 outColor0;
out vec4 outColor1;
uniform vec2 iResolution;
uniform float iTime;

float sdBox(vec3 p, vec3 b) {
  vec3 q = abs(p) - b;
  return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);
}

float map(vec3 p) {
  float sphere = length(p - vec3(-1.5, 0.0, 0.0)) - 1.0;
  vec3 q = p - vec3(1.5, 0.0, 0.0);
  float c = cos(iTime), s = sin(iTime);
  q.xz = mat2(c, s, -s, c) * q.xz;
  float box = sdBox(q, vec3(0.8));
  float torus = length(vec2(length(p.xz - vec2(0.0, -2.0)) - 1.0, p.y)) - 0.3;
  float plane = p.y + 1.0;
  return min(min(sphere, box), min(torus, plane));
}

vec3 normalAt(vec3 p) {
  const vec2 e = vec2(0.001, 0.0);
  return normalize(vec3(map(p + e.xyy) - map(p - e.xyy), map(p + e.yxy) - map(p - e.yxy),
                        map(p + e.yyx) - map(p - e.yyx)));
}

void main() {
  vec2 uv = (2.0 * gl_FragCoord.xy - iResolution) / iResolution.y;
  vec3 ro = vec3(0.0, 1.0, 6.0);
  vec3 rd = normalize(vec3(uv, -1.6));
  float t = 0.0;
  bool hit = false;
  for (int i = 0; i < 64; i++) {
    float d = map(ro + rd * t);
    if (d < 0.001) { hit = true; break; }
    t += d;
    if (t > 40.0) break;
  }
  vec3 col = vec3(0.1, 0.12, 0.15);
  if (hit) {
    vec3 n = normalAt(ro + rd * t);
    col = vec3(0.8, 0.7, 0.6) * max(dot(n, normalize(vec3(0.5, 0.8, 0.3))), 0.0) + 0.05;
  }
  outColor0 = vec4(col, t);
  outColor1 = vec4(pow(col, vec3(0.4545)), 1.0);
}
)";

const bench_args::Usage kUsage{
    "bench_shader",
    "[--patch FILE] [--size WxH] [--samples N] [--frames N] [--every S | --times T,...] "
    "[--dump DIR]",
    "The demo's shader against a reference raymarch on $DISPLAY's OpenGL.\n"
    "  --patch FILE  the patch document (default: assets/cables.json of the source tree)\n"
    "  --size WxH    the output size (default 1280x720)\n"
    "  --samples N   iSamples, 1 to 4 (default 1)\n"
    "  --frames N    timed frames per shader and moment (default 5)\n"
    "  --every S     seconds between the measured moments (default 3.75)\n"
    "  --times T,... the moments, in seconds, instead of --every\n"
    "  --dump DIR    write the picture of every moment as DIR/frame-<seconds>.ppm instead\n"};

struct Settings {
  fs::path patch = kSourceDir / "assets" / "cables.json";
  int width = 1280;           // pixels
  int height = 720;           // pixels
  int samples = 1;            // iSamples
  int frames = 5;             // timed frames per shader and time
  double every = 3.75;        // seconds between the measured moments
  std::vector<double> times;  // empty: every `every` seconds over the whole demo
  fs::path dump;              // when set, write images instead of timing
};

Settings parse_args(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--patch") {
      s.patch = next();
    } else if (arg == "--size") {
      const std::string v = next();
      std::tie(s.width, s.height) = bench_args::size(kUsage, "--size", v.c_str());
    } else if (arg == "--samples") {
      s.samples =
          static_cast<int>(bench_args::whole_number(kUsage, "--samples", next().c_str(), 1, 4));
    } else if (arg == "--frames") {
      s.frames =
          static_cast<int>(bench_args::whole_number(kUsage, "--frames", next().c_str(), 1, 100000));
    } else if (arg == "--every") {
      s.every = bench_args::positive_seconds(kUsage, "--every", next().c_str());
    } else if (arg == "--times") {
      std::stringstream list(next());
      for (std::string item; std::getline(list, item, ',');) {
        char* end = nullptr;
        const double t = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !std::isfinite(t) || t < 0.0) {
          throw std::runtime_error("--times wants seconds at or above 0, not '" + item + "'");
        }
        s.times.push_back(t);
      }
      if (s.times.empty()) throw std::runtime_error("--times needs at least one time");
    } else if (arg == "--dump") {
      s.dump = next();
    } else {
      throw std::runtime_error("unknown argument " + arg);
    }
  }
  return s;
}

// Moments every `every` seconds, from half a step in up to the last key of any port.
std::vector<double> demo_moments(const Animation& animation, double every) {
  double end = 0.0;
  for (const AnimatedPort& port : animation.animated_ports) {
    if (!port.keys.empty()) end = std::max(end, port.keys.back().t);
  }
  std::vector<double> moments;
  for (double t = 0.5 * every; t < end; t += every) moments.push_back(t);
  if (moments.empty()) moments.push_back(0.0);
  return moments;
}

GLuint build(const std::string& source, int width, int height, int samples,
             UniformLocations& locations) {
  build_program(source);
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  locations = resolve_uniforms();
  set_startup_uniforms(locations, width, height, samples);
  set_uniform_int(locations, U_CHANNEL0, 0);
  check_gl("program set-up");
  return static_cast<GLuint>(program);
}

// Processor time of the whole process (all of the rasteriser's threads), in milliseconds.
double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// The cost of one finished draw: wall-clock and processor milliseconds.
struct DrawCost {
  double wall_ms = 0.0;
  double cpu_ms = 0.0;
};

DrawCost timed_draw() {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_ms();
  glRecti(-1, -1, 1, 1);
  glFinish();
  return {
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
      process_cpu_ms() - cpu_start};
}

// The least disturbed of the frames: other processes on the machine only ever add time.
double fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void write_ppm(const fs::path& path, int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  check_gl("glReadPixels");
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  for (int y = height - 1; y >= 0; --y) {
    out.write(reinterpret_cast<const char*>(rgb.data() + row * y),
              static_cast<std::streamsize>(row));
  }
  if (!out) throw std::runtime_error("could not write " + path.string());
}

int run(int argc, char** argv) {
  bench_args::answer_help(kUsage, argc, argv);
  Settings settings;
  try {
    settings = parse_args(argc, argv);
  } catch (const std::exception& error) {  // std::stoi's and our own refusals alike
    bench_args::usage_error(kUsage, error.what());
  }
  const Patch patch = load_patch(settings.patch);
  Animation animation = collect_animation(patch.shader_op);
  const std::vector<double> times =
      settings.times.empty() ? demo_moments(animation, settings.every) : settings.times;

  Glfw glfw;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench_shader", nullptr, nullptr);
  if (!window) throw std::runtime_error("glfwCreateWindow failed");
  glfwMakeContextCurrent(window);
  std::printf("GL_RENDERER: %s\nGL_VERSION: %s\n", glGetString(GL_RENDERER),
              glGetString(GL_VERSION));

  // The targets, as the player has them: two RGBA32F attachments, both drawn.
  const int w = settings.width, h = settings.height;
  GLuint framebuffer = 0;
  GLuint textures[3] = {};
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenTextures(3, textures);
  for (int i = 1; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i - 1, GL_TEXTURE_2D, textures[i],
                           0);
  }
  const GLenum draw_buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, draw_buffers);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    throw std::runtime_error("the framebuffer is incomplete");
  }
  glViewport(0, 0, w, h);

  // The logo on unit 0: the shipped one, else the test fixture, else nothing at all; at the size
  // the player makes it, whatever the output size.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  fs::path logo_path = settings.patch.parent_path() / "plomvareth.svg";
  if (!fs::exists(logo_path)) logo_path = kSourceDir / "tests" / "fixtures" / "logo.svg";
  if (fs::exists(logo_path)) {
    const LogoImage logo = rasterise_logo(logo_path, kLogoWidth, kLogoHeight);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, logo.width, logo.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 logo.rgba.data());
  } else {
    const unsigned char clear[4] = {0, 0, 0, 0};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, clear);
  }
  check_gl("target set-up");

  UniformLocations reference_locations{};
  UniformLocations demo_locations{};
  const GLuint reference = build(kReferenceShader, w, h, settings.samples, reference_locations);
  const GLuint demo =
      build(rewrite_fragment_code(patch.fragment_code), w, h, settings.samples, demo_locations);

  const FrameBindings bindings = bind_frame_rows(animation);
  if (!bindings.missing_port.empty()) {
    throw std::runtime_error("the patch does not animate " + bindings.missing_port);
  }
  std::vector<UniformValue> values;

  if (!settings.dump.empty()) {
    fs::create_directories(settings.dump);
    glUseProgram(demo);
    for (double t : times) {
      Animation fresh = collect_animation(patch.shader_op);
      update_animation(fresh, t);
      frame_values(bindings, fresh, t, values);
      set_frame_uniforms(demo_locations, values);
      glRecti(-1, -1, 1, 1);
      char name[64];
      std::snprintf(name, sizeof name, "frame-%07.2f.ppm", t);
      write_ppm(settings.dump / name, w, h);
      std::printf("%s\n", (settings.dump / name).c_str());
    }
    return 0;
  }

  std::printf(
      "%dx%d, samples %d, fastest of %d frames each, reference and demo alternating\n"
      "wall: milliseconds per frame; cpu: processor milliseconds per frame, all threads\n"
      "(the cpu figures hardly change when other processes share the machine)\n",
      w, h, settings.samples, settings.frames);
  std::printf("%10s %10s %10s %8s %10s %10s %8s\n", "time (s)", "demo wall", "ref wall", "ratio",
              "demo cpu", "ref cpu", "ratio");
  std::vector<double> demo_wall, ref_wall, demo_cpu, ref_cpu;
  for (double t : times) {
    Animation fresh = collect_animation(patch.shader_op);
    update_animation(fresh, t);
    frame_values(bindings, fresh, t, values);
    glUseProgram(demo);
    set_frame_uniforms(demo_locations, values);
    glUseProgram(reference);
    set_frame_uniforms(reference_locations, values);
    std::vector<double> dw, rw, dc, rc;
    for (int k = 0; k <= settings.frames; ++k) {
      glUseProgram(reference);
      const DrawCost r = timed_draw();
      glUseProgram(demo);
      const DrawCost d = timed_draw();
      if (k == 0) continue;  // warm-up
      rw.push_back(r.wall_ms);
      rc.push_back(r.cpu_ms);
      dw.push_back(d.wall_ms);
      dc.push_back(d.cpu_ms);
    }
    check_gl("drawing");
    demo_wall.push_back(fastest(dw));
    ref_wall.push_back(fastest(rw));
    demo_cpu.push_back(fastest(dc));
    ref_cpu.push_back(fastest(rc));
    std::printf("%10.2f %10.1f %10.1f %8.2f %10.1f %10.1f %8.2f\n", t, demo_wall.back(),
                ref_wall.back(), demo_wall.back() / ref_wall.back(), demo_cpu.back(),
                ref_cpu.back(), demo_cpu.back() / ref_cpu.back());
    std::fflush(stdout);
  }
  auto mean = [](const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  };
  double worst = 0.0;
  double worst_time = times.front();
  for (std::size_t i = 0; i < demo_cpu.size(); ++i) {
    if (demo_cpu[i] / ref_cpu[i] > worst) {
      worst = demo_cpu[i] / ref_cpu[i];
      worst_time = times[i];
    }
  }
  std::printf("mean wall: demo %.1f ms, reference %.1f ms, ratio %.2f\n", mean(demo_wall),
              mean(ref_wall), mean(demo_wall) / mean(ref_wall));
  std::printf(
      "mean cpu: demo %.1f ms, reference %.1f ms, ratio %.2f (worst moment %.2f s: %.2f; goal <= "
      "3.0)\n",
      mean(demo_cpu), mean(ref_cpu), mean(demo_cpu) / mean(ref_cpu), worst_time, worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const zelvorine::ShaderBuildError& error) {
    std::fprintf(stderr, "bench_shader: %s\n%s\n", error.what(), error.log.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_shader: %s\n", error.what());
    return 1;
  }
}
