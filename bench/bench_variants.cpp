// The programs an export specialises to its frames' int values (render/program_variants.hpp):
// how many distinct combinations the export meets, and, with --compile, what building each costs.
//
//   build/bench/bench_variants [--patch FILE] [--samples N] [--from S] [--to S] [--compile]
//       [--size WxH]
//
// Walks the export's frames with the player's own clock (the range of --from and --to, the
// whole demo by default; the music is assets/zelvorine.ogg of the source tree) and prints one
// JSON object per combination, in the order first met:
//   {"key": {"iElements": 7, ...}, "first_frame": 120, "t": 2.0, "frames": 480, "build_s": 0.31}
// then a last line {"frames": 9121, "combinations": 17, "build_s": 5.2, "failed": 0}. build_s is
// there with --compile: each variant built once, as the export builds it, on a hidden window
// (needs an X display with GLX); without it nothing is drawn or built. Exit status 1 on a failure.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <epoxy/gl.h>

#include <nlohmann/json.hpp>

#include "bench_args.hpp"
#include "media/music_player.hpp"
#include "media/video_clock.hpp"
#include "render/program_variants.hpp"
#include "render/specialise.hpp"
#include "stage.hpp"
#include "stage_plan.hpp"

namespace {

using namespace zelvorine;
namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kSourceDir = ZELVORINE_SOURCE_DIR;

const bench_args::Usage kUsage{
    "bench_variants", "[--patch FILE] [--samples N] [--from S] [--to S] [--compile] [--size WxH]",
    "The combinations of int uniforms an export specialises its programs to.\n"
    "  --patch FILE  the patch document (default: assets/cables.json of the source tree)\n"
    "  --samples N   iSamples, 1 to 8 (default 1)\n"
    "  --from S, --to S  the export's range, as the player's options (default: the whole demo)\n"
    "  --compile     build every combination's program once and print what it cost\n"
    "  --size WxH    the output size for --compile (default 640x360)\n"};

struct Settings {
  StageSettings stage{kSourceDir / "assets" / "cables.json", 640, 360, 1, std::nullopt};
  std::optional<double> from;
  std::optional<double> to;
  bool compile = false;
};

Settings parse_args(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) bench_args::usage_error(kUsage, arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--patch") {
      s.stage.patch = next();
    } else if (arg == "--samples") {
      s.stage.samples = static_cast<int>(bench_args::whole_number(kUsage, "--samples", next(), 1, 8));
    } else if (arg == "--from") {
      s.from = bench_args::seconds(kUsage, "--from", next());
    } else if (arg == "--to") {
      s.to = bench_args::seconds(kUsage, "--to", next());
    } else if (arg == "--size") {
      std::tie(s.stage.width, s.stage.height) = bench_args::size(kUsage, "--size", next());
    } else if (arg == "--compile") {
      s.compile = true;
    } else {
      bench_args::usage_error(kUsage, "unknown argument " + arg);
    }
  }
  return s;
}

struct Combination {
  SpecialisationKey key;
  long first_frame = 0;
  double t = 0.0;
  long frames = 0;
  std::vector<UniformValue> values;  // the first frame's, to build it with
};

int run(int argc, char** argv) {
  bench_args::answer_help(kUsage, argc, argv);
  const Settings settings = parse_args(argc, argv);
  const Patch patch = load_patch(settings.stage.patch);
  const std::string source = rewrite_fragment_code(patch.fragment_code);
  const IntDeclarations found = find_int_declarations(source);
  Animation animation = collect_animation(patch.shader_op);
  const FrameBindings bindings = bind_frame_rows(animation);
  const MusicPlayer music(kSourceDir / "assets" / "zelvorine.ogg");
  const ExportRange range = export_range(music.duration(), settings.from, settings.to);

  std::vector<Combination> combinations;
  std::map<SpecialisationKey, std::size_t> index;
  std::vector<UniformValue> values;
  VideoClock clock = range.start;
  for (;;) {
    update_animation(animation, clock.tv);
    frame_values(bindings, animation, clock.tv, values);
    const SpecialisationKey key = specialisation_key(found, values, settings.stage.samples);
    const auto [at, fresh] = index.emplace(key, combinations.size());
    if (fresh) {
      combinations.push_back({key, range.first_frame + clock.frames, clock.tv, 0, values});
    }
    ++combinations[at->second].frames;
    if (is_last_frame(clock, range)) break;
    advance(clock);
  }

  std::optional<Stage> stage;
  std::optional<ProgramVariants> variants;
  if (settings.compile && !found.rows.empty()) {
    stage.emplace(settings.stage);
    stage->use_demo();
    GLint generic = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &generic);
    variants.emplace(source, static_cast<unsigned>(generic), resolve_uniforms(), stage->width(),
                     stage->height(), settings.stage.samples, std::nullopt,
                     combinations.size());
  }
  for (const Combination& c : combinations) {
    json line{{"first_frame", c.first_frame}, {"t", c.t}, {"frames", c.frames}};
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
      line["key"][kUniformTable[found.rows[i]].name] = c.key[i];
    }
    if (variants) {
      const double before = variants->counts().compile_seconds;
      variants->select(c.values);
      line["build_s"] = variants->counts().compile_seconds - before;
    }
    std::cout << line.dump() << std::endl;
  }
  json total{{"frames", clock.frames + 1}, {"combinations", combinations.size()}};
  if (variants) {
    total["build_s"] = variants->counts().compile_seconds;
    total["failed"] = variants->counts().failed;
  }
  std::cout << total.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return zelvorine::run_stage_tool("bench_variants", run, argc, argv);
}
