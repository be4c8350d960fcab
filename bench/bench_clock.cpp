// bench_clock: how smoothly the music clock follows the wall clock, and what loading costs.
//
// Plays a 3-minute Ogg file (made once with the ffmpeg CLI) on SDL's dummy driver and reads the
// position every 16.667 ms, on absolute deadlines, for 10 s. Prints the standard deviation and
// the largest |Δposition − Δwall| between reads, and the counts of repeated values and of
// backward steps, over all reads and again from the first read after the position left 0.
// Then the same for a naive clock (the frames handed out to the device, divided
// by the rate) fed by the same kind of callback; its callback intervals show how regularly the
// driver runs on this machine. Then a run with a seek every second (back and forward in turn):
// whether each seek lands exactly on its target sample, and the same figures between seeks. Also
// prints the time to load the file, to decode the whole track, and the memory the player holds.
//
//   build/bench/bench_clock [music.ogg]
// With BENCH_CLOCK_TRACE=<prefix> set, every read is written to <prefix>.player / .naive.
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_args.hpp"
#include "media/audio_decoder.hpp"
#include "media/music_player.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvorine;

constexpr std::int64_t kTickNs = 16'666'667;
constexpr int kTicks = 600;  // 10 s
constexpr int kDeviceFrames = 1024;

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A field of /proc/self/status, in kB.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// Reads `position` on absolute deadlines, noting the wall time of each read.
template <typename Read>
void sample(std::vector<double>& wall, std::vector<double>& pos, Read position) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (int i = 0; i <= kTicks; ++i) {
    deadline.tv_nsec += kTickNs;
    while (deadline.tv_nsec >= 1'000'000'000) {
      deadline.tv_nsec -= 1'000'000'000;
      ++deadline.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    wall[i] = now_s();
    pos[i] = position();
  }
}

// The figures of the steps between reads `from` to the last.
struct Figures {
  double sd_ms = 0.0;    // standard deviation of Δposition − Δwall
  double max_ms = 0.0;   // largest |Δposition − Δwall|
  double mean_ms = 0.0;  // mean of Δposition − Δwall: the device's pace against the wall clock
  int steps = 0;         // steps counted
  int repeats = 0;       // reads that returned the previous value
  int backwards = 0;     // reads below the previous value
};

Figures figures(const std::vector<double>& wall, const std::vector<double>& pos, int from) {
  Figures f;
  double sum = 0.0, sum_sq = 0.0;
  for (int i = from + 1; i <= kTicks; ++i) {
    const double step = pos[i] - pos[i - 1];
    const double error_ms = (step - (wall[i] - wall[i - 1])) * 1e3;
    sum += error_ms;
    sum_sq += error_ms * error_ms;
    f.max_ms = std::max(f.max_ms, std::abs(error_ms));
    if (step == 0.0) ++f.repeats;
    if (step < 0.0) ++f.backwards;
    ++f.steps;
  }
  f.mean_ms = sum / f.steps;
  f.sd_ms = std::sqrt(std::max(sum_sq / f.steps - f.mean_ms * f.mean_ms, 0.0));
  return f;
}

// Prints the figures of one clock's reads: over all of them, and again from the first read
// after the position left 0 (before that, the first buffer is still queued behind the device's
// start and nothing is heard yet).
void report(const char* label, const std::vector<double>& wall, const std::vector<double>& pos) {
  int moving = 0;
  while (moving < kTicks && pos[moving] == 0.0) ++moving;
  const Figures all = figures(wall, pos, 0);
  const Figures heard = figures(wall, pos, moving);
  std::printf("%-7s SD %.3f ms  max %.3f ms  repeats %d/%d  backward %d\n", label, all.sd_ms,
              all.max_ms, all.repeats, all.steps, all.backwards);
  std::printf(
      "%-7s from %.3f s on: SD %.3f ms  max %.3f ms  repeats %d/%d  backward %d  mean %+.3f ms\n",
      "", wall[moving] - wall[0], heard.sd_ms, heard.max_ms, heard.repeats, heard.steps,
      heard.backwards, heard.mean_ms);
  if (const char* trace = std::getenv("BENCH_CLOCK_TRACE")) {
    std::ofstream out(std::string(trace) + "." + label);
    for (int i = 0; i <= kTicks; ++i) out << wall[i] - wall[0] << " " << pos[i] << "\n";
  }
}

