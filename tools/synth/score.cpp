// score.cpp: the notes of "Zelvorine", written as code, and the grid derived from them.
//
// A minor, 128 BPM, 80 bars. The harmony is one four-bar loop, Am - F - C - G (i - VI - III -
// VII), one chord per bar; the lead melody spans eight bars (two turns of the loop).
#include <algorithm>
#include <array>
#include <cmath>

#include "dsp.hpp"
#include "song.hpp"

namespace zelvorine::synth {
namespace {

constexpr double BPM = 128.0;
constexpr int STEPS_PER_BAR = 16;  // the score is written in sixteenth notes

// One chord of the loop: pad voicing, bass root and the notes the arpeggio walks through.
struct Chord {
  std::array<int, 4> pad;  // MIDI notes of the pad: low root plus a close triad
  int bass;                // MIDI note of the bass root
  std::array<int, 4> arp;  // MIDI notes the arpeggio cycles over, low to high
};

constexpr std::array<Chord, 4> LOOP = {{
    {{45, 57, 60, 64}, 33, {69, 72, 76, 81}},  // Am
    {{41, 57, 60, 65}, 29, {65, 69, 72, 77}},  // F
    {{48, 55, 60, 64}, 36, {67, 72, 76, 79}},  // C
    {{43, 55, 59, 62}, 31, {67, 71, 74, 79}},  // G
}};

// One note of the lead melody: bar within the eight-bar phrase, step, length in steps, pitch.
struct MelodyNote {
  int bar;     // 0..7
  int step;    // 0..15
  int length;  // sixteenths
  int pitch;   // MIDI note
};

constexpr MelodyNote MELODY[] = {
    {0, 0, 2, 69}, {0, 2, 2, 72},  {0, 4, 4, 76},  {0, 8, 2, 74},  {0, 10, 2, 72}, {0, 12, 4, 76},
    {1, 0, 2, 72}, {1, 2, 2, 69},  {1, 4, 6, 77},  {1, 10, 2, 76}, {1, 12, 4, 72}, {2, 0, 2, 67},
    {2, 2, 2, 72}, {2, 4, 4, 76},  {2, 8, 4, 79},  {2, 12, 4, 76}, {3, 0, 4, 74},  {3, 4, 4, 71},
    {3, 8, 2, 74}, {3, 10, 2, 79}, {3, 12, 4, 76}, {4, 0, 4, 81},  {4, 4, 2, 79},  {4, 6, 2, 76},
    {4, 8, 4, 72}, {4, 12, 4, 76}, {5, 0, 4, 77},  {5, 4, 2, 76},  {5, 6, 2, 72},  {5, 8, 8, 69},
    {6, 0, 2, 67}, {6, 2, 2, 72},  {6, 4, 2, 76},  {6, 6, 2, 79},  {6, 8, 4, 76},  {6, 12, 4, 72},
    {7, 0, 4, 71}, {7, 4, 4, 74},  {7, 8, 8, 76},
};

// The order in which the arpeggio visits the four chord notes, one per sixteenth.
constexpr int ARP_ORDER[16] = {0, 1, 2, 3, 1, 2, 3, 2, 0, 2, 1, 3, 2, 1, 3, 1};

class Writer {
 public:
  explicit Writer(Song& song) : song_(song), step_(song.samples_per_beat / 4) {}

  // Adds a note at (bar, step) lasting `steps` sixteenths.
  void add(Instrument instrument, int bar, int step, int steps, int pitch, double velocity) {
    const std::int64_t start = (static_cast<std::int64_t>(bar) * STEPS_PER_BAR + step) * step_;
    song_.notes.push_back(
        Note{start, steps * step_, pitch, static_cast<float>(velocity), instrument});
  }

