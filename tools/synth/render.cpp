// render.cpp: the instruments, the mix and the master chain.
//
// Rendering runs in blocks of BLOCK samples. Every note of the range becomes a voice when its
// start falls in the current block; live voices add into a scratch pair, which the mix table sends
// to the dry bus, the nudged bus (ducked a little on every kick) or the pumped bus (ducked deeply,
// and high-passed in the build-ups) and to the reverb and delay sends, whose returns are narrowed
// so that the mix keeps its level in mono. After the last block the whole buffer goes through the
// lookahead limiter.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "dsp.hpp"
#include "song.hpp"

namespace zelvorine::synth {
namespace {

constexpr int BLOCK = 256;            // samples rendered per pass over the voices
constexpr int CONTROL = 32;           // samples between filter cutoff updates in voices
constexpr double MASTER_GAIN = 0.58;  // brings the song's integrated loudness near -14 LUFS
// The limiter's ceiling on the oversampled peak, dBFS: low enough that the export's Opus track,
// re-encoded from the decoded Vorbis file, stays under -1.5 dBTP.
constexpr double CEILING_DB = -5.5;
constexpr double LIMITER_LOOKAHEAD = 0.005;  // seconds
constexpr double LIMITER_RELEASE = 0.12;     // seconds, time constant of the gain's recovery

double seconds(std::int64_t samples) {
  return static_cast<double>(samples) / SAMPLE_RATE;
}

// A sounding note. render() adds `frames` samples into the pair and reports whether the voice
// still sounds afterwards.
class Voice {
 public:
  virtual ~Voice() = default;
  virtual bool render(float* left, float* right, int frames) = 0;
};

class Kick : public Voice {
 public:
  // A note of a beat or longer rings fully; a shorter one gives a tighter kick that dies sooner.
  // The body settles at 46 Hz, under the bass, and dies within a quarter of a second, so the low end stays lean; a
  // transient over its first few milliseconds gives the onset its snap.
  explicit Kick(const Note& n)
      : velocity_(n.velocity),
        decay_(std::min(0.15, 0.6 * seconds(n.length))),
        end_(1.6 * decay_),
        noise_(n.start) {}
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      const double hz = 46.0 + 120.0 * std::exp(-s / 0.03) + 110.0 * std::exp(-s / 0.004);
      double amp = std::min(1.0, s / 0.0008) * std::exp(-s / decay_);
      if (s > end_ - 0.05) amp *= std::max(0.0, (end_ - s) / 0.05);
      const double punch = 1.0 + 0.45 * std::exp(-s / 0.006);
      const double body = punch * std::tanh(2.6 * amp * osc_.next(hz)) / std::tanh(2.6);
      const double click = 0.35 * noise_.next() * std::exp(-s / 0.0015);
      const float v = static_cast<float>(velocity_ * (body + click));
      left[i] += v;
      right[i] += v;
    }
    return seconds(t_) < end_;
  }

 private:
  double velocity_;
  double decay_;  // seconds, time constant of the body
  double end_;    // seconds until silence
  Noise noise_;
  Sine osc_;
  std::int64_t t_ = 0;
};

// Clap with a snare's body: three quick noise bursts and a tail, band-passed, plus a short tone,
// rounded off by a soft clipper: the noise bursts' peaks stand far above their loudness, and
// left alone they would make the master limiter duck the whole mix on every clap.
class Clap : public Voice {
  static double soft_clip(double v) { return CLIP * std::tanh(v / CLIP); }
  static constexpr double CLIP = 0.45;  // the level the clipper's output approaches

 public:
  explicit Clap(const Note& n)
      : velocity_(n.velocity), noise_l_(n.start * 3 + 1), noise_r_(n.start * 3 + 2) {
    bp_l_.set(1400.0, 1.1);
    bp_r_.set(1250.0, 1.1);
  }
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      double env = 0.0;
      for (int k = 0; k < 3; ++k)
        if (s >= k * 0.009) env += std::exp(-(s - k * 0.009) / 0.0035);
      if (s > 0.018) env += 0.55 * std::exp(-(s - 0.018) / 0.12);
      const double body = 0.25 * body_.next(190.0) * std::exp(-s / 0.045);
      bp_l_.step(noise_l_.next());
      bp_r_.step(noise_r_.next());
      left[i] += static_cast<float>(velocity_ * soft_clip(2.2 * env * bp_l_.band + body));
      right[i] += static_cast<float>(velocity_ * soft_clip(2.2 * env * bp_r_.band + body));
    }
    return seconds(t_) < 0.6;
  }

 private:
  double velocity_;
  Noise noise_l_, noise_r_;
  Svf bp_l_, bp_r_;
  Sine body_;
  std::int64_t t_ = 0;
};

// Snare for the fills: a tuned body that drops a little in pitch under a bright noise burst.
class Snare : public Voice {
 public:
  explicit Snare(const Note& n) : velocity_(n.velocity), noise_(n.start * 13 + 7) {
    hp_.set(1800.0, 0.8);
  }
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      const double body =
          0.8 * body_.next(185.0 + 60.0 * std::exp(-s / 0.01)) * std::exp(-s / 0.06);
      hp_.step(noise_.next());
      const double snares = 1.1 * hp_.high * std::min(1.0, s / 0.001) * std::exp(-s / 0.11);
      const float v = static_cast<float>(velocity_ * (body + snares));
      left[i] += v;
      right[i] += v;
    }
    return seconds(t_) < 0.5;
  }

 private:
  double velocity_;
  Noise noise_;
  Svf hp_;
  Sine body_;
  std::int64_t t_ = 0;
};

