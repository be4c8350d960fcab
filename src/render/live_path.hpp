// live_path.hpp: what live playback does beyond drawing frames: the range (--from, --to,
// --cycle), the live keys (seeks, frame steps, screenshots), reloading the patch (--watch), the
// sample count (--adapt, by the rule of ray_governor.hpp), the status line and the run's summary.
//
// Created by the frame loop for a live run and destroyed when it ends; main thread, context
// current. It installs the live keys into the window's key target and takes them out again. A
// screenshot or a reload that fails prints its error and the demo goes on; what it throws is
// only what the frame loop would (GL failures).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/output_size.hpp"
#include "patch/animation.hpp"
#include "render/program.hpp"
#include "render/uniforms.hpp"

namespace zelvorine {

class MusicPlayer;
struct KeyTarget;

// The live options, as the command line gave them.
struct LiveOptions {
  std::optional<double> from;           // --from: where the music starts, and Home and --cycle go
  std::optional<double> to;             // --to: the program ends there (or restarts with cycle)
  bool cycle = false;                   // --cycle: start again at the end, forever
  std::filesystem::path watched_patch;  // --watch: the patch document to reload; empty: off
  int samples = 4;                      // --samples: the count (with adapt, the most it may be)
  bool adapt = false;                   // --adapt: the count follows the frames' GPU time
  int refresh_hz = 0;                   // the display's refresh rate; 0: it reports none (60 Hz)
};

// What the live path works on; owned by the start-up sequence and the frame loop.
struct LiveTargets {
  MusicPlayer* playback{};        // the clock, seeks and the duration
  KeyTarget* keys{};              // where the live keys are installed
  OutputSize size;                // the screenshot's size, and iResolution of a reloaded program
  UniformLocations* locations{};  // replaced by a reload
  Animation* animation{};         // replaced by a reload
  FrameBindings* bindings{};      // replaced by a reload
};

class LivePath {
 public:
  LivePath(const LiveOptions& options, const LiveTargets& targets);
  ~LivePath();
  LivePath(const LivePath&) = delete;
  LivePath& operator=(const LivePath&) = delete;

  // The demo time of the next frame, after the end of the range has been dealt with; nothing when
  // the program is to end (--to reached without --cycle).
  std::optional<double> frame_time();

  // The animation at t: a fresh start after a jump back in time or a reload, the forward-only
  // update otherwise.
  void animate(double t);

  // Around the frame's draw and blit: sets iSamples when the count has changed, and measures
  // the GPU time in between.
  void begin_draw();
  void end_draw();

  // After the events of the frame drawn at t: its screenshot if F12 asked for one, a reload of
  // the patch when due, the frame's tally and the sample count's rule, and the status line.
  void after_frame(double t);

  // The run's closing line on the error stream (clearing the status line on a terminal).
  void print_summary();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvorine
