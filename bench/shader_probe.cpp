// The demo's shader rendered at chosen moments, as the player renders it, for the picture checks
// (tools/checks): the non-finite values in both render targets, the shown image, and the march
// budget switched.
//
//   build/bench/shader_probe [--patch assets/cables.json] [--size 640x360] [--samples 1]
//       [--quality 4] (--times 12.5,40 | --even 40 | --per-world 1 [--per-transition 1])
//       [--timeline tools/choreography/timeline.json] [--grid tools/zelvorine-grid.json]
//       [--ppm DIR | --png DIR] [--raw DIR] [--specialised]
//
// --quality N sets the shader's one line `#define QUALITY 1` to N (an error when the line is
// missing). --even N takes N moments spread over the whole demo; --per-world N takes N moments in
// every world of the timeline (the grid's sections when there is no timeline), --per-transition M
// M in every transition. --ppm and --png write the shown image of every moment as
// DIR/frame-<seconds>.ppm or .png (8 bits, top row first). --raw writes both render targets as
// they are, DIR/frame-<seconds>-0.f32 and -1.f32: RGBA 32-bit floats in the machine's byte order,
// bottom row first (for shaders that write figures instead of a picture). --specialised draws
// every moment with the program an export draws that frame with (render/program_variants.hpp),
// the shader's int uniforms made constants of the moment's values, instead of the generic one.
//
// Prints one JSON object per line: first the settings and GL_RENDERER, then one per moment:
//   {"t": 40.0, "world": "drop 1", "nan": [0, 0], "inf": [0, 0], "ms": 41.2, "image": "..."}
// where nan and inf count the pixels with such a value in any channel of the first and the
// second render target. Needs an X display with GLX. Exit status 1 on any failure.
// Each moment is drawn once, over whatever the previous one left in the targets, as a player
// that jumps there would; the demo's shader never samples its own targets, so that is the frame.
#include <epoxy/gl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "bench_args.hpp"
#include "media/png_file.hpp"
#include "render/program_variants.hpp"
#include "stage.hpp"
#include "stage_plan.hpp"

namespace {

using namespace zelvorine;
namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kSourceDir = ZELVORINE_SOURCE_DIR;

struct Settings {
  StageSettings stage{kSourceDir / "assets" / "cables.json", 640, 360, 1, std::nullopt};
  std::vector<double> times;
  int even = 0;
  int per_world = 0;
  int per_transition = 0;
  fs::path timeline = kSourceDir / "tools" / "choreography" / "timeline.json";
  fs::path grid = kSourceDir / "tools" / "zelvorine-grid.json";
  fs::path ppm;
  fs::path png;
  fs::path raw;
  bool specialised = false;
};

const bench_args::Usage kUsage{
    "shader_probe",
    "[--patch FILE] [--size WxH] [--samples N] [--quality N] (--times T,... | --even N | "
    "--per-world N [--per-transition N]) [--timeline FILE] [--grid FILE] [--ppm DIR | --png DIR] [--raw DIR] [--specialised]",
    "The demo's shader at chosen moments: non-finite values in both targets, and images.\n"
    "  --patch FILE        the patch document (default: assets/cables.json of the source tree)\n"
    "  --size WxH          the output size (default 640x360)\n"
    "  --samples N         iSamples, 1 to 8 (default 1)\n"
    "  --quality N         set the shader's line `#define QUALITY 1` to N\n"
    "  --times T,...       these moments, in seconds\n"
    "  --even N            N moments spread over the whole demo\n"
    "  --per-world N       N moments in every world of the timeline\n"
    "  --per-transition N  N moments in every transition\n"
    "  --timeline FILE     the worlds' timeline (default tools/choreography/timeline.json)\n"
    "  --grid FILE         the music grid (default tools/zelvorine-grid.json)\n"
    "  --ppm DIR, --png DIR  write the shown image of every moment there\n"
    "  --raw DIR           write both render targets of every moment there, as floats\n"
    "  --specialised       draw with the program an export specialises to each moment\n"};

int positive(const char* option, const std::string& text) {
  return static_cast<int>(bench_args::whole_number(kUsage, option, text.c_str(), 1, 100000));
}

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
    } else if (arg == "--quality") {
      s.stage.quality = positive("--quality", next());
    } else if (arg == "--even") {
      s.even = positive("--even", next());
    } else if (arg == "--ppm") {
      s.ppm = next();
    } else if (arg == "--png") {
      s.png = next();
    } else if (arg == "--raw") {
      s.raw = next();
    } else if (arg == "--specialised") {
      s.specialised = true;
    } else {
      throw std::runtime_error("unknown argument " + arg);
    }
  }
  if (s.times.empty() && s.even == 0 && s.per_world == 0 && s.per_transition == 0) {
    throw std::runtime_error("no moments: give --times, --even, --per-world or --per-transition");
  }
  return s;
}

