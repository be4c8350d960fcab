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
// Per world: the demo's worlds and transitions come from the choreography's timeline
// (tools/choreography/timeline.json; without it the music grid's sections stand in for worlds);
// each world is measured at --per-world moments (4 by default) spread over its spans, each
// transition at --per-transition moments (2), and the report gives every world's mean and worst
// ratio, the transitions' own, and the whole demo's mean over the evenly spread moments.
// Goals: a world at most 3.0x on the mean and 3.5x at its worst moment, a transition at most 4.5x.
//
// Needs an X display with GLX (e.g. xvfb-run -a -s "-screen 0 1920x1080x24", with
// LIBGL_ALWAYS_SOFTWARE=1 for Mesa's llvmpipe):
//   build/bench/bench_shader [--patch assets/cables.json] [--size 1280x720] [--samples 1]
//                            [--frames 5] [--every 3.75 | --times 12.5,40] [--dump DIR]
//                            [--timeline FILE] [--grid FILE] [--per-world 4] [--per-transition 2]
// --times measures only those moments (no per-world report). --dump writes the shown image of
// every evenly spread (or given) moment as DIR/frame-<seconds>.ppm instead of timing it. Prints
// tables and the ratios; never fails on the figures.
// epoxy's GL header must come before GLFW's (stage.hpp brings GLFW's declarations).
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/errors.hpp"
#include "bench_args.hpp"
#include "stage.hpp"
#include "stage_plan.hpp"

namespace {

using namespace zelvorine;
namespace fs = std::filesystem;

const fs::path kSourceDir = ZELVORINE_SOURCE_DIR;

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
    "[--dump DIR] [--timeline FILE] [--grid FILE] [--per-world N] [--per-transition N]",
    "The demo's shader against a reference raymarch on $DISPLAY's OpenGL.\n"
    "  --patch FILE  the patch document (default: assets/cables.json of the source tree)\n"
    "  --size WxH    the output size (default 1280x720)\n"
    "  --samples N   iSamples, 1 to 8 (default 1)\n"
    "  --frames N    timed frames per shader and moment (default 5)\n"
    "  --every S     seconds between the measured moments (default 3.75)\n"
    "  --times T,... the moments, in seconds, instead of --every\n"
    "  --dump DIR    write the picture of every moment as DIR/frame-<seconds>.ppm instead\n"
    "  --timeline FILE     the worlds' timeline (default tools/choreography/timeline.json;\n"
    "                      without it the grid's sections stand in for worlds)\n"
    "  --grid FILE         the music grid (default tools/zelvorine-grid.json)\n"
    "  --per-world N       moments per world (default 4)\n"
    "  --per-transition N  moments per transition (default 2)\n"};

struct Settings {
  StageSettings stage{kSourceDir / "assets" / "cables.json", 1280, 720, 1, std::nullopt};
  int frames = 5;             // timed frames per shader and time
  double every = 3.75;        // seconds between the evenly spread moments
  std::vector<double> times;  // empty: every `every` seconds over the whole demo, and per world
  fs::path dump;              // when set, write images instead of timing
  fs::path timeline = kSourceDir / "tools" / "choreography" / "timeline.json";
  fs::path grid = kSourceDir / "tools" / "zelvorine-grid.json";
  int per_world = 4;
  int per_transition = 2;
};

Settings parse_args(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
      return argv[++i];
    };
    if (bench_args::read_stage_option(kUsage, arg, next, s)) {
      continue;
    } else if (arg == "--frames") {
      s.frames =
          static_cast<int>(bench_args::whole_number(kUsage, "--frames", next().c_str(), 1, 100000));
    } else if (arg == "--every") {
      s.every = bench_args::positive_seconds(kUsage, "--every", next().c_str());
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
  const double end = curves_end(animation);
  std::vector<double> moments;
  for (double t = 0.5 * every; t < end; t += every) moments.push_back(t);
  if (moments.empty()) moments.push_back(0.0);
  return moments;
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

DrawCost timed_draw(Stage& stage) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = process_cpu_ms();
  stage.draw();
  return {
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
      process_cpu_ms() - cpu_start};
}

// The least disturbed of the frames: other processes on the machine only ever add time.
double fastest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// One moment measured: demo and reference, fastest frame of each.
struct Measured {
  double demo_wall, ref_wall, demo_cpu, ref_cpu;
  double ratio() const { return demo_cpu / ref_cpu; }
};

class Meter {
 public:
  Meter(Stage& stage, const Settings& settings) : stage_(stage), frames_(settings.frames) {
    reference_ = stage_.build_other(kReferenceShader, reference_locations_);
  }

  // Measures the moment t (once; a moment asked for again is not drawn again) and prints its row.
  const Measured& at(double t, const std::string& label) {
    if (auto found = done_.find(t); found != done_.end()) return found->second;
    stage_.set_moment(t);
    glUseProgram(reference_);
    set_frame_uniforms(reference_locations_, stage_.values());
    std::vector<double> dw, rw, dc, rc;
    for (int k = 0; k <= frames_; ++k) {
      glUseProgram(reference_);
      const DrawCost r = timed_draw(stage_);
      stage_.use_demo();
      const DrawCost d = timed_draw(stage_);
      if (k == 0) continue;  // warm-up
      rw.push_back(r.wall_ms);
      rc.push_back(r.cpu_ms);
      dw.push_back(d.wall_ms);
      dc.push_back(d.cpu_ms);
    }
    const Measured m{fastest(dw), fastest(rw), fastest(dc), fastest(rc)};
    std::printf("%10.2f %10.1f %10.1f %8.2f %10.1f %10.1f %8.2f  %s\n", t, m.demo_wall, m.ref_wall,
                m.demo_wall / m.ref_wall, m.demo_cpu, m.ref_cpu, m.ratio(), label.c_str());
    std::fflush(stdout);
    return done_.emplace(t, m).first->second;
  }

