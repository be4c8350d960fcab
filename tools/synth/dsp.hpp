// dsp.hpp: the synthesizer's building blocks: a seeded noise source, band-limited oscillators,
// filters, envelopes, the delay and the reverb.
//
// Every block is a small value type that owns its own state (and, for the delay and the reverb,
// its buffers) for as long as the voice or the mix that holds it. Single-threaded. Nothing here
// fails: parameters are clamped to workable ranges instead. Header-only so the inner loops inline.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zelvorine::synth {

inline constexpr int SAMPLE_RATE = 48000;  // Hz, of everything the synthesizer makes
inline constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Deterministic white noise: a 64-bit counter hashed with the SplitMix64 finaliser.
struct Noise {
  std::uint64_t state;  // advances by a fixed odd step per draw; the seed picks the sequence

  explicit Noise(std::uint64_t seed)
      : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

  // Next value, uniform in [-1, 1).
  float next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0);
  }
  // Next value, uniform in [0, 1).
  double unit() { return 0.5 * (static_cast<double>(next()) + 1.0); }
};

// Frequency in Hz of a MIDI note number (69 = A4 = 440 Hz), with a detune in cents.
inline double note_hz(double midi, double cents = 0.0) {
  return 440.0 * std::exp2((midi - 69.0 + cents / 100.0) / 12.0);
}

// The polynomial correction that removes most aliasing from a step in a naive waveform.
inline double poly_blep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// Band-limited sawtooth (PolyBLEP), output in [-1, 1].
struct Saw {
  double phase = 0.0;  // position in the cycle, [0, 1)

  double next(double hz) {
    const double dt = hz / SAMPLE_RATE;
    const double v = 2.0 * phase - 1.0 - poly_blep(phase, dt);
    phase += dt;
    if (phase >= 1.0) phase -= 1.0;
    return v;
  }
};

// Band-limited square wave (PolyBLEP), output in [-1, 1].
struct Square {
  double phase = 0.0;  // position in the cycle, [0, 1)

  double next(double hz) {
    const double dt = hz / SAMPLE_RATE;
    double v = phase < 0.5 ? 1.0 : -1.0;
    v += poly_blep(phase, dt);
    double shifted = phase + 0.5;
    if (shifted >= 1.0) shifted -= 1.0;
    v -= poly_blep(shifted, dt);
    phase += dt;
    if (phase >= 1.0) phase -= 1.0;
    return v;
  }
};

// Sine oscillator with a free-running phase, so its frequency may glide.
struct Sine {
  double phase = 0.0;  // position in the cycle, [0, 1)

  double next(double hz) {
    const double v = std::sin(TWO_PI * phase);
    phase += hz / SAMPLE_RATE;
    if (phase >= 1.0) phase -= std::floor(phase);
    return v;
  }
};

// Two-pole state-variable filter (trapezoidal integration): stable under fast cutoff changes.
struct Svf {
  double ic1 = 0.0, ic2 = 0.0;                   // the two integrators' states
  double a1 = 0.0, a2 = 0.0, a3 = 0.0, k = 1.0;  // coefficients of the current cutoff and Q
  double low = 0.0, band = 0.0, high = 0.0;      // outputs of the last step

  // cutoff in Hz (clamped below Nyquist), q >= 0.5.
  void set(double cutoff, double q) {
    cutoff = std::clamp(cutoff, 10.0, 0.45 * SAMPLE_RATE);
    const double g = std::tan(std::numbers::pi * cutoff / SAMPLE_RATE);
    k = 1.0 / q;
    a1 = 1.0 / (1.0 + g * (g + k));
    a2 = g * a1;
    a3 = g * a2;
  }
  void step(double v0) {
    const double v3 = v0 - ic2;
    const double v1 = a1 * ic1 + a2 * v3;
    const double v2 = ic2 + a2 * ic1 + a3 * v3;
    ic1 = 2.0 * v1 - ic1;
    ic2 = 2.0 * v2 - ic2;
    low = v2;
    band = v1;
    high = v0 - k * v1 - v2;
  }
};

