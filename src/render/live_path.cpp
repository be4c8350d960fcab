#include "render/live_path.hpp"

#include <epoxy/gl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time_text.hpp"
#include "base/errors.hpp"
#include "base/file_read.hpp"
#include "base/monotonic.hpp"
#include "base/terminal.hpp"
#include "display/window.hpp"
#include "media/music_player.hpp"
#include "media/png_file.hpp"
#include "patch/file_watch.hpp"
#include "patch/patch.hpp"
#include "patch/reload_gate.hpp"
#include "render/gpu_timer.hpp"
#include "render/live_rules.hpp"
#include "render/ray_governor.hpp"
#include "render/readback.hpp"
#include "render/targets.hpp"

namespace zelvorine {
namespace {

// A patch document read and prepared off the frame loop: everything of a reload but the GL part.
struct PreparedPatch {
  bool complete = false;      // it could be read and is whole JSON
  std::string error;          // why it cannot be used (read, parse or shader op), or empty
  std::string source;         // the rewritten shader
  std::optional<Animation> animation;
  FrameBindings bindings;
};

PreparedPatch prepare_patch(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
  PreparedPatch prepared;
  try {
    std::string text;
    try {
      text = read_regular_file(path, kMaxDataFileBytes, cancel);
    } catch (const FileReadError& error) {
      prepared.error = "Could not read the patch " + path.string() + ": " + error.what() + ".";
      return prepared;
    }
    prepared.complete = nlohmann::json::accept(text);
    const Patch patch = read_patch(text, "The patch " + path.string());
    prepared.source = rewrite_fragment_code(patch.fragment_code);
    prepared.animation = collect_animation(patch.shader_op);
    prepared.bindings = bind_frame_rows(*prepared.animation);
  } catch (const std::exception& error) {
    prepared.error = error.what();
  }
  return prepared;
}

}  // namespace

struct LivePath::State {
  LiveOptions options;  // the command line's live options
  LiveTargets targets;  // what the live path works on

  // The status line is shown on a terminal only (not on one whose TERM is "dumb").
  bool terminal = rewritable_terminal(STDERR_FILENO);

  bool status_shown = false;        // a status line stands on the terminal
  std::int64_t last_status_ns = 0;  // when it was last written
  FrameRate rate;                   // frames per second over the last second

  RayGovernor governor;           // the sample count for the next frame
  RunTally tally;                 // what the run has cost so far
  std::optional<GpuTimer> timer;  // the frames' GPU time
  int samples_set = 0;            // the count iSamples holds in the program
  bool measured = false;          // the frame being drawn has a timer query
  std::vector<GpuTime> results;   // the timer's results, reused every frame

  double last_t = 0.0;            // the time of the previous frame
  bool fresh_start = true;        // the next animate() starts the cursors afresh
  bool screenshot_asked = false;  // F12 since the last frame

  std::optional<FileWatch> watch;  // the patch document's watcher, with --watch
  ReloadGate gate;                 // when to read it again
  // The document being read and prepared on a worker thread, so that no file (a large one, a
  // FIFO, a device) ever holds the frames up; `cancel` stops its reading when the run ends.
  std::future<PreparedPatch> preparing;
  std::atomic<bool> cancel{false};

  ~State() {
    cancel.store(true);
    if (preparing.valid()) preparing.wait();
  }