  void kicks(int first_bar, int end_bar) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int beat = 0; beat < 4; ++beat) add(Instrument::KICK, bar, beat * 4, 4, 0, 1.0);
  }
  void claps(int first_bar, int end_bar, double velocity) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int beat : {1, 3}) add(Instrument::CLAP, bar, beat * 4, 2, 0, velocity);
  }
  // Closed hats on the off-beats, with quiet sixteenth ghosts when `busy`.
  void hats(int first_bar, int end_bar, double velocity, bool busy) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int step = 0; step < 16; ++step) {
        if (step % 4 == 2)
          add(Instrument::HAT, bar, step, 1, 0, velocity);
        else if (busy && step % 2 == 1)
          add(Instrument::HAT, bar, step, 1, 0, velocity * (step % 4 == 3 ? 0.45 : 0.3));
      }
  }
  void open_hats(int first_bar, int end_bar, double velocity) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int beat = 0; beat < 4; ++beat)
        add(Instrument::OPEN_HAT, bar, beat * 4 + 2, 2, 0, velocity);
  }
  // Off-beat bass: the chord's root on every "and".
  void offbeat_bass(int first_bar, int end_bar, double velocity) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int beat = 0; beat < 4; ++beat)
        add(Instrument::BASS, bar, beat * 4 + 2, 1, LOOP[bar % 4].bass, velocity);
  }
  // One long bass note per bar.
  void held_bass(int first_bar, int end_bar, double velocity) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      add(Instrument::BASS, bar, 0, 15, LOOP[bar % 4].bass, velocity);
  }
  // Pad chords, one per bar, with a velocity that glides linearly from `from` to `to`.
  void pads(int first_bar, int end_bar, double from, double to) {
    for (int bar = first_bar; bar < end_bar; ++bar) {
      const double f =
          end_bar - first_bar > 1 ? double(bar - first_bar) / (end_bar - first_bar - 1) : 0.0;
      for (int pitch : LOOP[bar % 4].pad)
        add(Instrument::PAD, bar, 0, 16, pitch, from + (to - from) * f);
    }
  }
  void arp(int first_bar, int end_bar, double from, double to) {
    for (int bar = first_bar; bar < end_bar; ++bar) {
      const double f =
          end_bar - first_bar > 1 ? double(bar - first_bar) / (end_bar - first_bar - 1) : 0.0;
      for (int step = 0; step < 16; ++step) {
        const double accent = step % 4 == 0 ? 1.0 : 0.75;
        add(Instrument::ARP, bar, step, 1, LOOP[bar % 4].arp[ARP_ORDER[step]],
            (from + (to - from) * f) * accent);
      }
    }
  }
  // The eight-bar melody, from a bar that is a multiple of 8, transposed by `octave` octaves.
  void melody(int first_bar, int end_bar, int octave, double velocity) {
    for (int bar = first_bar; bar < end_bar; bar += 8)
      for (const MelodyNote& m : MELODY)
        if (bar + m.bar < end_bar)
          add(Instrument::LEAD, bar + m.bar, m.step, m.length, m.pitch + 12 * octave, velocity);
  }
  // A clap roll over [first_bar, end_bar): quarters, then eighths, then sixteenths, crescendo.
  void roll(int first_bar, int end_bar) {
    const int bars = end_bar - first_bar;
    for (int bar = first_bar; bar < end_bar; ++bar) {
      const int i = bar - first_bar;
      const int every = i < bars / 2 ? 4 : (i < bars - bars / 4 ? 2 : 1);
      for (int step = 0; step < 16; step += every) {
        const double f = (i * 16 + step) / (bars * 16.0);
        add(Instrument::CLAP, bar, step, 1, 0, 0.25 + 0.6 * f);
      }
    }
  }
  void riser(int first_bar, int end_bar, double velocity) {
    add(Instrument::RISER, first_bar, 0, (end_bar - first_bar) * 16, 0, velocity);
  }
  void crash(int bar, double velocity) { add(Instrument::CRASH, bar, 0, 16, 0, velocity); }

 private:
  Song& song_;
  std::int64_t step_;  // samples per sixteenth
};

}  // namespace

Song make_song() {
  Song song;
  song.bpm = BPM;
  song.beats_per_bar = 4;
  song.samples_per_beat = static_cast<std::int64_t>(std::lround(SAMPLE_RATE * 60.0 / BPM));
  song.bar_count = 80;
  song.tail_samples = 2 * SAMPLE_RATE;
  song.sections = {
      {"intro", 0, 8},       {"build-up", 8, 8}, {"drop 1", 16, 16}, {"breakdown", 32, 16},
      {"build-up 2", 48, 8}, {"drop 2", 56, 16}, {"outro", 72, 8},
  };

  Writer w(song);
  // Intro, bars 0-7: the pads fade in from nothing with the filter closed; the arpeggio joins.
  w.pads(0, 8, 0.15, 0.8);
  w.arp(4, 8, 0.15, 0.4);
  // Build-up, bars 8-15: kick and bass enter, a roll and a noise riser over the last four bars.
  w.pads(8, 16, 0.8, 0.9);
  w.arp(8, 16, 0.45, 0.6);
  w.kicks(8, 14);
  w.hats(8, 16, 0.55, false);
  w.offbeat_bass(8, 14, 0.6);
  w.roll(12, 16);
  w.riser(12, 16, 0.7);
  // Drop 1, bars 16-31: the full groove and the melody.
  w.crash(16, 0.9);
  w.crash(24, 0.7);
  w.kicks(16, 32);
  w.claps(16, 32, 0.8);
  w.hats(16, 32, 0.7, true);
  w.offbeat_bass(16, 32, 0.9);
  w.pads(16, 32, 0.8, 0.8);
  w.arp(16, 32, 0.5, 0.5);
  w.melody(16, 32, 0, 0.8);
  // Breakdown, bars 32-47: no drums; the pads, a held bass, the melody in the second half.
  w.crash(32, 0.5);
  w.pads(32, 48, 0.9, 0.9);
  w.held_bass(32, 48, 0.45);
  w.arp(32, 40, 0.45, 0.3);
  w.arp(40, 48, 0.3, 0.55);
  w.melody(40, 48, 0, 0.6);
  // Build-up 2, bars 48-55: a longer roll and riser, the bass pulsing again.
  w.pads(48, 56, 0.8, 0.9);
  w.arp(48, 56, 0.5, 0.65);
  w.hats(52, 56, 0.5, false);
  w.offbeat_bass(52, 56, 0.55);
  w.roll(48, 56);
  w.riser(48, 56, 0.8);
  // Drop 2, bars 56-71: the groove with open hats; the melody an octave up in its second half.
  w.crash(56, 1.0);
  w.crash(64, 0.8);
  w.kicks(56, 72);
  w.claps(56, 72, 0.85);
  w.hats(56, 72, 0.7, true);
  w.open_hats(56, 72, 0.35);
  w.offbeat_bass(56, 72, 0.9);
  w.pads(56, 72, 0.85, 0.85);
  w.arp(56, 72, 0.55, 0.55);
  w.melody(56, 64, 0, 0.8);
  w.melody(64, 72, 1, 0.6);
  w.melody(64, 72, 0, 0.45);
  // Outro, bars 72-79: the drums thin out, the pads close and fade to the last chord.
  w.crash(72, 0.6);
  w.kicks(72, 76);
  w.hats(72, 78, 0.55, false);
  w.offbeat_bass(72, 76, 0.7);
  w.pads(72, 80, 0.85, 0.25);
  w.arp(72, 78, 0.45, 0.1);

  std::stable_sort(song.notes.begin(), song.notes.end(),
                   [](const Note& a, const Note& b) { return a.start < b.start; });
  return song;
}

