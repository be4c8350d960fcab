#include "media/music_player.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <thread>

#include "base/errors.hpp"
#include "base/monotonic.hpp"
#include "media/audio_decoder.hpp"
#include "media/music_clock.hpp"

namespace zelvorine {
namespace {

// The format the music is decoded to and the device is asked for; SDL converts if the device
// wants something else.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Frames per callback: about 21 ms at 48 kHz.
constexpr Uint16 kDeviceFrames = 1024;
// Frames decoded before the device starts, so that the first callbacks never wait on the decoder.
constexpr std::int64_t kHeadStartFrames = kRate / 4;
// Frames the background decoder writes between two publications of its progress.
constexpr std::size_t kDecodeChunkFrames = 8192;
// How far the decoder keeps ahead of the frames handed out, and how long it rests when it is.
constexpr std::int64_t kDecodeAheadFrames = 8 * kRate;
constexpr std::chrono::milliseconds kDecodeIdle{50};
// How often a lost output device is sought again.
constexpr std::chrono::nanoseconds kReopenInterval = std::chrono::seconds(1);

// ALSA's error handler type, and one that says nothing.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error,
                                  const char* format, ...);
extern "C" void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// Without a sound card, ALSA prints a screenful of its own errors on the error stream while SDL
// probes it. The cause still reaches us through SDL's message, so ALSA's own printing is turned
// off. SDL loads the same library later; this reference is kept for the life of the process.
void quiet_alsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (alsa == nullptr) return;
  using SetHandler = int (*)(AlsaErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(&quiet_alsa_error);
  }
}

}  // namespace

// The track is decoded into memory once playing starts: the first quarter second on the main
// thread, the rest on a background thread that keeps a few seconds ahead of the device and
// publishes its progress in `decoded`. Memory for the whole track is reserved at once and
// becomes resident as it is written. The audio callback copies from that memory, never
// allocates or locks, and publishes an anchor for the clock after every buffer.
struct MusicPlayer::State {
  std::filesystem::path path;             // the music file, for messages
  std::unique_ptr<AudioDecoder> decoder;  // main thread until play(), then the decoding thread
  double duration = 0.0;                  // seconds, exact to the sample
  std::int64_t total_frames = 0;          // frames of the whole track at kRate

  std::unique_ptr<float[]> samples;        // the decoded track, kChannels floats per frame
  std::atomic<std::int64_t> decoded{0};    // frames of `samples` written so far
  std::atomic<bool> stop_decoding{false};  // asks the decoding thread to finish early
  std::thread decoding;                    // fills `samples` after the head start

  std::int64_t handed_out = 0;  // frames given to the device; written by the callback only
  CallbackCadence cadence;      // the callbacks' filtered pace; the callback's, or the main
                                // thread's while the callback does not run
  AnchorCell anchor;            // the clock's latest anchor; written by the callback, or by the
                                // main thread while the callback does not run
  MusicClock clock;             // the reading side, main thread

  std::int64_t start_frame = 0;    // where play() starts, set by a seek before it
  bool started = false;            // play() has been called
  bool paused = false;             // our pause state, as paused() reports it
  bool audio_initialised = false;  // SDL's audio subsystem is up and must be shut down
  SDL_AudioDeviceID device = 0;    // the open output device, 0 when playing without sound
  bool output_lost = false;        // the device went away while playing; it is sought again
  std::int64_t next_reopen_ns = 0;  // when keep_output() tries the default device again