struct Moment {
  double t;
  std::string where;  // the world or transition, when the moment was chosen by one
};

std::vector<Moment> plan(const Settings& s, const Animation& animation) {
  std::vector<Moment> moments;
  for (double t : s.times) moments.push_back({t, ""});
  for (double t : even_moments(curves_end(animation), s.even)) moments.push_back({t, ""});
  if (s.per_world > 0 || s.per_transition > 0) {
    const Timeline timeline = load_timeline(s.timeline, s.grid);
    std::cerr << "shader_probe: worlds from " << timeline.source << "\n";
    if (s.per_world > 0) {
      for (const World& world : timeline.worlds) {
        for (double t : world_moments(world, timeline.transitions, s.per_world)) {
          moments.push_back({t, world.name});
        }
      }
    }
    if (s.per_transition > 0) {
      for (const Transition& tr : timeline.transitions) {
        for (double t : transition_moments(tr, s.per_transition)) {
          moments.push_back({t, tr.kind + " " + tr.from + " to " + tr.to});
        }
      }
    }
  }
  return moments;
}

void write_floats(const fs::path& path, const std::vector<float>& values) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path.string());
  const std::size_t written = std::fwrite(values.data(), sizeof(float), values.size(), out);
  const bool closed = std::fclose(out) == 0;
  if (written != values.size() || !closed) throw std::runtime_error("cannot write " + path.string());
}

int run(int argc, char** argv) {
  bench_args::answer_help(kUsage, argc, argv);
  Settings settings;
  try {
    settings = parse_args(argc, argv);
  } catch (const std::exception& error) {  // our own refusals of a missing value or moment
    bench_args::usage_error(kUsage, error.what());
  }
  Stage stage(settings.stage);
  const std::vector<Moment> moments = plan(settings, stage.animation());
  std::cout << json{{"renderer", stage.renderer()},
                    {"size", {stage.width(), stage.height()}},
                    {"samples", settings.stage.samples},
                    {"quality", settings.stage.quality ? *settings.stage.quality : 0}}
                   .dump()
            << std::endl;
  if (!settings.ppm.empty()) fs::create_directories(settings.ppm);
  if (!settings.png.empty()) fs::create_directories(settings.png);
  if (!settings.raw.empty()) fs::create_directories(settings.raw);
  std::optional<ProgramVariants> variants;
  if (settings.specialised) {
    std::string source = rewrite_fragment_code(stage.patch().fragment_code);
    if (settings.stage.quality) source = with_quality(source, *settings.stage.quality);
    stage.use_demo();
    GLint generic = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &generic);
    variants.emplace(source, static_cast<unsigned>(generic), resolve_uniforms(), stage.width(),
                     stage.height(), settings.stage.samples);
  }
  for (const Moment& m : moments) {
    stage.set_moment(m.t);
    if (variants) set_frame_uniforms(variants->select(stage.values()), stage.values());
    const auto start = std::chrono::steady_clock::now();
    stage.draw();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::vector<float> target0 = stage.read_target(PASS_3D);
    const std::vector<float> target1 = stage.read_target(PASS_IMAGE);
    const NonFinite first = count_non_finite(target0);
    const NonFinite second = count_non_finite(target1);
    json line{{"t", m.t},
              {"world", m.where},
              {"nan", {first.nan_pixels, second.nan_pixels}},
              {"inf", {first.inf_pixels, second.inf_pixels}},
              {"ms", ms}};
    char name[64];
    if (!settings.raw.empty()) {
      std::snprintf(name, sizeof name, "frame-%07.2f", m.t);
      write_floats(settings.raw / (std::string(name) + "-0.f32"), target0);
      write_floats(settings.raw / (std::string(name) + "-1.f32"), target1);
      line["raw"] = {(settings.raw / (std::string(name) + "-0.f32")).string(),
                     (settings.raw / (std::string(name) + "-1.f32")).string()};
    }
    if (!settings.ppm.empty() || !settings.png.empty()) {
      const std::vector<std::uint8_t> shown = stage.read_shown();
      if (!settings.ppm.empty()) {
        std::snprintf(name, sizeof name, "frame-%07.2f.ppm", m.t);
        write_ppm(settings.ppm / name, stage.width(), stage.height(), shown);
        line["image"] = (settings.ppm / name).string();
      } else {
        std::snprintf(name, sizeof name, "frame-%07.2f.png", m.t);
        write_png(settings.png / name, OutputSize{stage.width(), stage.height()}, shown.data());
        line["image"] = (settings.png / name).string();
      }
    }
    std::cout << line.dump() << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return zelvorine::run_stage_tool("shader_probe", run, argc, argv); }