// Tom: a sine tuned to the note that bends down onto its pitch, with a soft stick click.
class Tom : public Voice {
 public:
  explicit Tom(const Note& n)
      : velocity_(n.velocity), hz_(note_hz(n.pitch)), noise_(n.start * 17 + 11) {
    bp_.set(3000.0, 0.9);
  }
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      const double hz = hz_ * (1.0 + 0.5 * std::exp(-s / 0.03));
      const double amp = std::min(1.0, s / 0.0015) * std::exp(-s / 0.12);
      const double body = std::tanh(1.5 * amp * osc_.next(hz)) / std::tanh(1.5);
      bp_.step(noise_.next());
      const double click = 0.5 * bp_.band * std::exp(-s / 0.004);
      const float v = static_cast<float>(velocity_ * (body + click));
      left[i] += v;
      right[i] += v;
    }
    return seconds(t_) < 0.9;
  }

 private:
  double velocity_, hz_;
  Noise noise_;
  Svf bp_;
  Sine osc_;
  std::int64_t t_ = 0;
};

// Hats and cymbals: high-passed noise with an exponential decay; `width` is the share of the right
// side's noise that is its own, so the hats spread across the field while the kick stays centred.
class Metal : public Voice {
 public:
  Metal(const Note& n, double cutoff, double decay, double length, double width)
      : velocity_(n.velocity),
        decay_(decay),
        length_(length),
        width_(width),
        noise_l_(n.start * 5 + 3),
        noise_r_(n.start * 5 + 4) {
    hp_l_.set(cutoff, 0.8);
    hp_r_.set(cutoff, 0.8);
    hp2_l_.set(cutoff * 0.8, 0.7);
    hp2_r_.set(cutoff * 0.8, 0.7);
  }
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      double env = std::min(1.0, s / 0.0015) * std::exp(-s / decay_);
      if (s > length_ - 0.02) env *= std::max(0.0, (length_ - s) / 0.02);
      const double a = noise_l_.next();
      const double b = noise_r_.next();
      hp_l_.step(a);
      hp2_l_.step(hp_l_.high);
      hp_r_.step((1.0 - width_) * a + width_ * b);
      hp2_r_.step(hp_r_.high);
      left[i] += static_cast<float>(velocity_ * env * hp2_l_.high);
      right[i] += static_cast<float>(velocity_ * env * hp2_r_.high);
    }
    return seconds(t_) < length_;
  }

 private:
  double velocity_, decay_, length_, width_;
  Noise noise_l_, noise_r_;
  Svf hp_l_, hp_r_, hp2_l_, hp2_r_;
  std::int64_t t_ = 0;
};

// Noise through a band-pass whose centre climbs from 300 Hz to 9 kHz over the note, swelling.
class Riser : public Voice {
 public:
  explicit Riser(const Note& n)
      : velocity_(n.velocity),
        length_(seconds(n.length)),
        noise_l_(n.start * 7 + 5),
        noise_r_(n.start * 7 + 6) {}
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      const double f = std::min(1.0, s / length_);
      if (t_ % CONTROL == 0) {
        const double hz = 300.0 * std::pow(30.0, f);
        bp_l_.set(hz, 2.5);
        bp_r_.set(hz * 1.07, 2.5);
      }
      double env = f * f;
      if (s > length_) env *= std::max(0.0, 1.0 - (s - length_) / 0.03);
      bp_l_.step(noise_l_.next());
      bp_r_.step(noise_r_.next());
      left[i] += static_cast<float>(velocity_ * env * 2.0 * bp_l_.band);
      right[i] += static_cast<float>(velocity_ * env * 2.0 * bp_r_.band);
    }
    return seconds(t_) < length_ + 0.03;
  }

 private:
  double velocity_, length_;
  Noise noise_l_, noise_r_;
  Svf bp_l_, bp_r_;
  std::int64_t t_ = 0;
};

// A saw an octave above the note through a plucked low-pass, which small speakers carry, over a
// softer sine at the note itself for the weight.
class Bass : public Voice {
 public:
  explicit Bass(const Note& n)
      : velocity_(n.velocity), hz_(note_hz(n.pitch)), gate_(seconds(n.length)) {}
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      if (t_ % CONTROL == 0) lp_.set(320.0 + 1800.0 * velocity_ * std::exp(-s / 0.07), 1.1);
      double amp = std::min(1.0, s / 0.006);
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.02);
      lp_.step(saw_.next(2.0 * hz_));
      const float v = static_cast<float>(velocity_ * amp * (0.5 * lp_.low + 0.32 * sub_.next(hz_)));
      left[i] += v;
      right[i] += v;
    }
    return seconds(t_) < gate_ + 0.1;
  }

 private:
  double velocity_, hz_, gate_;
  Saw saw_;
  Sine sub_;
  Svf lp_;
  std::int64_t t_ = 0;
};

// Cutoff in Hz, by bar, of the high-pass on the pumped bus (bass, pads, arpeggio): it takes the
// low end out of the build-ups, more and more towards the drop, and lets it all back on the
// drop's first beat.
double build_highpass(double bar) {
  auto sweep = [](double f, double from, double to) { return from * std::pow(to / from, f); };
  if (bar >= 8.0 && bar < 16.0) return sweep((bar - 8.0) / 8.0, 90.0, 500.0);
  if (bar >= 48.0 && bar < 56.0) return sweep((bar - 48.0) / 8.0, 90.0, 600.0);
  return 12.0;
}

// Folds part of each side of a wet stereo return into the other, so that the return keeps most of
// its level when the mix is folded to mono.
void narrow(double& left, double& right) {
  constexpr double KEEP = 0.75;
  const double l = left, r = right;
  left = KEEP * l + (1.0 - KEEP) * r;
  right = KEEP * r + (1.0 - KEEP) * l;
}

// The pad's filter cutoff along the song, in Hz, by bar: the arrangement's main sweep.
double pad_cutoff(double bar) {
  static constexpr std::array<std::array<double, 2>, 14> POINTS = {{
      {0.0, 250.0},
      {8.0, 1500.0},
      {16.0, 1800.0},
      {24.0, 2400.0},
      {24.01, 4000.0},
      {32.0, 4000.0},
      {32.01, 900.0},
      {48.0, 2000.0},
      {56.0, 6000.0},
      {56.01, 2000.0},
      {64.0, 2600.0},
      {64.01, 4500.0},
      {72.0, 3600.0},
      {80.0, 350.0},
  }};
  if (bar <= POINTS.front()[0]) return POINTS.front()[1];
  for (std::size_t i = 1; i < POINTS.size(); ++i)
    if (bar < POINTS[i][0]) {
      const double f = (bar - POINTS[i - 1][0]) / (POINTS[i][0] - POINTS[i - 1][0]);
      return POINTS[i - 1][1] * std::pow(POINTS[i][1] / POINTS[i - 1][1], f);
    }
  return POINTS.back()[1];
}

// Five detuned saws spread across the stereo field through a low-pass that follows pad_cutoff()
// and a high-pass that leaves the low end to the kick and the bass; slow attack and release.
// Every saw sounds on both sides, only its level differs, so the chord survives a mono fold.
class Pad : public Voice {
 public:
  Pad(const Note& n, std::int64_t samples_per_bar)
      : velocity_(n.velocity),
        gate_(seconds(n.length)),
        start_(n.start),
        samples_per_bar_(samples_per_bar) {
    static constexpr double DETUNE[VOICES] = {-12.0, -5.0, 0.0, 6.0, 12.0};
    static constexpr double PAN[VOICES] = {-0.45, 0.25, 0.0, -0.25, 0.45};
    Noise phases(static_cast<std::uint64_t>(n.start) * 11 + n.pitch);
    for (int k = 0; k < VOICES; ++k) {
      hz_[k] = note_hz(n.pitch, DETUNE[k]);
      saws_[k].phase = phases.unit();
      gain_[0][k] = 1.0 - PAN[k];
      gain_[1][k] = 1.0 + PAN[k];
    }
  }
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      if (t_ % CONTROL == 0) {
        const double cutoff = pad_cutoff(static_cast<double>(start_ + t_) / samples_per_bar_);
        for (int side = 0; side < 2; ++side) {
          lp_[side].set(cutoff, 0.9);
          hp_[side].set(230.0, 0.7);
        }
      }
      double amp = 1.0 - std::exp(-s / 0.12);
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.35);
      double wave[VOICES];
      for (int k = 0; k < VOICES; ++k) wave[k] = saws_[k].next(hz_[k]);
      float* out[2] = {left, right};
      for (int side = 0; side < 2; ++side) {
        double sum = 0.0;
        for (int k = 0; k < VOICES; ++k) sum += gain_[side][k] * wave[k];
        lp_[side].step(sum);
        hp_[side].step(lp_[side].low);
        out[side][i] += static_cast<float>(velocity_ * amp * 0.2 * hp_[side].high);
      }
    }
    return seconds(t_) < gate_ + 2.0;
  }

 private:
  static constexpr int VOICES = 5;
  double velocity_, gate_;
  std::int64_t start_, samples_per_bar_;
  double hz_[VOICES];
  double gain_[2][VOICES];  // level of each saw on the left and on the right
  Saw saws_[VOICES];
  Svf lp_[2], hp_[2];
  std::int64_t t_ = 0;
};

// A plucked square-and-saw blip; alternate pitches lean left and right.
class Arp : public Voice {
 public:
  explicit Arp(const Note& n)
      : velocity_(n.velocity),
        hz_(note_hz(n.pitch)),
        gate_(seconds(n.length)),
        pan_(n.pitch % 2 ? 0.3 : -0.3) {}
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      if (t_ % CONTROL == 0) lp_.set(500.0 + 3500.0 * std::exp(-s / 0.05), 1.3);
      double amp = std::min(1.0, s / 0.002) * std::exp(-s / 0.16);
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.04);
      lp_.step(0.5 * square_.next(hz_) + 0.5 * saw_.next(hz_));
      const double v = velocity_ * amp * lp_.low;
      left[i] += static_cast<float>(v * (1.0 - pan_));
      right[i] += static_cast<float>(v * (1.0 + pan_));
    }
    return seconds(t_) < gate_ + 0.25;
  }

 private:
  double velocity_, hz_, gate_, pan_;
  Square square_;
  Saw saw_;
  Svf lp_;
  std::int64_t t_ = 0;
};

// The hook's voice: seven detuned saws spread across the stereo field and a saw an octave up,
// through a low-pass that opens bright on every note and stays open, with a square an octave
// down for body, delayed vibrato and a touch of drive; a high-pass leaves the low end to the kick
// and the bass. Every saw sounds on both sides.
class Lead : public Voice {
 public:
  explicit Lead(const Note& n) : velocity_(n.velocity), pitch_(n.pitch), gate_(seconds(n.length)) {
    Noise phases(static_cast<std::uint64_t>(n.start) * 19 + n.pitch);
    for (int k = 0; k < VOICES; ++k) {
      saws_[k].phase = phases.unit();
      gain_[0][k] = 1.0 - PAN[k];
      gain_[1][k] = 1.0 + PAN[k];
    }
  }
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      if (t_ % CONTROL == 0) {
        const double vibrato =
            std::min(1.0, std::max(0.0, (s - 0.25) / 0.3)) * 14.0 * std::sin(TWO_PI * 5.5 * s);
        for (int k = 0; k < VOICES; ++k) hz_[k] = note_hz(pitch_, vibrato + DETUNE[k]);
        hz_up_ = note_hz(pitch_ + 12, vibrato + 4.0);
        hz_sub_ = note_hz(pitch_ - 12, vibrato);
        const double cutoff = 5200.0 + 6000.0 * std::exp(-s / 0.18);
        for (int side = 0; side < 2; ++side) {
          lp_[side].set(cutoff, 0.9);
          hp_[side].set(320.0, 0.7);
        }
      }
      double amp = std::min(1.0, s / 0.004) * (0.8 + 0.2 * std::exp(-s / 0.15));
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.06);
      double wave[VOICES];
      for (int k = 0; k < VOICES; ++k) wave[k] = saws_[k].next(hz_[k]);
      const double common = 0.35 * up_.next(hz_up_) + 0.45 * square_.next(hz_sub_);
      float* out[2] = {left, right};
      for (int side = 0; side < 2; ++side) {
        double sum = common;
        for (int k = 0; k < VOICES; ++k) sum += 0.22 * gain_[side][k] * wave[k];
        lp_[side].step(sum);
        hp_[side].step(std::tanh(1.2 * lp_[side].low));
        out[side][i] += static_cast<float>(velocity_ * amp * 0.8 * hp_[side].high);
      }
    }
    return seconds(t_) < gate_ + 0.5;
  }

 private:
  static constexpr int VOICES = 7;
  static constexpr double DETUNE[VOICES] = {-21.0, -13.0, -6.0, 0.0, 6.0, 13.0, 21.0};
  static constexpr double PAN[VOICES] = {-0.75, 0.55, -0.3, 0.0, 0.3, -0.55, 0.75};
  double velocity_;
  int pitch_;
  double gate_;
  double hz_[VOICES] = {}, hz_up_ = 0.0, hz_sub_ = 0.0;
  double gain_[2][VOICES];  // level of each saw on the left and on the right
  Saw saws_[VOICES], up_;
  Square square_;
  Svf lp_[2], hp_[2];
  std::int64_t t_ = 0;
};

// Bell: two-operator FM with an inharmonic ratio whose brightness dies away faster than its tone,
// over a sine an octave up; alternate pitches lean a little left and right.
class Bell : public Voice {
 public:
  explicit Bell(const Note& n)
      : velocity_(n.velocity),
        hz_(note_hz(n.pitch)),
        gate_(seconds(n.length)),
        pan_(n.pitch % 2 ? 0.15 : -0.15) {}
  bool render(float* left, float* right, int frames) override {
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      const double index = 0.4 + 2.6 * std::exp(-s / 0.12);
      const double m = modulator_.next(3.5 * hz_);
      const double tone = std::sin(TWO_PI * carrier_.phase + index * m);
      carrier_.next(hz_);
      double amp = std::min(1.0, s / 0.002) * std::exp(-s / 0.9);
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.25);
      const double v =
          velocity_ * amp * (tone + 0.25 * octave_.next(2.0 * hz_) * std::exp(-s / 0.3));
      left[i] += static_cast<float>(v * (1.0 - pan_));
      right[i] += static_cast<float>(v * (1.0 + pan_));
    }
    return seconds(t_) < gate_ + 1.5;
  }

 private:
  double velocity_, hz_, gate_, pan_;
  Sine carrier_, modulator_, octave_;
  std::int64_t t_ = 0;
};

// The second drop's pluck: on each side two saws detuned against each other, the other way round
// on the other side, so its brightness spreads wide while its pitch stays centred; a low-pass
// that snaps shut after the strike, and a short decay. Alternate pitches lean left and right.
class Pluck : public Voice {
 public:
  explicit Pluck(const Note& n)
      : velocity_(n.velocity), gate_(seconds(n.length)), pan_(n.pitch % 2 ? 0.25 : -0.25) {
    static constexpr double DETUNE[2][2] = {{-9.0, 4.0}, {9.0, -4.0}};
    Noise phases(static_cast<std::uint64_t>(n.start) * 23 + n.pitch);
    for (int side = 0; side < 2; ++side)
      for (int k = 0; k < 2; ++k) {
        hz_[side][k] = note_hz(n.pitch, DETUNE[side][k]);
        saws_[side][k].phase = phases.unit();
      }
  }
  bool render(float* left, float* right, int frames) override {
    float* out[2] = {left, right};
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      if (t_ % CONTROL == 0)
        for (Svf& lp : lp_) lp.set(450.0 + 5500.0 * std::exp(-s / 0.07), 1.4);
      double amp = std::min(1.0, s / 0.0015) * std::exp(-s / 0.22);
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.05);
      for (int side = 0; side < 2; ++side) {
        lp_[side].step(0.5 * (saws_[side][0].next(hz_[side][0]) + saws_[side][1].next(hz_[side][1])));
        const double gain = side == 0 ? 1.0 - pan_ : 1.0 + pan_;
        out[side][i] += static_cast<float>(velocity_ * amp * gain * lp_[side].low);
      }
    }
    return seconds(t_) < gate_ + 0.3;
  }

 private:
  double velocity_, gate_, pan_;
  double hz_[2][2];  // [side][saw]
  Saw saws_[2][2];
  Svf lp_[2];
  std::int64_t t_ = 0;
};

// The second drop's lead, a voice unlike the first drop's: a hollow, vowel-like tone. A pulse and
// a saw in the centre, with one more saw on each side detuned apart for a little width, go
// through three band-passes at the formants of a sung vowel that opens from "o" towards "a" over the first
// tenth of a second of every note; the pitch scoops up onto the note, a delayed vibrato follows,
// and a high-pass leaves the low end to the kick and the bass.
class Vox : public Voice {
 public:
  explicit Vox(const Note& n) : velocity_(n.velocity), pitch_(n.pitch), gate_(seconds(n.length)) {
    Noise phases(static_cast<std::uint64_t>(n.start) * 29 + n.pitch);
    pulse_.phase = phases.unit();
    saw_.phase = phases.unit();
    for (Saw& s : spread_) s.phase = phases.unit();
  }
  bool render(float* left, float* right, int frames) override {
    static constexpr double DETUNE[3] = {0.0, -8.0, 8.0};  // cents: centre, left, right
    static constexpr double CLOSED[3] = {450.0, 850.0, 2600.0};          // "o", Hz
    static constexpr double OPEN[3] = {780.0, 1250.0, 2900.0};           // "a", Hz
    static constexpr double LEVEL[3] = {1.0, 0.8, 0.45};
    float* out[2] = {left, right};
    for (int i = 0; i < frames; ++i, ++t_) {
      const double s = seconds(t_);
      if (t_ % CONTROL == 0) {
        const double scoop = -60.0 * std::exp(-s / 0.025);
        const double vibrato =
            std::clamp((s - 0.2) / 0.25, 0.0, 1.0) * 18.0 * std::sin(TWO_PI * 5.0 * s);
        for (int k = 0; k < 3; ++k) hz_[k] = note_hz(pitch_, scoop + vibrato + DETUNE[k]);
        const double open = 1.0 - std::exp(-s / 0.1);
        for (int side = 0; side < 2; ++side) {
          for (int f = 0; f < 3; ++f)
            formant_[side][f].set(CLOSED[f] * std::pow(OPEN[f] / CLOSED[f], open), 6.0);
          hp_[side].set(300.0, 0.7);
        }
      }
      double amp = std::min(1.0, s / 0.006) * (0.85 + 0.15 * std::exp(-s / 0.2));
      if (s > gate_) amp *= std::exp(-(s - gate_) / 0.07);
      const double centre = 0.55 * (pulse_.next(hz_[0]) + saw_.next(hz_[0]));
      for (int side = 0; side < 2; ++side) {
        const double source = centre + 0.3 * spread_[side].next(hz_[1 + side]);
        double sum = 0.0;
        for (int f = 0; f < 3; ++f) {
          formant_[side][f].step(source);
          sum += LEVEL[f] * formant_[side][f].k * formant_[side][f].band;
        }
        hp_[side].step(std::tanh(1.5 * sum));
        out[side][i] += static_cast<float>(velocity_ * amp * hp_[side].high);
      }
    }
    return seconds(t_) < gate_ + 0.5;
  }

 private:
  double velocity_;
  int pitch_;
  double gate_;
  double hz_[3] = {};  // centre, left, right
  Square pulse_;
  Saw saw_, spread_[2];  // spread_: one more saw on each side, detuned apart
  Svf formant_[2][3], hp_[2];
  std::int64_t t_ = 0;
};

// The buses of the mix: how deeply each is ducked on the kicks.
enum class Bus { DRY, NUDGED, PUMPED };
constexpr double NUDGE_DEPTH = 0.3;  // share of the pumped bus's ducking that the nudged bus gets

// Where an instrument goes in the mix.
struct Channel {
  double gain;    // level into its bus
  Bus bus;        // the bus it plays into
  double reverb;  // send level into the reverb
  double delay;   // send level into the ping-pong delay
};

Channel channel(Instrument instrument) {
  switch (instrument) {
    case Instrument::KICK:
      return {0.8, Bus::DRY, 0.0, 0.0};
    case Instrument::CLAP:
      return {1.1, Bus::DRY, 0.35, 0.0};
    case Instrument::SNARE:
      return {0.5, Bus::DRY, 0.3, 0.0};
    case Instrument::TOM:
      return {0.3, Bus::DRY, 0.1, 0.0};
    case Instrument::HAT:
      return {0.7, Bus::DRY, 0.05, 0.0};
    case Instrument::OPEN_HAT:
      return {0.35, Bus::DRY, 0.1, 0.0};
    case Instrument::CRASH:
      return {0.35, Bus::DRY, 0.4, 0.0};
    case Instrument::RISER:
      return {0.14, Bus::DRY, 0.2, 0.0};
    case Instrument::BASS:
      return {0.5, Bus::PUMPED, 0.0, 0.0};
    case Instrument::PAD:
      return {0.28, Bus::PUMPED, 0.45, 0.0};
    case Instrument::ARP:
      return {0.32, Bus::PUMPED, 0.25, 0.4};
    case Instrument::LEAD:
      return {0.55, Bus::NUDGED, 0.3, 0.25};
    case Instrument::BELL:
      return {0.15, Bus::NUDGED, 0.3, 0.35};
    case Instrument::PLUCK:
      return {0.4, Bus::NUDGED, 0.3, 0.35};
    case Instrument::VOX:
      return {0.55, Bus::NUDGED, 0.3, 0.25};
  }
  return {0.0, Bus::DRY, 0.0, 0.0};
}

std::unique_ptr<Voice> make_voice(const Note& n, std::int64_t samples_per_bar) {
  switch (n.instrument) {
    case Instrument::KICK:
      return std::make_unique<Kick>(n);
    case Instrument::CLAP:
      return std::make_unique<Clap>(n);
    case Instrument::SNARE:
      return std::make_unique<Snare>(n);
    case Instrument::TOM:
      return std::make_unique<Tom>(n);
    case Instrument::HAT:
      return std::make_unique<Metal>(n, 8000.0, 0.028, 0.15, 0.85);
    case Instrument::OPEN_HAT:
      return std::make_unique<Metal>(n, 7000.0, 0.16, 0.45, 0.9);
    case Instrument::CRASH:
      return std::make_unique<Metal>(n, 4500.0, 0.9, 3.5, 0.9);
    case Instrument::RISER:
      return std::make_unique<Riser>(n);
    case Instrument::BASS:
      return std::make_unique<Bass>(n);
    case Instrument::PAD:
      return std::make_unique<Pad>(n, samples_per_bar);
    case Instrument::ARP:
      return std::make_unique<Arp>(n);
    case Instrument::LEAD:
      return std::make_unique<Lead>(n);
    case Instrument::BELL:
      return std::make_unique<Bell>(n);
    case Instrument::PLUCK:
      return std::make_unique<Pluck>(n);
    case Instrument::VOX:
      return std::make_unique<Vox>(n);
  }
  return nullptr;
}

// Sidechain gain of the pumped bus, `since` samples after the last kick (or never).
double duck(std::int64_t since) {
  constexpr double DEPTH = 0.75;
  const double s = seconds(since);
  if (since < 0 || s >= 0.32) return 1.0;
  if (s < 0.003) return 1.0 - DEPTH * s / 0.003;
  const double x = (s - 0.003) / (0.32 - 0.003);
  return 1.0 - DEPTH * (1.0 - x * x * (3.0 - 2.0 * x));
}

// The master's soft knee: linear up to KNEE, then bending smoothly towards SHOULDER. It takes the
// tips off the peaks where the full mix piles up (kick, bass, lead and pads on one beat), which the
// limiter would otherwise answer by ducking everything around them for a tenth of a second.
double round_peaks(double v) {
  constexpr double KNEE = 0.4, SHOULDER = 0.75;
  const double a = std::abs(v);
  if (a <= KNEE) return v;
  return std::copysign(KNEE + (SHOULDER - KNEE) * std::tanh((a - KNEE) / (SHOULDER - KNEE)), v);
}

// Taps of the three in-between phases of a 4x band-limited interpolator (Hann-windowed sinc).
constexpr int HALF_TAPS = 8;
using Phase = std::array<double, 2 * HALF_TAPS>;

std::array<Phase, 3> interpolator() {
  std::array<Phase, 3> phases{};
  for (int p = 0; p < 3; ++p) {
    const double frac = (p + 1) / 4.0;
    double sum = 0.0;
    for (int j = -HALF_TAPS + 1; j <= HALF_TAPS; ++j) {
      const double u = j - frac;
      const double sinc = std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
      const double window = 0.5 * (1.0 + std::cos(std::numbers::pi * u / HALF_TAPS));
      phases[p][j + HALF_TAPS - 1] = sinc * window;
      sum += sinc * window;
    }
    for (double& c : phases[p]) c /= sum;
  }
  return phases;
}