// The naive baseline: the same decoded track through the same kind of callback, its position the
// frames handed out so far. Also notes when each callback ran.
struct NaivePlayer {
  std::vector<float> samples;             // the whole track, stereo at 48 kHz
  std::atomic<std::int64_t> handed{0};    // frames given to the device
  std::vector<double> callback_times;     // seconds, preallocated
  std::atomic<std::size_t> callbacks{0};  // entries of callback_times used

  static void SDLCALL callback(void* user, Uint8* stream, int bytes) {
    auto& self = *static_cast<NaivePlayer*>(user);
    const std::size_t n = self.callbacks.load(std::memory_order_relaxed);
    if (n < self.callback_times.size()) {
      self.callback_times[n] = now_s();
      self.callbacks.store(n + 1, std::memory_order_release);
    }
    const std::int64_t frames = bytes / static_cast<int>(2 * sizeof(float));
    const std::int64_t at = self.handed.load(std::memory_order_relaxed);
    const auto total = static_cast<std::int64_t>(self.samples.size() / 2);
    const std::int64_t count = std::clamp<std::int64_t>(total - at, 0, frames);
    std::memcpy(stream, self.samples.data() + at * 2, static_cast<std::size_t>(count) * 8);
    std::memset(stream + count * 8, 0, static_cast<std::size_t>(bytes - count * 8));
    self.handed.store(at + count, std::memory_order_release);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bench_args::Usage usage{
      "bench_clock", "[music.ogg]",
      "How smoothly the music clock follows the wall clock, and what loading costs. Without a\n"
      "file, a 3-minute tone is made once in the temporary directory.\n"};
  bench_args::answer_help(usage, argc, argv);
  bench_args::check_count(usage, argc, argv, 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  const fs::path music =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zelvorine-3min.ogg";
  if (fs::exists(music) && !fs::is_regular_file(music)) {
    bench_args::usage_error(usage, music.string() + " is not a file");
  }
  if (!fs::exists(music)) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=180 -ac 2 "
        "-c:a libvorbis " +
        bench_args::shell_quote(music.string());
    std::printf("making %s\n", music.c_str());
    if (std::system(command.c_str()) != 0) return 1;
  }

  // Loading, as start-up does it on every invocation.
  const long rss_start = status_kb("VmRSS:");
  double started = now_s();
  auto player = std::make_unique<MusicPlayer>(music);
  const double load_ms = (now_s() - started) * 1e3;
  std::printf("file %s, %.6f s\n", music.c_str(), player->duration());
  std::printf("load (open, probe, first frame): %.2f ms, +%ld kB resident\n", load_ms,
              status_kb("VmRSS:") - rss_start);

  // The whole track through the decoder alone: the work the player's decoding thread spreads
  // over the playing time.
  NaivePlayer naive;
  {
    started = now_s();
    AudioDecoder decoder(music, 48000, 2);
    naive.samples.resize(static_cast<std::size_t>(decoder.total_frames()) * 2);
    std::size_t done = 0;
    while (const std::size_t got = decoder.read(naive.samples.data() + done * 2, 8192)) {
      done += got;
    }
    const double elapsed = now_s() - started;
    std::printf("decoding the whole track: %.0f ms (%.0fx real time), %zu kB as floats\n",
                elapsed * 1e3, player->duration() / elapsed,
                naive.samples.size() * sizeof(float) / 1024);
  }
  naive.callback_times.resize(2 * kTicks);

  // The player's clock. (The dummy driver opens one device at a time, so the naive clock runs
  // afterwards.)
  const long rss_before_play = status_kb("VmRSS:");
  started = now_s();
  player->play();
  std::printf("play() until the device runs: %.2f ms\n", (now_s() - started) * 1e3);
  std::vector<double> wall(kTicks + 1), player_pos(kTicks + 1), naive_pos(kTicks + 1);
  std::vector<double> naive_wall(kTicks + 1);
  sample(wall, player_pos, [&] { return player->current_position(); });
  const long rss_played = status_kb("VmRSS:") - rss_before_play;

  // A seek every second, in the middle of the read interval, as the keys do it: 3 s back, then
  // 5 s forward, alternately (a seek forward past what is decoded would wait for the decoder,
  // which keeps 8 s ahead; that is the decoder's figure, not the clock's).
  std::vector<double> seek_wall(kTicks + 1), seek_pos(kTicks + 1);
  std::vector<int> seek_ticks;
  int exact = 0;
  int seeks = 0;
  int tick = 0;
  sample(seek_wall, seek_pos, [&] {
    if (tick % 60 == 30) {
      const double target = player->current_position() + (seeks % 2 == 0 ? -3.0 : 5.0);
      player->seek(target);
      ++seeks;
      seek_ticks.push_back(tick);
      if (player->current_position() == std::round(target * 48000.0) / 48000.0) ++exact;
    }
    ++tick;
    return player->current_position();
  });
  player.reset();

  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = kDeviceFrames;
  wanted.callback = &NaivePlayer::callback;
  wanted.userdata = &naive;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) {
    std::printf("SDL_OpenAudioDevice: %s\n", SDL_GetError());
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  sample(naive_wall, naive_pos, [&] {
    return static_cast<double>(naive.handed.load(std::memory_order_acquire)) / 48000.0;
  });
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);

