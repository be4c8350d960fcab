// music_player.hpp: the music player `playback`, the demo's clock in live mode.
//
// Owns the decoded music and, once play() has been called, the SDL audio device that plays it
// on SDL's own audio thread. Lives from step 1 of start-up until the process ends. All methods
// are called from the main thread. Loading failures throw FatalError naming the file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace zelvorine {

class MusicPlayer {
 public:
  // Opens and probes the file, opens its decoder and decodes the first frame.
  explicit MusicPlayer(const std::filesystem::path& path);
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

  // Opens the output device and starts playing from the start, or from where a seek before it
  // put the position. Without a device it prints one warning line on the error stream and runs
  // on a monotonic clock instead.
  void play();
  // Moves the position to `seconds`, clamped to 0 and the duration, exact to the sample at the
  // output rate: the next current_position() returns it, paused or not, and the sound that plays
  // next starts there. Before play() it sets where playing will start.
  void seek(double seconds);
  void pause();
  void resume();
  void toggle();  // resume when paused, pause otherwise

  // Once a frame while playing: notices an output device that has gone away (a sound server that
  // ended or restarted), after which the clock runs on the timer, and seeks the default device
  // again about once a second; once one opens, the sound goes on from the current position.
  // Returns a line to show when either happens (once each), else nothing.
  std::string keep_output();
  bool paused() const;

  // Seconds from the start of the file, following what is heard; never steps backwards between
  // seeks.
  double current_position() const;
  // The file's length in seconds, exact to the sample.
  double duration() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelvorine
