// The cost of one animation update per port as time moves forward, for few and for many keys.
// Goal: at most 20 ns per port per frame, flat in the number of keys.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "bench_args.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"

namespace {

using nlohmann::json;

zelvorine::Animation make_animation(int ports, int keys) {
  json ports_in = json::array();
  const int codes[] = {0, 1, 7};
  for (int p = 0; p < ports; ++p) {
    json key_list = json::array();
    for (int k = 0; k < keys; ++k) {
      key_list.push_back({{"t", k * 0.5}, {"v", (k * 37 + p) % 11}, {"e", codes[(k + p) % 3]}});
    }
    ports_in.push_back(
        {{"name", "port" + std::to_string(p)}, {"animated", true}, {"anim", {{"keys", key_list}}}});
  }
  return zelvorine::collect_animation(zelvorine::read_shader_op(
      json{{"opId", zelvorine::kShaderOpId}, {"portsIn", ports_in}}.dump()));
}

// Frames at 60 fps through the whole curve, then around again from a fresh cursor.
void BM_UpdatePerPort(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const int keys = static_cast<int>(state.range(1));
  const zelvorine::Animation fresh = make_animation(ports, keys);
  zelvorine::Animation animation = fresh;
  const double end = keys * 0.5;
  double t = 0.0;
  for (auto _ : state) {
    zelvorine::update_animation(animation, t);
    benchmark::DoNotOptimize(animation.animation_values.data());
    t += 1.0 / 60.0;
    if (t > end) {
      state.PauseTiming();
      animation = fresh;
      t = 0.0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * ports);
  state.counters["ns_per_port"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * ports,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_UpdatePerPort)->Args({16, 10})->Args({1000, 10000})->Unit(benchmark::kMicrosecond);
int main(int argc, char** argv) {
  const bench_args::Usage usage{
      "bench_animation", "[--benchmark_filter=REGEX] [--benchmark_format=console|json|csv] ...",
      "One animation update per port as time moves forward, for few and for many keys.\n"
      "Takes the benchmark library's --benchmark_* options and nothing else.\n"};
  bench_args::answer_help(usage, argc, argv);
  benchmark::Initialize(&argc, argv);  // takes its own --benchmark_* options out of argv
  if (argc > 1) bench_args::usage_error(usage, std::string("unknown argument ") + argv[1]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