// The gain per frame that brings the interleaved stereo buffer under the ceiling: the peak of
// each frame is measured on the 4x oversampled signal, the gain needed is held over the
// lookahead, released slowly and smoothed by a moving average as long as the lookahead, so every
// frame's gain is at or below what that frame needs.
std::vector<float> limiter_gains(const std::vector<float>& pcm) {
  const std::size_t frames = pcm.size() / 2;
  const double ceiling = std::pow(10.0, CEILING_DB / 20.0);
  const auto phases = interpolator();
  auto at = [&](std::ptrdiff_t frame, int ch) -> double {
    if (frame < 0 || static_cast<std::size_t>(frame) >= frames) return 0.0;
    return pcm[2 * static_cast<std::size_t>(frame) + ch];
  };

  std::vector<float> need(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    double peak = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
      peak = std::max(peak, std::abs(at(n, ch)));
      for (const Phase& taps : phases) {
        double y = 0.0;
        if (n >= HALF_TAPS && n + HALF_TAPS < frames) {
          const float* x = &pcm[2 * (n - HALF_TAPS + 1) + ch];
          for (int j = 0; j < 2 * HALF_TAPS; ++j) y += taps[j] * x[2 * j];
        } else {
          for (int j = 0; j < 2 * HALF_TAPS; ++j)
            y += taps[j] * at(static_cast<std::ptrdiff_t>(n) + j - HALF_TAPS + 1, ch);
        }
        peak = std::max(peak, std::abs(y));
      }
    }
    need[n] = static_cast<float>(peak > ceiling ? ceiling / peak : 1.0);
  }

  const std::size_t window = static_cast<std::size_t>(LIMITER_LOOKAHEAD * SAMPLE_RATE);
  const double release = 1.0 - std::exp(-1.0 / (LIMITER_RELEASE * SAMPLE_RATE));
  // Frame k gets the gain computed at step k + window - 1: the running minimum of need over
  // [k, k + window), released, then averaged over the `window` steps ending there.
  std::vector<float> gains(frames, 1.0f);
  std::deque<std::size_t> minima;         // indices into need with increasing values
  std::vector<double> held(window, 1.0);  // ring of the last `window` released gains
  double held_sum = static_cast<double>(window);
  double gain = 1.0;
  for (std::size_t step = 0; step < frames + window - 1; ++step) {
    if (step < frames) {
      while (!minima.empty() && need[minima.back()] >= need[step]) minima.pop_back();
      minima.push_back(step);
    }
    while (!minima.empty() && minima.front() + window <= step) minima.pop_front();
    const double target = minima.empty() ? 1.0 : need[minima.front()];
    gain = std::min(target, gain + (1.0 - gain) * release);
    held_sum += gain - held[step % window];
    held[step % window] = gain;
    if (step + 1 >= window) {
      const std::size_t k = step + 1 - window;
      gains[k] = static_cast<float>(std::min(1.0, held_sum / static_cast<double>(window)));
    }
  }
  return gains;
}

void apply_gains(const std::vector<float>& gains, std::vector<float>& pcm) {
  for (std::size_t k = 0; k < gains.size(); ++k) {
    pcm[2 * k] = static_cast<float>(pcm[2 * k] * static_cast<double>(gains[k]));
    pcm[2 * k + 1] = static_cast<float>(pcm[2 * k + 1] * static_cast<double>(gains[k]));
  }
}