std::int64_t samples_per_bar(const Song& song) {
  return song.samples_per_beat * song.beats_per_bar;
}

std::int64_t song_length_samples(const Song& song) {
  return song.bar_count * samples_per_bar(song) + song.tail_samples;
}

nlohmann::json make_grid(const Song& song) {
  using nlohmann::json;
  const double rate = SAMPLE_RATE;
  const std::int64_t bar = samples_per_bar(song);
  auto seconds = [&](std::int64_t samples) { return static_cast<double>(samples) / rate; };

  json bars = json::array();
  for (int b = 0; b <= song.bar_count; ++b) bars.push_back(seconds(b * bar));
  json beats = json::array();
  for (int b = 0; b < song.bar_count * song.beats_per_bar; ++b)
    beats.push_back(seconds(b * song.samples_per_beat));
  json kicks = json::array(), claps = json::array(), crashes = json::array();
  for (const Note& n : song.notes) {
    if (n.instrument == Instrument::KICK) kicks.push_back(seconds(n.start));
    if (n.instrument == Instrument::CLAP) claps.push_back(seconds(n.start));
    if (n.instrument == Instrument::CRASH) crashes.push_back(seconds(n.start));
  }
  json sections = json::array();
  for (const Section& s : song.sections) {
    sections.push_back({
        {"name", s.name},
        {"first_bar", s.first_bar},
        {"end_bar", s.first_bar + s.bar_count},
        {"bar_count", s.bar_count},
        {"start_seconds", seconds(s.first_bar * bar)},
        {"end_seconds", seconds((s.first_bar + s.bar_count) * bar)},
        {"has_kicks", std::any_of(song.notes.begin(), song.notes.end(),
                                  [&](const Note& n) {
                                    return n.instrument == Instrument::KICK &&
                                           n.start >= s.first_bar * bar &&
                                           n.start < (s.first_bar + s.bar_count) * bar;
                                  })},
    });
  }
  json drops = json::array();
  for (const Section& s : song.sections)
    if (s.name.rfind("drop", 0) == 0) drops.push_back(seconds(s.first_bar * bar));

  return json{
      {"about",
       "Musical grid of assets/zelvorine.ogg, written by tools/synth with the music. All times are "
       "seconds from the start of the file. Bars and beats are counted from 0; bar b starts at "
       "bars[b] (the last entry is the end of the music, before the reverb tail), beat k at "
       "beats[k], and beat k lies in bar k / beats_per_bar. A section covers bars [first_bar, "
       "end_bar); has_kicks tells whether a kick plays in it. kicks, claps and crashes are the "
       "onsets of those drum sounds (kicks fall on every beat of both drops); drops lists the "
       "start of each drop. The file lasts length_seconds: the music, then a reverb tail."},
      {"tempo_bpm", song.bpm},
      {"beats_per_bar", song.beats_per_bar},
      {"seconds_per_beat", seconds(song.samples_per_beat)},
      {"seconds_per_bar", seconds(bar)},
      {"sample_rate", SAMPLE_RATE},
      {"bar_count", song.bar_count},
      {"music_end_seconds", seconds(song.bar_count * bar)},
      {"length_seconds", seconds(song_length_samples(song))},
      {"length_samples", song_length_samples(song)},
      {"sections", sections},
      {"drops", drops},
      {"bars", bars},
      {"beats", beats},
      {"kicks", kicks},
      {"claps", claps},
      {"crashes", crashes},
  };
}

}  // namespace zelvorine::synth
