// score.cpp: the notes of "Zelvorine", written as code, and the grid derived from them.
//
// A minor, 128 BPM, 80 bars. The main harmony is an eight-bar walk down the circle of fifths,
// Am - Dm - G - C - F - Bm7b5 - E - Am (i - iv - VII - III - VI - ii7b5 - V - i), one chord per
// bar, so no four bars repeat the four before them; the breakdown turns to a loop of its own,
// F - G - Em - Am. The second drop moves a whole tone up, to B minor, where the song ends, and
// brings a progression, a tune and a lead voice of its own: eight bars, VII - V - iv - bII - VII -
// V - iv - V, under a new melody sung by the vox, with a syncopated pluck joining in its second
// phrase. The hook is a sixteen-bar lead melody over two turns of the main progression: a
// two-bar motif (a rising fourth, then a fall by step), sequenced down the circle, whose second
// eight bars answer the first with a new rhythm and a climb; the bell states the motif in the
// intro, a counter-melody answers the hook in drop 1, and the lead sings the hook one last time
// in the outro. The breakdown has a theme of its own. Each drop opens lean and fills out at its
// ninth bar. Every eighth bar closes with a drum fill.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "dsp.hpp"
#include "song.hpp"

namespace zelvorine::synth {
namespace {

constexpr double BPM = 128.0;
constexpr int STEPS_PER_BAR = 16;  // the score is written in sixteenth notes

// One chord of a loop: pad voicing, bass root and the notes the arpeggio walks through. The bass
// roots lie within an octave from A1 (55 Hz), above the kick's 46 Hz body, so the two do not
// crowd one frequency.
struct Chord {
  std::array<int, 4> pad;  // MIDI notes of the pad: low root plus a close triad
  int bass;                // MIDI note of the bass root
  std::array<int, 4> arp;  // MIDI notes the arpeggio cycles over, low to high
};
using Loop = std::span<const Chord>;  // one chord per bar, repeated as the bars go on

constexpr Chord AM = {{45, 57, 60, 64}, 33, {69, 72, 76, 81}};
constexpr Chord BHD = {{47, 57, 62, 65}, 35, {65, 69, 71, 74}};  // Bm7b5, the half-diminished ii
constexpr Chord F = {{41, 57, 60, 65}, 41, {65, 69, 72, 77}};
constexpr Chord C = {{48, 55, 60, 64}, 36, {67, 72, 76, 79}};
constexpr Chord G = {{43, 55, 59, 62}, 43, {67, 71, 74, 79}};
constexpr Chord EM = {{40, 55, 59, 64}, 40, {64, 67, 71, 76}};
constexpr Chord DM = {{50, 57, 62, 65}, 38, {62, 65, 69, 74}};
constexpr Chord E = {{40, 56, 59, 64}, 40, {64, 68, 71, 76}};  // the harmonic minor's major V
constexpr Chord BB = {{46, 58, 62, 65}, 34, {65, 70, 74, 77}};  // the flat supertonic, bII

// i - iv - VII - III - VI - ii7b5 - V - i: down the circle of fifths and home.
constexpr std::array<Chord, 8> MAIN = {AM, DM, G, C, F, BHD, E, AM};
constexpr std::array<Chord, 4> BREAKDOWN = {F, G, EM, AM};  // VI - VII - v - i
// VII - V - iv - bII - VII - V - iv - V: the second drop's own eight bars, darker than the main
// loop (the major dominant and the flat supertonic lie outside it), the second time ending on the
// dominant, so the outro's return to the main loop resolves.
constexpr std::array<Chord, 8> SECOND_DROP = {G, E, DM, BB, G, E, DM, E};

// One note of a melody: bar within its phrase, step, length in steps, pitch.
struct MelodyNote {
  int bar;     // 0..15
  int step;    // 0..15
  int length;  // sixteenths
  int pitch;   // MIDI note, in A minor
};

// The hook, over two turns of the main progression. Its motif, bars 0-1: up a fourth from the
// fifth to the root, then down by step onto the chord below; bars 2-5 sequence it down the
// circle, bars 6-7 turn home over the dominant. Bars 8-15 start with the motif and answer it:
// the falls become climbs, the rhythm moves to even eighths and quarters, and the line peaks on
// the high D before it settles on the root.
constexpr MelodyNote HOOK[] = {
    // the call
    {0, 0, 3, 76}, {0, 3, 3, 81}, {0, 6, 2, 79}, {0, 8, 6, 76}, {0, 14, 2, 74},
    {1, 0, 4, 77}, {1, 4, 2, 76}, {1, 6, 2, 74}, {1, 8, 8, 69},
    {2, 0, 3, 74}, {2, 3, 3, 79}, {2, 6, 2, 77}, {2, 8, 6, 74}, {2, 14, 2, 72},
    {3, 0, 4, 76}, {3, 4, 2, 74}, {3, 6, 2, 72}, {3, 8, 8, 67},
    {4, 0, 3, 72}, {4, 3, 3, 77}, {4, 6, 2, 76}, {4, 8, 6, 72}, {4, 14, 2, 69},
    {5, 0, 4, 74}, {5, 4, 2, 71}, {5, 6, 2, 74}, {5, 8, 8, 77},
    {6, 0, 3, 76}, {6, 3, 3, 80}, {6, 6, 2, 83}, {6, 8, 4, 81}, {6, 12, 4, 80},
    {7, 0, 12, 81}, {7, 12, 4, 76},
    // the answer
    {8, 0, 3, 76}, {8, 3, 3, 81}, {8, 6, 2, 79}, {8, 8, 6, 76}, {8, 14, 2, 74},
    {9, 0, 2, 77}, {9, 2, 2, 81}, {9, 4, 4, 86}, {9, 8, 2, 84}, {9, 10, 2, 81}, {9, 12, 4, 77},
    {10, 0, 2, 74}, {10, 2, 2, 79}, {10, 4, 2, 83}, {10, 6, 6, 86}, {10, 12, 4, 83},
    {11, 0, 4, 84}, {11, 4, 4, 79}, {11, 8, 4, 76}, {11, 12, 4, 79},
    {12, 0, 6, 81}, {12, 6, 2, 79}, {12, 8, 4, 77}, {12, 12, 4, 76},
    {13, 0, 2, 74}, {13, 2, 2, 77}, {13, 4, 4, 81}, {13, 8, 4, 77}, {13, 12, 4, 74},
    {14, 0, 2, 71}, {14, 2, 2, 76}, {14, 4, 4, 80}, {14, 8, 4, 83}, {14, 12, 4, 80},
    {15, 0, 16, 81},
};

// The counter-melody, over the main progression: a dotted figure falling where the hook climbs,
// and sitting on long notes where the hook moves fast.
constexpr MelodyNote COUNTER[] = {
    {0, 0, 6, 84}, {0, 6, 2, 83}, {0, 8, 8, 81}, {1, 0, 6, 81}, {1, 6, 2, 79}, {1, 8, 8, 77},
    {2, 0, 6, 83}, {2, 6, 2, 81}, {2, 8, 8, 79}, {3, 0, 6, 79}, {3, 6, 2, 76}, {3, 8, 8, 84},
    {4, 0, 6, 84}, {4, 6, 2, 81}, {4, 8, 8, 77}, {5, 0, 6, 77}, {5, 6, 2, 74}, {5, 8, 8, 81},
    {6, 0, 6, 80}, {6, 6, 2, 83}, {6, 8, 8, 88}, {7, 0, 8, 84}, {7, 8, 8, 81},
};

// The second drop's melody, over two turns of its eight bars: it leaps up through the major
// chords, falls through the others and leans on the leading tone over the dominants. The second
// turn starts from the top and falls in even quarters, then climbs in eighths, and ends on a
// fuller figure over the dominant.
constexpr MelodyNote ANTHEM[] = {
    {0, 0, 3, 74},  {0, 3, 3, 79},  {0, 6, 2, 83},  {0, 8, 4, 81},  {0, 12, 4, 79},
    {1, 0, 6, 76},  {1, 6, 2, 71},  {1, 8, 4, 68},  {1, 12, 2, 71}, {1, 14, 2, 74},
    {2, 0, 3, 77},  {2, 3, 3, 76},  {2, 6, 2, 74},  {2, 8, 6, 81},  {2, 14, 2, 79},
    {3, 0, 8, 77},  {3, 8, 4, 74},  {3, 12, 4, 70},
    {4, 0, 3, 74},  {4, 3, 3, 79},  {4, 6, 2, 83},  {4, 8, 4, 86},  {4, 12, 4, 83},
    {5, 0, 6, 83},  {5, 6, 2, 80},  {5, 8, 8, 76},
    {6, 0, 3, 81},  {6, 3, 3, 77},  {6, 6, 2, 74},  {6, 8, 4, 77},  {6, 12, 4, 81},
    {7, 0, 4, 80},  {7, 4, 4, 83},  {7, 8, 8, 76},
    {8, 0, 4, 86},  {8, 4, 4, 83},  {8, 8, 4, 79},  {8, 12, 4, 83},
    {9, 0, 2, 80},  {9, 2, 2, 83},  {9, 4, 4, 88},  {9, 8, 4, 86},  {9, 12, 4, 83},
    {10, 0, 3, 81}, {10, 3, 5, 77}, {10, 8, 2, 74}, {10, 10, 2, 77}, {10, 12, 4, 81},
    {11, 0, 2, 82}, {11, 2, 2, 81}, {11, 4, 6, 77}, {11, 10, 6, 74},
    {12, 0, 2, 79}, {12, 2, 2, 83}, {12, 4, 4, 86}, {12, 8, 4, 83}, {12, 12, 4, 79},
    {13, 0, 3, 80}, {13, 3, 3, 76}, {13, 6, 2, 71}, {13, 8, 8, 80},
    {14, 0, 2, 77}, {14, 2, 2, 81}, {14, 4, 2, 84}, {14, 6, 6, 86}, {14, 12, 4, 84},
    {15, 0, 6, 83}, {15, 6, 2, 80}, {15, 8, 8, 76},
};

// The breakdown's theme, over two turns of the breakdown loop.
constexpr MelodyNote THEME[] = {
    {0, 0, 4, 72},  {0, 4, 4, 69}, {0, 8, 4, 77}, {0, 12, 4, 76}, {1, 0, 6, 74},  {1, 6, 2, 71},
    {1, 8, 8, 67},  {2, 0, 4, 71}, {2, 4, 4, 67}, {2, 8, 4, 76},  {2, 12, 4, 79}, {3, 0, 12, 76},
    {3, 12, 4, 72}, {4, 0, 4, 77}, {4, 4, 4, 76}, {4, 8, 4, 72},  {4, 12, 4, 69}, {5, 0, 4, 71},
    {5, 4, 4, 74},  {5, 8, 8, 79}, {6, 0, 4, 79}, {6, 4, 4, 76},  {6, 8, 4, 71},  {6, 12, 4, 74},
    {7, 0, 8, 72},  {7, 8, 8, 69},
};

// The order in which the arpeggio visits the four chord notes, one per sixteenth.
constexpr int ARP_ORDER[16] = {0, 1, 2, 3, 1, 2, 3, 2, 0, 2, 1, 3, 2, 1, 3, 1};

// The pluck's figure: where in the bar it strikes (a 3-3-2 syncopation, twice) and which of the
// chord's arpeggio notes it takes at each strike.
constexpr int PLUCK_STEPS[6] = {0, 3, 6, 8, 11, 14};
constexpr int PLUCK_ORDER[6] = {0, 2, 1, 3, 2, 1};

// Tom pitches of a fill, high to low (MIDI notes; the tom tunes its body to them).
constexpr int TOMS[4] = {64, 60, 57, 52};

class Writer {
 public:
  explicit Writer(Song& song) : song_(song), step_(song.samples_per_beat / 4) {}