// The mix of bars [first_bar, first_bar + bar_count) plus the tail before the limiter: every note
// of the range, or with `only` those of that one instrument (the kicks duck the buses all the
// same). `knee` rounds the master's peaks, which only the full mix does.
std::vector<float> mix(const Song& song, int first_bar, int bar_count, const Instrument* only,
                       bool knee) {
  const std::int64_t bar = samples_per_bar(song);
  const std::int64_t begin = first_bar * bar;
  const std::int64_t end = (first_bar + bar_count) * bar;
  const std::int64_t total = bar_count * bar + song.tail_samples;

  std::vector<const Note*> notes;
  std::vector<std::int64_t> kicks;  // starts relative to `begin`
  for (const Note& n : song.notes)
    if (n.start >= begin && n.start < end) {
      if (!only || n.instrument == *only) notes.push_back(&n);
      if (n.instrument == Instrument::KICK) kicks.push_back(n.start - begin);
    }

  struct Live {
    std::unique_ptr<Voice> voice;  // the sounding note
    Channel channel;               // where it goes
    int delay;                     // frames of the current block before it starts
  };
  std::vector<Live> live;
  std::size_t next_note = 0;
  std::size_t next_kick = 0;
  std::int64_t last_kick = -1;

  std::array<float, BLOCK> scratch[2], dry[2], nudged[2], pumped[2], reverb_in[2], delay_in[2];
  Reverb reverb(0.86, 0.35);
  PingPongDelay echo(static_cast<std::size_t>(song.samples_per_beat * 3 / 4), 0.42, 3500.0);
  Svf dc[2], build[2];
  dc[0].set(22.0, 0.7071);
  dc[1].set(22.0, 0.7071);

  std::vector<float> pcm(static_cast<std::size_t>(total) * 2);
  for (std::int64_t pos = 0; pos < total; pos += BLOCK) {
    const int frames = static_cast<int>(std::min<std::int64_t>(BLOCK, total - pos));
    while (next_note < notes.size() && notes[next_note]->start - begin < pos + frames) {
      const Note& n = *notes[next_note++];
      live.push_back(
          {make_voice(n, bar), channel(n.instrument), static_cast<int>(n.start - begin - pos)});
    }
    for (int ch = 0; ch < 2; ++ch) {
      dry[ch].fill(0.0f);
      nudged[ch].fill(0.0f);
      pumped[ch].fill(0.0f);
      reverb_in[ch].fill(0.0f);
      delay_in[ch].fill(0.0f);
    }
    for (Live& l : live) {
      scratch[0].fill(0.0f);
      scratch[1].fill(0.0f);
      const bool sounding = l.voice->render(scratch[0].data() + l.delay,
                                            scratch[1].data() + l.delay, frames - l.delay);
      l.delay = 0;
      for (int ch = 0; ch < 2; ++ch) {
        float* bus = l.channel.bus == Bus::PUMPED   ? pumped[ch].data()
                     : l.channel.bus == Bus::NUDGED ? nudged[ch].data()
                                                    : dry[ch].data();
        for (int i = 0; i < frames; ++i) {
          const float v = scratch[ch][i];
          bus[i] += static_cast<float>(l.channel.gain) * v;
          reverb_in[ch][i] += static_cast<float>(l.channel.reverb) * v;
          delay_in[ch][i] += static_cast<float>(l.channel.delay) * v;
        }
      }
      if (!sounding) l.voice.reset();
    }
    std::erase_if(live, [](const Live& l) { return !l.voice; });

    for (int i = 0; i < frames; ++i) {
      const std::int64_t t = pos + i;
      while (next_kick < kicks.size() && kicks[next_kick] <= t) last_kick = kicks[next_kick++];
      const double pump = duck(last_kick < 0 ? -1 : t - last_kick);
      const double nudge = 1.0 - NUDGE_DEPTH * (1.0 - pump);
      if (t % CONTROL == 0) {
        const double cutoff = build_highpass(static_cast<double>(begin + t) / bar);
        build[0].set(cutoff, 0.7071);
        build[1].set(cutoff, 0.7071);
      }
      build[0].step(pumped[0][i]);
      build[1].step(pumped[1][i]);
      double rl, rr, el, er;
      reverb.step(reverb_in[0][i], reverb_in[1][i], rl, rr);
      echo.step(delay_in[0][i], delay_in[1][i], el, er);
      narrow(rl, rr);
      narrow(el, er);
      const double mix[2] = {
          dry[0][i] + nudge * nudged[0][i] + pump * build[0].high + rl + 0.6 * el,
          dry[1][i] + nudge * nudged[1][i] + pump * build[1].high + rr + 0.6 * er};
      for (int ch = 0; ch < 2; ++ch) {
        dc[ch].step(mix[ch]);
        const double v = MASTER_GAIN * dc[ch].high;
        pcm[2 * static_cast<std::size_t>(t) + ch] = static_cast<float>(knee ? round_peaks(v) : v);
      }
    }
  }
  return pcm;
}

constexpr std::pair<Instrument, const char*> NAMES[] = {
    {Instrument::KICK, "kick"},   {Instrument::CLAP, "clap"},   {Instrument::SNARE, "snare"},
    {Instrument::TOM, "tom"},     {Instrument::HAT, "hat"},     {Instrument::OPEN_HAT, "open-hat"},
    {Instrument::CRASH, "crash"}, {Instrument::RISER, "riser"}, {Instrument::BASS, "bass"},
    {Instrument::PAD, "pad"},     {Instrument::ARP, "arp"},     {Instrument::LEAD, "lead"},
    {Instrument::BELL, "bell"},   {Instrument::PLUCK, "pluck"}, {Instrument::VOX, "vox"},
};

}  // namespace

std::vector<float> render(const Song& song, int first_bar, int bar_count) {
  std::vector<float> pcm = mix(song, first_bar, bar_count, nullptr, true);
  apply_gains(limiter_gains(pcm), pcm);
  return pcm;
}

std::vector<float> render_stem(const Song& song, int first_bar, int bar_count,
                               Instrument instrument) {
  const std::vector<float> gains = limiter_gains(mix(song, first_bar, bar_count, nullptr, true));
  std::vector<float> pcm = mix(song, first_bar, bar_count, &instrument, false);
  apply_gains(gains, pcm);
  return pcm;
}

const char* instrument_name(Instrument instrument) {
  for (const auto& [i, name] : NAMES)
    if (i == instrument) return name;
  return nullptr;
}

bool instrument_from_name(const std::string& name, Instrument& instrument) {
  for (const auto& [i, n] : NAMES)
    if (name == n) {
      instrument = i;
      return true;
    }
  return false;
}

}  // namespace zelvorine::synth
