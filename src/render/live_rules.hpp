// live_rules.hpp: the decisions of live playback beyond plain playing: where a seek or a frame
// step lands, what happens at the end of the range, the frame rate and the status line.
//
// Plain records and pure functions, called by the live path of the frame loop on the main
// thread. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvorine {

// One frame of demo time, for a frame step.
inline constexpr double kFrameStepSeconds = 1.0 / 60.0;

// The part of the music live playback moves in: --from (or 0) to --to (or the music's end).
struct PlayRange {
  double start = 0.0;
  double end = 0.0;
};

// The range for the options and the music's duration; --to beyond the music ends at the music.
PlayRange play_range(std::optional<double> from, std::optional<double> to, double duration);

// The position a seek by `by` seconds from `position` lands on, within the range.
double seek_target(double position, double by, const PlayRange& range);

// The position `frames` frame steps from `position` land on, within the range.
double step_target(double position, int frames, const PlayRange& range);

// What the live loop does with a frame at demo time t.
enum class EndAction {
  PLAY,     // draw it
  QUIT,     // --to has been reached: end the program (status 0)
  RESTART,  // --cycle: seek back to the start (or --from) and draw from there
};

// At the end of the range (--to, or the music's end), --cycle restarts and --to quits; with
// neither, the music's end changes nothing and the loop goes on drawing.
EndAction end_action(double t, std::optional<double> to, double duration, bool cycle);

// The frames per second over the last whole second of wall time.
struct FrameRate {
  std::int64_t window_start_ns = -1;  // when the current second began; -1 before the first frame
  long frames_in_window = 0;          // frames drawn since then
  double per_second = 0.0;            // the figure of the last whole second
};

// Counts a frame drawn at `now_ns`; every full second the figure is renewed.
void count_frame(FrameRate& rate, std::int64_t now_ns);

// The status line, without a line feed: "1:05.250  59.9 fps", then `beside` (the rays and the GPU
// time), and "  paused" while paused.
std::string status_line(double t, double frames_per_second, bool paused,
                        const std::string& beside = "");

}  // namespace zelvorine