  // The loop and the transposition that the pitched parts written from now on follow.
  void harmony(Loop loop, int key_semitones) {
    loop_ = loop;
    key_ = key_semitones;
  }

  // Adds a note at (bar, step) lasting `steps` sixteenths; pitched notes take the current key.
  void add(Instrument instrument, int bar, int step, int steps, int pitch, double velocity) {
    song_.notes.push_back(
        Note{at(bar, step), steps * step_, pitch, static_cast<float>(velocity), instrument});
  }
  void pitched(Instrument instrument, int bar, int step, int steps, int pitch, double velocity) {
    add(instrument, bar, step, steps, pitch + key_, velocity);
  }

  // Four to the floor; `steps` under 4 makes the kick tighter.
  void kicks(int first_bar, int end_bar, double velocity = 1.0, int steps = 4) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int beat = 0; beat < 4; ++beat) add(Instrument::KICK, bar, beat * 4, steps, 0, velocity);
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
        pitched(Instrument::BASS, bar, beat * 4 + 2, 1, chord(bar).bass, velocity);
  }
  // One long bass note per bar.
  void held_bass(int first_bar, int end_bar, double velocity) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      pitched(Instrument::BASS, bar, 0, 15, chord(bar).bass, velocity);
  }
  // Pad chords, one per bar, with a velocity that glides linearly from `from` to `to`.
  void pads(int first_bar, int end_bar, double from, double to) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int pitch : chord(bar).pad)
        pitched(Instrument::PAD, bar, 0, 16, pitch, glide(bar, first_bar, end_bar, from, to));
  }
  void arp(int first_bar, int end_bar, double from, double to) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int step = 0; step < 16; ++step) {
        const double accent = step % 4 == 0 ? 1.0 : 0.75;
        pitched(Instrument::ARP, bar, step, 1, chord(bar).arp[ARP_ORDER[step]],
                glide(bar, first_bar, end_bar, from, to) * accent);
      }
  }
  // The pluck's syncopated figure over the chords, one strike per PLUCK_STEPS entry.
  void pluck(int first_bar, int end_bar, double velocity) {
    for (int bar = first_bar; bar < end_bar; ++bar)
      for (int k = 0; k < 6; ++k)
        pitched(Instrument::PLUCK, bar, PLUCK_STEPS[k], 2, chord(bar).arp[PLUCK_ORDER[k]],
                velocity * (k % 3 == 0 ? 1.0 : 0.8));
  }
  // A melody of whole eight-bar phrases whose first bar is `start_bar`, repeated as often as
  // it takes, up `octave` octaves: the notes that fall in bars [first_bar, end_bar).
  template <std::size_t N>
  void melody(Instrument instrument, const MelodyNote (&notes)[N], int start_bar, int first_bar,
              int end_bar, int octave, double velocity) {
    int bars = 0;
    for (const MelodyNote& m : notes) bars = std::max(bars, (m.bar / 8 + 1) * 8);
    for (int bar = start_bar; bar < end_bar; bar += bars)
      for (const MelodyNote& m : notes)
        if (bar + m.bar >= first_bar && bar + m.bar < end_bar)
          pitched(instrument, bar + m.bar, m.step, m.length, m.pitch + 12 * octave, velocity);
  }
  template <std::size_t N>
  void melody(Instrument instrument, const MelodyNote (&notes)[N], int first_bar, int end_bar,
              int octave, double velocity) {
    melody(instrument, notes, first_bar, first_bar, end_bar, octave, velocity);
  }
  // A clap roll over [first_bar, end_bar): quarters, then eighths, then sixteenths, crescendo.
  void roll(int first_bar, int end_bar, double from, double to) {
    const int bars = end_bar - first_bar;
    for (int bar = first_bar; bar < end_bar; ++bar) {
      const int i = bar - first_bar;
      const int every = i < bars / 2 ? 4 : (i < bars - bars / 4 ? 2 : 1);
      for (int step = 0; step < 16; step += every) {
        const double f = (i * 16 + step) / (bars * 16.0);
        add(Instrument::CLAP, bar, step, 1, 0, from + (to - from) * f);
      }
    }
    song_.rolls.push_back({at(first_bar, 0), at(end_bar, 0)});
  }
  // The fill that closes the phrase ending with `bar`, over its second half: with the drums, a
  // snare figure on beat 3 and the toms falling from its last sixteenth; without, the toms alone,
  // softly. The last sixteenth stays free, so the downbeat after it lands clean.
  void fill(int bar, bool drums, double velocity) {
    if (drums)
      for (int step : {8, 9, 10})
        add(Instrument::SNARE, bar, step, 1, 0, velocity * (0.55 + 0.08 * (step - 8)));
    for (int k = 0; k < 4; ++k)
      add(Instrument::TOM, bar, 11 + k, 1, TOMS[k], velocity * (drums ? 0.8 + 0.05 * k : 0.5));
    song_.fills.push_back({at(bar, drums ? 8 : 11), at(bar + 1, 0)});
  }
  void riser(int first_bar, int end_bar, double velocity) {
    add(Instrument::RISER, first_bar, 0, (end_bar - first_bar) * 16, 0, velocity);
  }
  void crash(int bar, double velocity) { add(Instrument::CRASH, bar, 0, 16, 0, velocity); }

 private:
  std::int64_t at(int bar, int step) const {
    return (static_cast<std::int64_t>(bar) * STEPS_PER_BAR + step) * step_;
  }
  const Chord& chord(int bar) const { return loop_[bar % loop_.size()]; }
  static double glide(int bar, int first_bar, int end_bar, double from, double to) {
    const double f =
        end_bar - first_bar > 1 ? double(bar - first_bar) / (end_bar - first_bar - 1) : 0.0;
    return from + (to - from) * f;
  }

  Song& song_;
  std::int64_t step_;         // samples per sixteenth
  Loop loop_ = MAIN;          // the chords of the current section
  int key_ = 0;               // semitones above A minor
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
      {"intro", 0, 8, 0},       {"build-up", 8, 8, 0},    {"drop 1", 16, 16, 0},
      {"breakdown", 32, 16, 0}, {"build-up 2", 48, 8, 0}, {"drop 2", 56, 16, 2},
      {"outro", 72, 8, 2},
  };
  using I = Instrument;

  Writer w(song);
  // Intro, bars 0-7: the pads fade in from nothing with the filter closed; the arpeggio joins and
  // the bell states the hook's motif, its first four bars.
  w.harmony(MAIN, 0);
  w.pads(0, 8, 0.15, 0.8);
  w.arp(4, 8, 0.15, 0.4);
  for (const MelodyNote& m : HOOK)
    if (m.bar < 4) w.pitched(I::BELL, 4 + m.bar, m.step, m.length, m.pitch, 0.3 + 0.08 * m.bar);
  w.fill(7, false, 0.5);
  // Build-up, bars 8-15: kick and bass enter, with the low end filtered away; a roll and a noise
  // riser over the last four bars, the toms into the drop.
  w.pads(8, 16, 0.25, 0.35);
  w.arp(8, 16, 0.2, 0.3);
  w.kicks(8, 14, 0.5, 2);
  w.hats(8, 16, 0.32, false);
  w.offbeat_bass(8, 14, 0.3);
  w.roll(12, 16, 0.2, 0.5);
  w.riser(12, 16, 0.5);
  w.fill(15, true, 0.55);
  // Drop 1, bars 16-31: the groove and the hook, lean in the first phrase (plain hats, a soft
  // arpeggio); in the second the hats get busy, open hats and the full arpeggio come in, the hook
  // is doubled an octave up and the bell's counter-melody answers it.
  w.crash(16, 0.9);
  w.crash(24, 0.7);
  w.kicks(16, 24, 0.8);
  w.kicks(24, 32);
  w.claps(16, 32, 0.8);
  w.hats(16, 24, 0.3, false);
  w.hats(24, 32, 0.75, true);
  w.open_hats(24, 32, 0.45);
  w.offbeat_bass(16, 24, 0.6);
  w.offbeat_bass(24, 32, 0.75);
  w.pads(16, 24, 0.25, 0.25);
  w.pads(24, 32, 0.75, 0.75);
  w.arp(24, 32, 0.6, 0.6);
  w.melody(I::LEAD, HOOK, 16, 16, 24, 0, 0.65);
  w.melody(I::LEAD, HOOK, 16, 24, 32, 0, 0.9);
  w.melody(I::LEAD, HOOK, 16, 24, 32, 1, 0.5);
  w.melody(I::BELL, COUNTER, 24, 32, 0, 0.65);
  w.fill(23, true, 0.8);
  w.fill(31, true, 0.9);
  // Breakdown, bars 32-47: no drums; the second loop under the pads and a held bass; the bell
  // sings the theme, then the lead takes it over.
  w.harmony(BREAKDOWN, 0);
  w.crash(32, 0.5);
  w.pads(32, 48, 0.9, 0.9);
  w.held_bass(32, 48, 0.25);
  w.arp(32, 40, 0.45, 0.3);
  w.arp(40, 48, 0.3, 0.55);
  w.melody(I::BELL, THEME, 32, 40, 0, 0.5);
  w.melody(I::LEAD, THEME, 40, 48, 0, 0.6);
  w.fill(39, false, 0.55);
  w.fill(47, false, 0.7);
  // Build-up 2, bars 48-55: back to the main loop; a longer roll and riser, the bass pulsing
  // again without its low end.
  w.harmony(MAIN, 0);
  w.pads(48, 56, 0.6, 0.55);
  w.arp(48, 56, 0.4, 0.5);
  w.hats(52, 56, 0.45, false);
  w.offbeat_bass(52, 56, 0.38);
  w.roll(48, 56, 0.2, 0.42);
  w.riser(48, 56, 0.48);
  w.fill(55, true, 0.55);
  // Drop 2, bars 56-71: a whole tone up, in B minor, on its own progression and melody, sung by
  // the vox. The first phrase carries the new melody over the groove with plain hats; in the
  // second the melody is
  // doubled an octave up, the pluck's syncopated figure takes over from the arpeggio, and the hats
  // get busy with open hats between them.
  w.harmony(SECOND_DROP, 2);
  w.crash(56, 1.0);
  w.crash(64, 0.8);
  w.kicks(56, 64, 0.8);
  w.kicks(64, 72, 0.9);
  w.claps(56, 72, 1.1);
  w.hats(56, 64, 0.4, false);
  w.hats(64, 72, 1.1, true);
  w.open_hats(64, 72, 0.65);
  w.offbeat_bass(56, 64, 0.6);
  w.offbeat_bass(64, 72, 0.85);
  w.pads(56, 64, 0.45, 0.45);
  w.pads(64, 72, 1.4, 1.4);
  w.pluck(64, 72, 0.95);
  w.melody(I::VOX, ANTHEM, 56, 56, 64, 0, 0.9);
  w.melody(I::VOX, ANTHEM, 56, 64, 72, 0, 1.35);
  w.melody(I::VOX, ANTHEM, 56, 64, 72, 1, 0.8);
  w.fill(63, true, 0.85);
  w.fill(71, true, 0.9);
  // Outro, bars 72-79: still in B minor, back on the main progression; the drums thin out, the
  // lead sings the hook's first eight bars one last time over the bell's counter-melody, the
  // pads close and fade to the last chord, the toms close the last phrase.
  w.harmony(MAIN, 2);
  w.crash(72, 0.6);
  w.kicks(72, 76, 0.85);
  w.hats(72, 78, 0.55, false);
  w.offbeat_bass(72, 76, 0.7);
  w.pads(72, 80, 0.85, 0.25);
  w.arp(72, 78, 0.45, 0.1);
  w.melody(I::LEAD, HOOK, 72, 72, 80, 0, 0.7);
  w.melody(I::BELL, COUNTER, 72, 78, 0, 0.3);
  w.fill(79, false, 0.45);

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
  // Whether the note plays the part: the lead's role is played by the lead and, in drop 2, the
  // vox.
  auto plays = [](const Note& n, Instrument part) {
    return n.instrument == part || (part == Instrument::LEAD && n.instrument == Instrument::VOX);
  };
  const double rate = SAMPLE_RATE;
  const std::int64_t bar = samples_per_bar(song);
  auto seconds = [&](std::int64_t samples) { return static_cast<double>(samples) / rate; };

  json bars = json::array();
  for (int b = 0; b <= song.bar_count; ++b) bars.push_back(seconds(b * bar));
  json beats = json::array();
  for (int b = 0; b < song.bar_count * song.beats_per_bar; ++b)
    beats.push_back(seconds(b * song.samples_per_beat));
  json kicks = json::array(), claps = json::array(), crashes = json::array();
  json fill_hits = json::array(), risers = json::array(), hook = json::array();
  json bells = json::array();
  // Onsets of each melodic part, once per moment however many of its notes start there.
  json melodies = json::object();
  const std::pair<const char*, Instrument> parts[] = {{"lead", Instrument::LEAD},
                                                       {"bell", Instrument::BELL},
                                                       {"pluck", Instrument::PLUCK},
                                                       {"pad", Instrument::PAD}};
  for (const auto& [name, instrument] : parts) {
    json onsets = json::array();
    for (const Note& n : song.notes)
      if (plays(n, instrument) && (onsets.empty() || onsets.back() != seconds(n.start)))
        onsets.push_back(seconds(n.start));
    melodies[name] = onsets;
  }
  for (const Note& n : song.notes) {
    if (n.instrument == Instrument::KICK) kicks.push_back(seconds(n.start));
    if (n.instrument == Instrument::CLAP) claps.push_back(seconds(n.start));
    if (n.instrument == Instrument::CRASH) crashes.push_back(seconds(n.start));
    if (n.instrument == Instrument::SNARE || n.instrument == Instrument::TOM)
      fill_hits.push_back(seconds(n.start));
    if (n.instrument == Instrument::RISER)
      risers.push_back({seconds(n.start), seconds(n.start + n.length)});
    if (plays(n, Instrument::LEAD) && (hook.empty() || hook.back() != seconds(n.start)))
      hook.push_back(seconds(n.start));
    if (n.instrument == Instrument::BELL) bells.push_back(seconds(n.start));
  }
  json fills = json::array(), rolls = json::array();
  for (const Span& f : song.fills) fills.push_back(seconds(f.start));
  for (const Span& r : song.rolls) rolls.push_back({seconds(r.start), seconds(r.end)});
  json sections = json::array();
  for (const Section& s : song.sections) {
    sections.push_back({
        {"name", s.name},
        {"first_bar", s.first_bar},
        {"end_bar", s.first_bar + s.bar_count},
        {"bar_count", s.bar_count},
        {"key_semitones", s.key_semitones},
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
       "start of each drop. key_semitones of a section is how far its harmony lies above the home "
       "key, "
       "A minor (drop 2 and the outro are a whole tone up, in B minor). fills are the onsets of "
       "the "
       "drum fills that close the eight-bar phrases (each lasts to the next bar line), fill_hits "
       "the onsets of their every snare and tom hit; snare_rolls are the [start, end] spans of the "
       "clap rolls of the build-ups (their hits are among the claps); risers are the [start, end] "
       "spans of the noise risers, each ending on a drop. hook lists the onsets of the lead's "
       "notes (the hook in drop 1, the theme in the breakdown's second half, drop 2's own "
       "melody sung by the vox, the hook's last statement in the outro), bells those of the "
       "bell (the hook's motif in the intro, the theme, the counter-melody). melodies holds the onsets of every melodic part, one list per part, each "
       "moment listed once: lead (the same as hook), bell (the same as bells), pluck (drop 2's "
       "syncopated figure, in its second phrase) and pad (the chords, one per bar). The file "
       "lasts length_seconds: the music, then a reverb tail."},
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
      {"fills", fills},
      {"fill_hits", fill_hits},
      {"snare_rolls", rolls},
      {"risers", risers},
      {"hook", hook},
      {"bells", bells},
      {"melodies", melodies},
  };
}

}  // namespace zelvorine::synth
