#include "media/music_player.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.hpp"
#include "media/audio_decoder.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Real SDL audio drivers without a sound card: "dummy" throws the samples away at the pace of
// real time, "disk" writes them to a file at that pace.
class MusicPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zelvorine-player-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  void TearDown() override { ::unsetenv("SDL_AUDIODRIVER"); }

  // An Ogg Vorbis sine tone made by the ffmpeg CLI.
  static fs::path tone(double seconds, int rate, int channels) {
    const fs::path path = dir_ / ("tone-" + std::to_string(seconds) + "-" + std::to_string(rate) +
                                  "-" + std::to_string(channels) + ".ogg");
    if (!fs::exists(path)) {
      const std::string command =
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" +
          std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
          std::to_string(channels) + " -c:a libvorbis " + path.string();
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return path;
  }

  // Reads the position every 5 ms for `span`; checks it never steps back, and returns the reads.
  static std::vector<double> watch(const MusicPlayer& player, std::chrono::milliseconds span) {
    std::vector<double> reads;
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      reads.push_back(player.current_position());
      if (reads.size() > 1) {
        EXPECT_GE(reads.back(), reads[reads.size() - 2]);
      }
      std::this_thread::sleep_for(5ms);
    }
    return reads;
  }

  static inline fs::path dir_;
};

// Loading touches no audio device; before play() the clock stands at 0 whatever the toggles do.
TEST_F(MusicPlayerTest, LoadsWithoutStarting) {
  ::setenv("SDL_AUDIODRIVER", "nonexistent", 1);  // any use of the device would warn
  const fs::path path = tone(1.2345, 48000, 2);
  testing::internal::CaptureStderr();
  MusicPlayer player(path);
  EXPECT_EQ(player.duration(), AudioDecoder(path, 48000, 2).duration());
  EXPECT_FALSE(player.paused());
  player.toggle();
  EXPECT_TRUE(player.paused());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(player.current_position(), 0.0);
  player.toggle();
  EXPECT_FALSE(player.paused());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(player.current_position(), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_THROW(MusicPlayer(dir_ / "nothing-here.ogg"), FatalError);
}

// Playing on a device and playing without one keep the same clock: it follows the wall clock,
// never steps back, stands still exactly while paused, continues from there, and rests on the
// duration once the music is over.
TEST_F(MusicPlayerTest, ClockFollowsPlayPauseResumeAndEnd) {
  for (const char* driver : {"dummy", "nonexistent"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    MusicPlayer player(tone(0.777, 44100, 1));  // resampled to the device's rate
    testing::internal::CaptureStderr();
    const auto started = Clock::now();
    player.play();
    const std::string warnings = testing::internal::GetCapturedStderr();
    if (std::string(driver) == "dummy") {
      EXPECT_EQ(warnings, "");
    } else {
      EXPECT_EQ(warnings.rfind("zelvorine: no audio output (", 0), 0U) << warnings;
      EXPECT_NE(warnings.find("nonexistent"), std::string::npos) << "SDL's reason: " << warnings;
      EXPECT_EQ(warnings.find('\n'), warnings.size() - 1) << "one line: " << warnings;
    }

    // Moving, and never ahead of the wall clock by more than the device's buffering. (How far it
    // lags depends on how promptly a loaded machine runs the audio thread.)
    watch(player, 200ms);
    const double before_pause = player.current_position();
    const double wall = seconds_since(started);
    EXPECT_GT(before_pause, 0.02);
    EXPECT_LT(before_pause, wall + 0.05);
    player.toggle();
    EXPECT_TRUE(player.paused());
    const double frozen = player.current_position();
    EXPECT_GE(frozen, before_pause);
    EXPECT_LT(frozen, before_pause + 0.01);
    for (const double read : watch(player, 150ms)) EXPECT_EQ(read, frozen);

    player.toggle();
    EXPECT_FALSE(player.paused());
    const auto resumed = Clock::now();
    const double first = player.current_position();
    EXPECT_GE(first, frozen);
    EXPECT_LT(first, frozen + 0.03);
    watch(player, 150ms);
    const double moved = player.current_position() - frozen;
    EXPECT_GT(moved, 0.02);
    EXPECT_LT(moved, seconds_since(resumed) + 0.05);

    // The end of the 0.777 s of music: the position comes to rest on the duration.
    const auto deadline = Clock::now() + 10s;
    while (player.current_position() < player.duration() && Clock::now() < deadline) {
      watch(player, 50ms);
    }
    EXPECT_EQ(player.current_position(), player.duration());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.current_position(), player.duration());
  }
}

// What the device is handed is the decoded music from its first sample, then silence. (Before
// it, the device may have played whole buffers of silence while it was opened but not started.)
// The track is longer than the decoder keeps ahead of the device, and the device takes a buffer
// every 5 ms, four times as fast as it plays, so the decoding catches up with it many times.
TEST_F(MusicPlayerTest, DeviceReceivesTheMusic) {
  const fs::path raw = dir_ / "device.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "5", 1);
  const fs::path path = tone(12.3456, 48000, 2);
  {
    MusicPlayer player(path);
    player.play();
    const auto deadline = Clock::now() + 30s;
    while (player.current_position() < player.duration() && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(player.current_position(), player.duration());
    std::this_thread::sleep_for(100ms);  // a buffer of silence after the music
  }
  ::unsetenv("SDL_DISKAUDIOFILE");
  ::unsetenv("SDL_DISKAUDIODELAY");

  AudioDecoder decoder(path, 48000, 2);
  std::vector<float> expected(static_cast<std::size_t>(decoder.total_frames()) * 2);
  ASSERT_EQ(decoder.read(expected.data(), static_cast<std::size_t>(decoder.total_frames())),
            static_cast<std::size_t>(decoder.total_frames()));

  std::ifstream in(raw, std::ios::binary);
  const std::size_t bytes = fs::file_size(raw);
  std::vector<float> written(bytes / sizeof(float));
  in.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(bytes));
  constexpr std::size_t kBufferFloats = 1024 * 2;
  std::size_t lead = 0;
  while (lead + kBufferFloats <= written.size() &&
         std::all_of(written.begin() + static_cast<std::ptrdiff_t>(lead),
                     written.begin() + static_cast<std::ptrdiff_t>(lead + kBufferFloats),
                     [](float sample) { return sample == 0.0f; })) {
    lead += kBufferFloats;
  }
  ASSERT_GE(written.size(), lead + expected.size() + kBufferFloats)
      << "the device got less than the music and one buffer of silence";
  const auto music = written.begin() + static_cast<std::ptrdiff_t>(lead);
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), music);
  EXPECT_EQ(mismatch.first, expected.end())
      << "differs from frame " << (mismatch.first - expected.begin()) / 2 << " of "
      << expected.size() / 2;
  EXPECT_TRUE(std::all_of(music + static_cast<std::ptrdiff_t>(expected.size()), written.end(),
                          [](float sample) { return sample == 0.0f; }));
}

// Seeks land on the sample, paused or playing, back or forward, and clamp to the track; a frame
// step of 1/60 s moves exactly 800 samples. Before play() a seek says where playing starts.
TEST_F(MusicPlayerTest, SeeksLandOnTheSample) {
  for (const char* driver : {"dummy", "nonexistent"}) {
    SCOPED_TRACE(driver);
    ::setenv("SDL_AUDIODRIVER", driver, 1);
    MusicPlayer player(tone(6.0, 44100, 2));
    player.seek(2.5);
    EXPECT_EQ(player.current_position(), 2.5);
    testing::internal::CaptureStderr();
    player.play();
    testing::internal::GetCapturedStderr();
    watch(player, 100ms);
    EXPECT_GE(player.current_position(), 2.5);
    EXPECT_LT(player.current_position(), 2.5 + 0.3);

    for (const bool paused : {false, true}) {
      if (paused) player.toggle();
      // With a device the position holds at the target until the new sound is heard; without
      // one, the timer runs on from the target at once.
      const bool timer = std::string(driver) != "dummy" && !paused;
      const auto lands_on = [&](double expected) {
        const double position = player.current_position();
        if (timer) {
          EXPECT_GE(position, expected);
          EXPECT_LT(position, expected + 0.002);
        } else {
          EXPECT_EQ(position, expected);
        }
      };
      for (const double target : {1.0, 4.0, 0.123456, 3.0}) {
        SCOPED_TRACE(target);
        player.seek(target);
        lands_on(std::round(target * 48000) / 48000);
      }
      player.seek(-1.0);
      lands_on(0.0);
      player.seek(99.0);
      EXPECT_EQ(player.current_position(), player.duration());
      player.seek(3.0);
      player.seek(3.0 + 1.0 / 60.0);
      lands_on((144000.0 + 800.0) / 48000);
      player.seek(3.0 - 1.0 / 60.0);
      lands_on((144000.0 - 800.0) / 48000);
    }
    // Paused, the position holds at the target; resumed, it moves on from there and never back.
    for (const double read : watch(player, 60ms)) EXPECT_EQ(read, (144000.0 - 800.0) / 48000);
    player.toggle();
    const std::vector<double> reads = watch(player, 300ms);
    EXPECT_GE(reads.front(), (144000.0 - 800.0) / 48000);
    EXPECT_GT(reads.back(), reads.front() + 0.1);
  }
}

// The sound after a seek is the music from the target on, whether the seek came before play()
// or while playing. The music is a chirp, so that every stretch of it is found in one place only.
TEST_F(MusicPlayerTest, DeviceReceivesTheMusicFromTheSeekOn) {
  const fs::path path = dir_ / "chirp.ogg";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                         "\"aevalsrc=0.5*sin(2*PI*(100+200*t)*t):s=48000:d=4\" -ac 2 -c:a "
                         "libvorbis " +
                         path.string())
                            .c_str()),
            0);
  AudioDecoder decoder(path, 48000, 2);
  std::vector<float> music(static_cast<std::size_t>(decoder.total_frames()) * 2);
  ASSERT_EQ(decoder.read(music.data(), static_cast<std::size_t>(decoder.total_frames())),
            static_cast<std::size_t>(decoder.total_frames()));

  const fs::path raw = dir_ / "seek.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  // About the pace of real playback, so that a loaded machine's decoding thread keeps ahead.
  ::setenv("SDL_DISKAUDIODELAY", "20", 1);
  {
    MusicPlayer player(path);
    player.seek(0.5);
    player.play();
    while (player.current_position() < 1.5) std::this_thread::sleep_for(5ms);
    player.seek(3.0);
    const auto deadline = Clock::now() + 30s;
    while (player.current_position() < player.duration() && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);
  }
  ::unsetenv("SDL_DISKAUDIOFILE");
  ::unsetenv("SDL_DISKAUDIODELAY");

  std::ifstream in(raw, std::ios::binary);
  std::vector<float> written(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(written.data()),
          static_cast<std::streamsize>(written.size() * sizeof(float)));
  // Where a stretch of the music starting at `frame` begins in what the device got.
  const auto find = [&](std::size_t frame) {
    const auto stretch = music.begin() + static_cast<std::ptrdiff_t>(frame * 2);
    return std::search(written.begin(), written.end(), stretch, stretch + 2048);
  };
  const auto first = find(24000);
  ASSERT_NE(first, written.end()) << "the music from 0.5 s";
  EXPECT_TRUE(std::all_of(written.begin(), first, [](float v) { return v == 0.0f; }))
      << "nothing before the start";
  const auto second = find(144000);
  ASSERT_NE(second, written.end()) << "the music from 3.0 s";
  const std::size_t rest = music.size() - 144000 * 2;
  ASSERT_GE(static_cast<std::size_t>(written.end() - second), rest);
  EXPECT_TRUE(std::equal(music.begin() + 144000 * 2, music.end(), second))
      << "the music plays on from the seek to its end";
  // Between the two: the music from 0.5 s on, without a gap, up to the seek.
  const std::size_t played = static_cast<std::size_t>(second - first) / 2;
  EXPECT_GT(played, 48000u);
  EXPECT_TRUE(std::equal(first, second, music.begin() + 24000 * 2));
}

}  // namespace
}  // namespace zelvorine