// One-pole low-pass smoother; used for damping in feedback paths.
struct OnePole {
  double z = 0.0;  // last output
  double a = 0.0;  // feedback coefficient, exp(-2 pi fc / fs)

  explicit OnePole(double cutoff = 1000.0) { set(cutoff); }
  void set(double cutoff) { a = std::exp(-TWO_PI * cutoff / SAMPLE_RATE); }
  double step(double x) { return z = x + a * (z - x); }
};

// Ping-pong echo: the send enters the left line, each repeat crosses to the other side.
struct PingPongDelay {
  std::vector<float> left, right;  // the two delay lines, `length` samples each
  std::size_t pos = 0;             // write position in both lines
  double feedback;                 // gain of each repeat
  OnePole damp_left, damp_right;   // darken every repeat a little more

  PingPongDelay(std::size_t length, double feedback_gain, double damping_hz)
      : left(length, 0.0f),
        right(length, 0.0f),
        feedback(feedback_gain),
        damp_left(damping_hz),
        damp_right(damping_hz) {}

  // Takes one stereo input sample, gives one stereo output sample (wet only).
  void step(double in_left, double in_right, double& out_left, double& out_right) {
    const double dl = left[pos];
    const double dr = right[pos];
    left[pos] = static_cast<float>(damp_left.step(0.5 * (in_left + in_right) + feedback * dr));
    right[pos] = static_cast<float>(damp_right.step(feedback * dl));
    pos = pos + 1 == left.size() ? 0 : pos + 1;
    out_left = dl;
    out_right = dr;
  }
};

// Stereo room reverb: eight damped feedback combs and four allpasses per side, the right side
// slightly longer than the left for width.
class Reverb {
 public:
  Reverb(double room, double damping) {
    static constexpr int COMBS[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int ALLPASSES[4] = {556, 441, 341, 225};
    static constexpr int SPREAD = 23;
    const double scale = SAMPLE_RATE / 44100.0;
    for (int side = 0; side < 2; ++side) {
      for (int c : COMBS) combs_[side].push_back(Line(scale * (c + side * SPREAD)));
      for (int a : ALLPASSES) allpasses_[side].push_back(Line(scale * (a + side * SPREAD)));
    }
    feedback_ = room;
    damping_ = damping;
  }

  // Takes one stereo input sample, gives one stereo output sample (wet only).
  void step(double in_left, double in_right, double& out_left, double& out_right) {
    const double input = 0.015 * (in_left + in_right);
    double out[2];
    for (int side = 0; side < 2; ++side) {
      double acc = 0.0;
      for (Line& c : combs_[side]) {
        const double y = c.buffer[c.pos];
        c.store = y * (1.0 - damping_) + c.store * damping_;
        c.buffer[c.pos] = static_cast<float>(input + c.store * feedback_);
        c.advance();
        acc += y;
      }
      for (Line& a : allpasses_[side]) {
        const double y = a.buffer[a.pos];
        a.buffer[a.pos] = static_cast<float>(acc + y * 0.5);
        a.advance();
        acc = y - acc;
      }
      out[side] = acc;
    }
    out_left = out[0];
    out_right = out[1];
  }

 private:
  struct Line {
    std::vector<float> buffer;  // the delay line
    std::size_t pos = 0;        // read/write position
    double store = 0.0;         // the comb's damping filter state
    explicit Line(double length) : buffer(static_cast<std::size_t>(length), 0.0f) {}
    void advance() { pos = pos + 1 == buffer.size() ? 0 : pos + 1; }
  };
  std::vector<Line> combs_[2];      // per side
  std::vector<Line> allpasses_[2];  // per side
  double feedback_ = 0.0;           // comb feedback: the room size
  double damping_ = 0.0;            // high-frequency loss per round trip
};

}  // namespace zelvorine::synth