  report("player", wall, player_pos);
  {
    // Between seeks: every step except the one across a seek; the reads that still stand on the
    // target while the device plays out the buffer queued before the seek are counted apart.
    double sum = 0.0, sum_sq = 0.0, max_ms = 0.0;
    int steps = 0, repeats = 0, held = 0, backwards = 0;
    std::size_t next_seek = 0;
    for (int i = 1; i <= kTicks; ++i) {
      if (next_seek < seek_ticks.size() && i == seek_ticks[next_seek]) {
        ++next_seek;
        continue;
      }
      const double step = seek_pos[i] - seek_pos[i - 1];
      const bool after_seek = next_seek > 0 && i - seek_ticks[next_seek - 1] <= 2;
      if (step == 0.0 && after_seek) {
        ++held;
        continue;
      }
      if (after_seek) continue;  // the first step once the new sound plays
      const double error_ms = (step - (seek_wall[i] - seek_wall[i - 1])) * 1e3;
      sum += error_ms;
      sum_sq += error_ms * error_ms;
      max_ms = std::max(max_ms, std::abs(error_ms));
      if (step == 0.0) ++repeats;
      if (step < 0.0) ++backwards;
      ++steps;
    }
    const double mean = sum / steps;
    std::printf(
        "seeking %d seeks, %d exact to the sample; between seeks: SD %.3f ms  max %.3f ms  "
        "repeats %d/%d  backward %d; reads held on the target after a seek %d\n",
        seeks, exact, std::sqrt(std::max(sum_sq / steps - mean * mean, 0.0)), max_ms, repeats,
        steps, backwards, held);
  }
  report("naive", naive_wall, naive_pos);
  const std::size_t n = naive.callbacks.load(std::memory_order_acquire);
  double interval_sum = 0.0, interval_sq = 0.0, interval_max = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double interval = (naive.callback_times[i] - naive.callback_times[i - 1]) * 1e3;
    interval_sum += interval;
    interval_sq += interval * interval;
    interval_max = std::max(interval_max, interval);
  }
  const double interval_mean = interval_sum / static_cast<double>(n - 1);
  std::printf("device  callback interval mean %.3f ms (nominal %.3f), SD %.3f ms, max %.1f ms\n",
              interval_mean, kDeviceFrames / 48.0,
              std::sqrt(std::max(
                  interval_sq / static_cast<double>(n - 1) - interval_mean * interval_mean, 0.0)),
              interval_max);
  std::printf("player memory after %.0f s of playing: +%ld kB resident\n", wall[kTicks] - wall[0],
              rss_played);
  return 0;
}
