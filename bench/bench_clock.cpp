// bench_clock: how smoothly the music clock follows the wall clock, and what loading costs.
//
// Plays a 3-minute Ogg file (made once with the ffmpeg CLI) on SDL's dummy driver and reads the
// position every 16.667 ms, on absolute deadlines, for 10 s. Prints the standard deviation and
// the largest |Δposition − Δwall| between reads, and the counts of repeated values and of
// backward steps, for the player's clock and for a naive clock (the frames handed out to the
// device divided by the rate) fed by the same kind of callback. Also prints the time to load the
// file, to decode the whole track, and the memory the player holds.
//
//   build/bench/bench_clock [music.ogg]
#include <SDL.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_decoder.hpp"
#include "media/music_player.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvorine;

constexpr std::int64_t kTickNs = 16'666'667;
constexpr int kTicks = 600;  // 10 s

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

// Reads `position` on absolute deadlines and prints the figures.
void sample(const char* label, const std::function<double()>& position) {
  std::vector<double> wall(kTicks + 1);
  std::vector<double> pos(kTicks + 1);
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
  double sum = 0.0, sum_sq = 0.0, worst = 0.0;
  int repeats = 0, backwards = 0;
  for (int i = 1; i <= kTicks; ++i) {
    const double step = pos[i] - pos[i - 1];
    const double error_ms = (step - (wall[i] - wall[i - 1])) * 1e3;
    sum += error_ms;
    sum_sq += error_ms * error_ms;
    worst = std::max(worst, std::abs(error_ms));
    if (step == 0.0) ++repeats;
    if (step < 0.0) ++backwards;
  }
  const double mean = sum / kTicks;
  const double sd = std::sqrt(std::max(sum_sq / kTicks - mean * mean, 0.0));
  const double drift_ms = ((pos[kTicks] - pos[0]) - (wall[kTicks] - wall[0])) * 1e3;
  if (const char* trace = std::getenv("BENCH_CLOCK_TRACE")) {
    std::ofstream out(std::string(trace) + "." + label);
    for (int i = 0; i <= kTicks; ++i) out << wall[i] - wall[0] << " " << pos[i] << "\n";
  }
  std::printf("%-10s SD %.3f ms  max %.3f ms  repeats %d/%d  backward %d  drift over %.1f s %+.2f ms\n",
              label, sd, worst, repeats, kTicks, backwards, wall[kTicks] - wall[0], drift_ms);
}

// The naive baseline: the same decoded track through the same kind of callback, its position the
// frames handed out so far.
struct NaivePlayer {
  std::vector<float> samples;          // the whole track, stereo at 48 kHz
  std::atomic<std::int64_t> handed{0};  // frames given to the device

  static void SDLCALL callback(void* user, Uint8* stream, int bytes) {
    auto& self = *static_cast<NaivePlayer*>(user);
    const std::int64_t frames = bytes / static_cast<int>(2 * sizeof(float));
    const std::int64_t at = self.handed.load(std::memory_order_relaxed);
    const std::int64_t total = static_cast<std::int64_t>(self.samples.size() / 2);
    const std::int64_t count = std::clamp<std::int64_t>(total - at, 0, frames);
    std::memcpy(stream, self.samples.data() + at * 2, static_cast<std::size_t>(count) * 8);
    std::memset(stream + count * 8, 0, static_cast<std::size_t>(bytes - count * 8));
    self.handed.store(at + count, std::memory_order_release);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  fs::path music = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zelvorine-3min.ogg";
  if (!fs::exists(music)) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=180 -ac 2 "
        "-c:a libvorbis " + music.string();
    std::printf("making %s\n", music.c_str());
    if (std::system(command.c_str()) != 0) return 1;
  }

  // Loading, as start-up does it on every invocation.
  const long rss_start = status_kb("VmRSS:");
  double started = now_s();
  auto player = std::make_unique<MusicPlayer>(music);
  const double load_ms = (now_s() - started) * 1e3;
  const long rss_loaded = status_kb("VmRSS:");
  std::printf("file %s, %.6f s\n", music.c_str(), player->duration());
  std::printf("load (open, probe, first frame): %.2f ms, +%ld kB resident\n", load_ms,
              rss_loaded - rss_start);

  // The whole track through the decoder alone: the work the player's decoding thread does.
  std::vector<float> track;
  {
    started = now_s();
    AudioDecoder decoder(music, 48000, 2);
    track.resize(static_cast<std::size_t>(decoder.total_frames()) * 2);
    std::size_t done = 0;
    while (std::size_t got = decoder.read(track.data() + done * 2, 8192)) done += got;
    std::printf("decoding the whole track: %.0f ms (%.0fx real time)\n", (now_s() - started) * 1e3,
                player->duration() / (now_s() - started));
  }

  const long rss_before_play = status_kb("VmRSS:");
  started = now_s();
  player->play();
  std::printf("play() until the device runs: %.2f ms\n", (now_s() - started) * 1e3);
  sample("player", [&] { return player->current_position(); });
  std::printf("player memory once decoded: +%ld kB resident\n",
              status_kb("VmRSS:") - rss_before_play);
  player.reset();

  // The naive clock on the same driver and buffer size.
  NaivePlayer naive;
  naive.samples = std::move(track);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
  SDL_AudioSpec wanted{};
  wanted.freq = 48000;
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 2;
  wanted.samples = 1024;
  wanted.callback = &NaivePlayer::callback;
  wanted.userdata = &naive;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
  if (device == 0) return 1;
  SDL_PauseAudioDevice(device, 0);
  sample("naive", [&] {
    return static_cast<double>(naive.handed.load(std::memory_order_acquire)) / 48000.0;
  });
  SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::printf("peak resident: %ld kB\n", status_kb("VmHWM:"));
  return 0;
}
