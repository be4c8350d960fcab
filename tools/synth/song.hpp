// song.hpp: the demo's music as data (the score), its renderer and its musical grid.
//
// make_song() builds the whole score in memory: tempo, sections and every note, timed in samples
// at 48 kHz. render() turns any run of whole bars of it into mastered stereo PCM: instruments,
// sidechain ducking, delay, reverb, master gain and a true-peak-aware lookahead limiter. The
// result is a pure function of the score and the bar range: same input, same samples, on every
// run. make_grid() describes the timing (bars, beats, kicks, sections) for whoever animates to it.
// Single-threaded; nothing here fails except by running out of memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvorine::synth {

// What plays a note.
enum class Instrument {
  KICK,
  CLAP,
  SNARE,
  TOM,
  HAT,
  OPEN_HAT,
  CRASH,
  RISER,
  BASS,
  PAD,
  ARP,
  LEAD,
  BELL,
  PLUCK,
  VOX  // the second drop's lead: a voice of its own in the lead's role
};

// One event of the score.
struct Note {
  std::int64_t start;     // first sample, counted from the start of the song
  std::int64_t length;    // samples until the key is released (the sound may ring on)
  int pitch;              // MIDI note number; ignored by the drums and noises except the tom
  float velocity;         // 0..1, scales the voice's level
  Instrument instrument;  // the voice that plays it
};

// A named stretch of the arrangement, on phrase boundaries.
struct Section {
  std::string name;   // "intro", "build-up", "drop 1", ...
  int first_bar;      // counted from 0
  int bar_count;      // a multiple of 8
  int key_semitones;  // transposition of its harmony from the home key, A minor
};

// A stretch of the score with a start and an end: a fill or a clap roll.
struct Span {
  std::int64_t start;  // first sample
  std::int64_t end;    // one past the last sample
};

// The whole piece.
struct Song {
  double bpm;                     // steady tempo, beats per minute
  int beats_per_bar;              // 4
  std::int64_t samples_per_beat;  // exact: the tempo is chosen so that it is a whole number
  int bar_count;                  // bars of music
  std::int64_t tail_samples;      // silence-to-be after the last bar, for the reverb to ring out
  std::vector<Section> sections;  // in order, covering every bar once
  std::vector<Note> notes;        // sorted by start
  std::vector<Span> fills;        // the drum fill closing each eight-bar phrase, in order
  std::vector<Span> rolls;        // the clap rolls of the build-ups, in order
};

// The score of the demo.
Song make_song();

std::int64_t samples_per_bar(const Song& song);
// Length of the full render in samples: all bars plus the tail.
std::int64_t song_length_samples(const Song& song);

// Renders bars [first_bar, first_bar + bar_count) plus the tail as interleaved stereo float
// samples at 48 kHz. Notes that start in the range play; effects start empty. The full song is
// render(song, 0, song.bar_count).
std::vector<float> render(const Song& song, int first_bar, int bar_count);

// One instrument's share of that render, its stem: only its notes sound, through the same
// buses, ducking (the kicks still drive it), sends and master gain, and under the gain that the
// limiter applies to the full mix at each moment, so a stem's level is its level in the song.
// The master's soft knee, which depends on everything playing at once, is left out.
std::vector<float> render_stem(const Song& song, int first_bar, int bar_count,
                               Instrument instrument);

// The instrument's name in lower case ("lead", "open-hat", ...), and back; nullptr / false for
// an unknown one.
const char* instrument_name(Instrument instrument);
bool instrument_from_name(const std::string& name, Instrument& instrument);

// The musical grid: tempo, times of every bar and beat, sections and their keys, the onsets of
// the drums, the fills, rolls and risers, and the onsets of every melodic part (lead, bell,
// pluck, pad chords; the lead's role is the lead's notes and the vox's), also the lead's and the
// bell's under their older names, hook and bells.
nlohmann::json make_grid(const Song& song);

}  // namespace zelvorine::synth