  // Clears the status line, so that a message stands on a line of its own.
  void clear_status() {
    if (!status_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    status_shown = false;
  }

  void on_keys(const KeyDecision& decision) {
    MusicPlayer& playback = *targets.playback;
    // Seeks and steps stay inside --from .. --to, live and under --cycle alike.
    const PlayRange range = play_range(options.from, options.to, playback.duration());
    if (decision.seek_home) playback.seek(range.start);
    if (decision.seek_by != 0.0) {
      playback.seek(seek_target(playback.current_position(), decision.seek_by, range));
    }
    if (decision.frame_step != 0 && playback.paused()) {
      playback.seek(step_target(playback.current_position(), decision.frame_step, range));
    }
    if (decision.screenshot) screenshot_asked = true;
  }

  // The picture of the frame just drawn, still in the read buffer, as a PNG in the current
  // directory; the message gives its absolute path.
  void save_screenshot(double t) {
    const std::filesystem::path relative = screenshot_file_name(t);
    std::error_code error;
    std::filesystem::path name = std::filesystem::absolute(relative, error);
    if (error) name = relative;  // no current directory: the write below says so
    std::vector<std::uint8_t> pixels;
    read_back_frame(targets.size, pixels);
    clear_status();
    try {
      write_png(name, targets.size, pixels.data());
      std::cerr << "zelvorine: screenshot " << name.string() << "\n" << std::flush;
    } catch (const FatalError& error) {
      std::cerr << "zelvorine: " << error.what() << "\n" << std::flush;
    }
  }

  // Starts reading the patch again when it is due; once read, puts its program and curves in
  // place of the running ones. On any failure prints the error as start-up would, on standard
  // output, and keeps them.
  void reload(double t) {
    const std::filesystem::path& path = options.watched_patch;
    if (!preparing.valid()) {
      if (!reload_due(gate, monotonic_ns())) return;
      reload_started(gate);
      preparing = std::async(std::launch::async, prepare_patch, path, &cancel);
      return;
    }
    if (preparing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    PreparedPatch prepared = preparing.get();
    if (!reload_read(gate, prepared.complete, monotonic_ns())) return;
    clear_status();
    try {
      if (!prepared.error.empty()) throw FatalError(prepared.error);
      Animation& animation = *prepared.animation;
      std::vector<UniformValue> values;
      reseek_animation(animation, t);
      frame_values(prepared.bindings, animation, t, values);  // a port the table needs and lacks throws

      GLint previous = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
      build_program(prepared.source);  // on failure the running program stays current
      const UniformLocations locations = resolve_uniforms();
      set_startup_uniforms(locations, targets.size.requested_width, targets.size.requested_height,
                           governor.samples);
      samples_set = governor.samples;
      pass_over_next_frame(governor);
      set_texture_units(locations);
      if (previous != 0) delete_program(static_cast<unsigned>(previous));

      *targets.locations = locations;
      *targets.animation = std::move(animation);
      *targets.bindings = std::move(prepared.bindings);
      fresh_start = true;
      std::cerr << "zelvorine: reloaded " << path.filename().string() << "\n" << std::flush;
    } catch (const ShaderBuildError& error) {
      std::cout << error.what() << "\n" << error.log << "\n" << std::flush;
    } catch (const std::exception& error) {
      std::cout << error.what() << "\n" << std::flush;
    }
  }

  // The frame just presented at `now`: its tally, and the costs that are known by now for the
  // sample count's rule. A frame without a timer query costs the time since the previous swap.
  void measure(std::int64_t now) {
    const std::int64_t interval = tally.last_present_ns >= 0 ? now - tally.last_present_ns : -1;
    tally_frame(tally, samples_set, now);
    results.clear();
    if (timer) timer->collect(results);
    std::int64_t gpu = -1;  // the newest GPU time of a frame drawn with the count in use
    for (const GpuTime& result : results) {
      tally_cost(tally, result.ns);
      if (result.samples == samples_set) gpu = result.ns;
    }
    const std::int64_t cost =
        frame_cost(gpu, interval, governor.period_ns, timer->available() && measured);
    if (cost >= 0) note_frame_cost(governor, FrameCost{now, cost, samples_set});
  }

  void show_status(double t, std::int64_t now) {
    count_frame(rate, now);
    if (!terminal || now - last_status_ns < 250'000'000) return;
    last_status_ns = now;
    const std::string line = status_line(t, rate.per_second, targets.playback->paused(),
                                         rays_status(samples_set, tally.last_cost_ns));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    status_shown = true;
  }
};

LivePath::LivePath(const LiveOptions& options, const LiveTargets& targets)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = options;
  s.targets = targets;
  s.governor = start_governor(options.samples, options.adapt, options.refresh_hz);
  s.tally.period_ns = s.governor.period_ns;
  s.samples_set = options.samples;  // as start-up set it
  s.timer.emplace();
  if (!options.watched_patch.empty()) s.watch.emplace(options.watched_patch);
  if (s.targets.keys != nullptr) {
    s.targets.keys->live_keys = [&s](const KeyDecision& decision) { s.on_keys(decision); };
  }
}

LivePath::~LivePath() {
  if (state_->targets.keys != nullptr) state_->targets.keys->live_keys = nullptr;
  state_->clear_status();
}

std::optional<double> LivePath::frame_time() {
  State& s = *state_;
  MusicPlayer& playback = *s.targets.playback;
  const double t = playback.current_position();
  switch (end_action(t, s.options.to, playback.duration(), s.options.cycle)) {
    case EndAction::PLAY:
      return t;
    case EndAction::QUIT:
      return std::nullopt;
    case EndAction::RESTART:
      playback.seek(s.options.from.value_or(0.0));
      return playback.current_position();
  }
  return t;
}

void LivePath::animate(double t) {
  State& s = *state_;
  if (s.fresh_start || t < s.last_t) {
    reseek_animation(*s.targets.animation, t);
  } else {
    update_animation(*s.targets.animation, t);
  }
  s.fresh_start = false;
  s.last_t = t;
}

void LivePath::after_frame(double t) {
  State& s = *state_;
  if (const std::string notice = s.targets.playback->keep_output(); !notice.empty()) {
    s.clear_status();
    std::cerr << "zelvorine: " << notice << "\n" << std::flush;
  }
  const std::int64_t now = monotonic_ns();
  s.measure(now);
  if (s.screenshot_asked) {
    s.screenshot_asked = false;
    s.save_screenshot(t);
    pass_over_next_frame(s.governor);
  }
  if (s.watch) {
    note_events(s.gate, s.watch->poll(), now);
    if (const std::string notice = s.watch->notice(); !notice.empty()) {
      s.clear_status();
      std::cerr << "zelvorine: " << notice << "\n" << std::flush;
    }
    s.reload(t);
  }
  s.show_status(t, now);
}

void LivePath::begin_draw() {
  State& s = *state_;
  if (s.governor.samples != s.samples_set) {
    set_uniform_int(*s.targets.locations, U_SAMPLES, s.governor.samples);
    s.samples_set = s.governor.samples;
  }
  s.measured = s.timer->begin(s.samples_set);
}

void LivePath::end_draw() {
  state_->timer->end();
}

void LivePath::print_summary() {
  State& s = *state_;
  s.clear_status();
  std::cerr << run_summary_line(s.tally) << "\n" << std::flush;
}

}  // namespace zelvorine