 private:
  Stage& stage_;
  int frames_;
  unsigned reference_ = 0;
  UniformLocations reference_locations_{};
  std::map<double, Measured> done_;
};

// One summary row: the mean cpu ratio (of the summed times) and the worst moment's.
void summary_row(const char* kind, const std::string& name, const std::vector<double>& times,
                 const std::vector<Measured>& rows, double goal_mean, double goal_worst) {
  std::vector<double> demo, ref;
  double worst = 0.0, worst_time = times.front();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    demo.push_back(rows[i].demo_cpu);
    ref.push_back(rows[i].ref_cpu);
    if (rows[i].ratio() > worst) {
      worst = rows[i].ratio();
      worst_time = times[i];
    }
  }
  const double ratio = mean(demo) / mean(ref);
  std::printf("%-10s %-28s %3zu %8.2f %8.2f %9.2f  %s\n", kind, name.c_str(), rows.size(), ratio,
              worst, worst_time,
              ratio <= goal_mean && worst <= goal_worst ? "within goal" : "OVER GOAL");
}

int run(int argc, char** argv) {
  bench_args::answer_help(kUsage, argc, argv);
  Settings settings;
  try {
    settings = parse_args(argc, argv);
  } catch (const std::exception& error) {  // std::stoi's and our own refusals alike
    bench_args::usage_error(kUsage, error.what());
  }
  Stage stage(settings.stage);
  const bool given = !settings.times.empty();
  const std::vector<double> times =
      given ? settings.times : demo_moments(stage.animation(), settings.every);
  std::printf("GL_RENDERER: %s\n", stage.renderer().c_str());

  if (!settings.dump.empty()) {
    fs::create_directories(settings.dump);
    for (double t : times) {
      stage.set_moment(t);
      stage.draw();
      char name[64];
      std::snprintf(name, sizeof name, "frame-%07.2f.ppm", t);
      write_ppm(settings.dump / name, stage.width(), stage.height(), stage.read_shown());
      std::printf("%s\n", (settings.dump / name).c_str());
    }
    return 0;
  }

  std::printf(
      "%dx%d, samples %d, fastest of %d frames each, reference and demo alternating\n"
      "wall: milliseconds per frame; cpu: processor milliseconds per frame, all threads\n"
      "(the cpu figures hardly change when other processes share the machine)\n",
      stage.width(), stage.height(), settings.stage.samples, settings.frames);
  std::printf("%10s %10s %10s %8s %10s %10s %8s\n", "time (s)", "demo wall", "ref wall", "ratio",
              "demo cpu", "ref cpu", "ratio");
  Meter meter(stage, settings);
  std::vector<Measured> whole;
  for (double t : times) whole.push_back(meter.at(t, ""));
  std::vector<double> demo_wall, ref_wall, demo_cpu, ref_cpu;
  double worst = 0.0;
  double worst_time = times.front();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    demo_wall.push_back(whole[i].demo_wall);
    ref_wall.push_back(whole[i].ref_wall);
    demo_cpu.push_back(whole[i].demo_cpu);
    ref_cpu.push_back(whole[i].ref_cpu);
    if (whole[i].ratio() > worst) {
      worst = whole[i].ratio();
      worst_time = times[i];
    }
  }

  if (!given) {
    const Timeline timeline = load_timeline(settings.timeline, settings.grid);
    std::vector<std::vector<double>> world_times, transition_times;
    std::vector<std::vector<Measured>> world_rows, transition_rows;
    for (const World& world : timeline.worlds) {
      world_times.push_back(world_moments(world, timeline.transitions, settings.per_world));
      world_rows.emplace_back();
      for (double t : world_times.back()) world_rows.back().push_back(meter.at(t, world.name));
    }
    for (const Transition& tr : timeline.transitions) {
      const std::string name = tr.kind + " " + tr.from + " to " + tr.to;
      transition_times.push_back(transition_moments(tr, settings.per_transition));
      transition_rows.emplace_back();
      for (double t : transition_times.back()) transition_rows.back().push_back(meter.at(t, name));
    }
    std::printf("\nper world, from %s (cpu ratios)\n", timeline.source.c_str());
    std::printf("%-10s %-28s %3s %8s %8s %9s\n", "", "name", "n", "mean", "worst", "worst at");
    for (std::size_t i = 0; i < timeline.worlds.size(); ++i) {
      summary_row("world", timeline.worlds[i].name, world_times[i], world_rows[i], 3.0, 3.5);
    }
    for (std::size_t i = 0; i < timeline.transitions.size(); ++i) {
      const Transition& tr = timeline.transitions[i];
      char name[128];
      std::snprintf(name, sizeof name, "%s %.2f-%.2f", tr.kind.c_str(), tr.span.start, tr.span.end);
      summary_row("transition", name, transition_times[i], transition_rows[i], 4.5, 4.5);
    }
  }

  std::printf("\nmean wall: demo %.1f ms, reference %.1f ms, ratio %.2f\n", mean(demo_wall),
              mean(ref_wall), mean(demo_wall) / mean(ref_wall));
  std::printf(
      "mean cpu over the %zu %s: demo %.1f ms, reference %.1f ms, ratio %.2f (worst "
      "moment %.2f s: %.2f)\n",
      times.size(), given ? "given moments" : "evenly spread moments (the whole demo)",
      mean(demo_cpu), mean(ref_cpu), mean(demo_cpu) / mean(ref_cpu), worst_time, worst);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zelvorine::run_stage_tool("bench_shader", run, argc, argv); }