  // Decodes into `samples` up to `until` frames; returns false at the end of the track.
  bool decode_until(std::int64_t until) {
    std::int64_t done = decoded.load(std::memory_order_relaxed);
    while (done < until) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(until - done, static_cast<std::int64_t>(kDecodeChunkFrames)));
      const std::size_t got = decoder->read(samples.get() + done * kChannels, want);
      if (got == 0) return false;
      done += static_cast<std::int64_t>(got);
      decoded.store(done, std::memory_order_release);
    }
    return done < total_frames;
  }

  // The rest of the track, on the decoding thread, kept a few seconds ahead of the device so
  // that the work is spread over the playing time instead of competing with the start of the
  // demo. A failure part-way leaves silence behind it.
  void decode_rest() {
    try {
      while (!stop_decoding.load(std::memory_order_relaxed)) {
        const std::int64_t done = decoded.load(std::memory_order_relaxed);
        const auto played = static_cast<std::int64_t>(anchor.load().end);
        if (done - played >= kDecodeAheadFrames) {
          std::this_thread::sleep_for(kDecodeIdle);
          continue;
        }
        if (!decode_until(
                std::min(done + static_cast<std::int64_t>(kDecodeChunkFrames), total_frames))) {
          break;
        }
      }
    } catch (const std::exception& error) {
      std::cerr << "zelvorine: " << error.what() << "; the rest of the music is silent\n";
    }
    const std::int64_t done = decoded.load(std::memory_order_relaxed);
    if (done < total_frames && !stop_decoding.load(std::memory_order_relaxed)) {
      std::fill(samples.get() + done * kChannels, samples.get() + total_frames * kChannels, 0.0f);
      decoded.store(total_frames, std::memory_order_release);
    }
    decoder.reset();
  }

  // SDL's audio thread: the next buffer of the track, silence past its end or past what is
  // decoded yet.
  static void SDLCALL callback(void* user, Uint8* stream, int bytes) {
    auto& self = *static_cast<State*>(user);
    const std::int64_t now = monotonic_ns();
    const std::int64_t frames = bytes / static_cast<int>(kChannels * sizeof(float));
    const std::int64_t ready = self.decoded.load(std::memory_order_acquire);
    const std::int64_t count = std::clamp<std::int64_t>(ready - self.handed_out, 0, frames);
    const auto copied = static_cast<std::size_t>(count * kChannels) * sizeof(float);
    std::memcpy(stream, self.samples.get() + self.handed_out * kChannels, copied);
    std::memset(stream + copied, 0, static_cast<std::size_t>(bytes) - copied);
    const std::int64_t before = self.handed_out;
    self.handed_out += count;
    if (static_cast<double>(frames) != self.cadence.buffer_frames) {
      self.cadence = make_cadence(kRate, static_cast<double>(frames));
    }
    self.anchor.store(callback_anchor(self.cadence, before, self.handed_out, now));
  }

  // Opens the default output device, paused, for the callback; 0 when there is none (SDL's
  // message then says why). `obtained` receives what the device took.
  SDL_AudioDeviceID open_output(SDL_AudioSpec& obtained) {
    SDL_AudioSpec wanted{};
    wanted.freq = kRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kChannels;
    wanted.samples = kDeviceFrames;
    wanted.callback = &State::callback;
    wanted.userdata = this;
    obtained = SDL_AudioSpec{};
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  }

  // Plays without sound: the clock runs on the monotonic timer alone, up to the track's end.
  void run_silent(const std::string& cause) {
    std::cerr << "zelvorine: no audio output (" << cause << "); playing without sound\n";
    const auto start = static_cast<double>(start_frame);
    clock.last = start;
    anchor.store({start, static_cast<double>(total_frames), monotonic_ns(), kRate});
  }

  void close_device() {
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
    stop_decoding.store(true, std::memory_order_relaxed);
    if (decoding.joinable()) decoding.join();
    if (audio_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_initialised = false;
  }
};

MusicPlayer::MusicPlayer(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.decoder = std::make_unique<AudioDecoder>(path, kRate, kChannels);
  s.duration = s.decoder->duration();
  s.total_frames = s.decoder->total_frames();
  s.clock.rate = kRate;
}

MusicPlayer::~MusicPlayer() {
  state_->close_device();
}

void MusicPlayer::play() {
  State& s = *state_;
  if (s.started) return;
  s.started = true;
  s.paused = false;

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  quiet_alsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    s.run_silent(std::string("SDL_InitSubSystem(SDL_INIT_AUDIO): ") + SDL_GetError());
    return;
  }
  s.audio_initialised = true;

  SDL_AudioSpec obtained{};
  s.device = s.open_output(obtained);
  if (s.device == 0) {
    const std::string cause = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
    s.close_device();
    s.run_silent(cause);
    return;
  }

  // The device starts paused: decode a head start, hand the rest to the decoding thread, then
  // let the callbacks run.
  // total_frames counts what the file actually decodes to, so this is the track's true size.
  const auto floats = static_cast<std::size_t>(s.total_frames) * kChannels;
  s.samples.reset(new (std::nothrow) float[floats]);
  if (!s.samples) {
    s.close_device();
    throw FatalError("Not enough memory for the music '" + s.path.string() + "': its " +
                     std::to_string(floats * sizeof(float) >> 20) + " MiB of decoded samples.");
  }
  s.decode_until(std::min(s.start_frame + kHeadStartFrames, s.total_frames));
  s.cadence = make_cadence(kRate, obtained.samples);
  const auto start = static_cast<double>(s.start_frame);
  s.handed_out = s.start_frame;
  s.clock.last = start;
  s.anchor.store({start, start, monotonic_ns(), kRate});
  s.decoding = std::thread([&s] { s.decode_rest(); });
  SDL_PauseAudioDevice(s.device, 0);
}

void MusicPlayer::pause() {
  State& s = *state_;
  if (s.paused) return;
  s.paused = true;
  if (!s.started) return;
  // After this returns the callback is not running and will not run until resumed.
  if (s.device != 0) SDL_PauseAudioDevice(s.device, 1);
  pause_clock(s.clock, s.anchor.load(), monotonic_ns());
}

void MusicPlayer::resume() {
  State& s = *state_;
  if (!s.paused) return;
  s.paused = false;
  if (!s.started) return;
  s.anchor.store(resume_clock(s.clock, s.anchor.load().end, monotonic_ns()));
  s.cadence.locked = false;  // the first callback after the gap starts the filter afresh
  if (s.device != 0) SDL_PauseAudioDevice(s.device, 0);
}

void MusicPlayer::seek(double seconds) {
  State& s = *state_;
  const std::int64_t frame = seek_frame(seconds, kRate, s.total_frames);
  if (!s.started) {
    s.start_frame = frame;
    return;
  }
  const auto target = static_cast<double>(frame);
  if (s.device == 0) {
    // No device: the clock runs on the timer alone, up to the end of the track.
    s.anchor.store(
        seek_clock(s.clock, target, static_cast<double>(s.total_frames), monotonic_ns()));
    return;
  }
  // The callback does not run while the device is locked: the frames it hands out next are the
  // ones from the target on, and its next anchor starts the filter afresh from there.
  SDL_LockAudioDevice(s.device);
  s.handed_out = frame;
  restart_cadence(s.cadence);
  s.anchor.store(seek_clock(s.clock, target, target, monotonic_ns()));
  SDL_UnlockAudioDevice(s.device);
}

std::string MusicPlayer::keep_output() {
  State& s = *state_;
  // Never started, or without any output from the start (run_silent said so then).
  if (!s.started || (s.device == 0 && !s.output_lost)) return {};
  const std::int64_t now = monotonic_ns();
  if (!s.output_lost) {
    if (SDL_GetAudioDeviceStatus(s.device) != SDL_AUDIO_STOPPED) return {};
    // Gone: SDL goes on calling back at the device's pace into nothing. From here the timer
    // carries the clock, from where it stands, as without a device.
    const std::string cause = SDL_GetError();
    const double position = read_position(s.clock, s.anchor.load(), now);
    SDL_CloseAudioDevice(s.device);  // the callback runs no more once this returns
    s.device = 0;
    s.anchor.store(seek_clock(s.clock, position, static_cast<double>(s.total_frames), now));
    s.output_lost = true;
    s.next_reopen_ns = now + kReopenInterval.count();
    return "the audio output was lost (the sound server ended or restarted" +
           (cause.empty() ? std::string() : ": " + cause) +
           "); playing on without sound until it is back";
  }
  if (now < s.next_reopen_ns) return {};
  s.next_reopen_ns = now + kReopenInterval.count();
  // A sound server that went away takes SDL's connection to it along: the audio subsystem is
  // started afresh (the decoding thread does not depend on it).
  if (s.audio_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  s.audio_initialised = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!s.audio_initialised) return {};
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID device = s.open_output(obtained);
  if (device == 0) return {};
  // Playing resumes where the picture stands, exact to the frame; the callback is not running
  // yet (the device opens paused).
  const double position = read_position(s.clock, s.anchor.load(), now);
  const std::int64_t frame = seek_frame(position / kRate, kRate, s.total_frames);
  s.handed_out = frame;
  s.cadence = make_cadence(kRate, obtained.samples);
  s.anchor.store(seek_clock(s.clock, static_cast<double>(frame), static_cast<double>(frame), now));
  s.device = device;
  s.output_lost = false;
  if (!s.paused) SDL_PauseAudioDevice(s.device, 0);
  return "the audio output is back";
}

void MusicPlayer::toggle() {
  if (paused()) {
    resume();
  } else {
    pause();
  }
}

bool MusicPlayer::paused() const {
  return state_->paused;
}

double MusicPlayer::current_position() const {
  State& s = *state_;
  if (!s.started) return static_cast<double>(s.start_frame) / kRate;
  const double frames = read_position(s.clock, s.anchor.load(), monotonic_ns());
  if (frames >= static_cast<double>(s.total_frames)) return s.duration;
  return frames / kRate;
}

double MusicPlayer::duration() const {
  return state_->duration;
}

}  // namespace zelvorine
