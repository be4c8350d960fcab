// Tests of the music: the score's shape, determinism, loudness and peaks judged by ffmpeg's
// EBU R128 meter, and the committed assets/zelvorine.ogg and tools/zelvorine-grid.json judged
// against each other (decoded length, loudness, kick onsets found in the decoded audio).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "song.hpp"

namespace synth = zelvorine::synth;
namespace fs = std::filesystem;

namespace {

constexpr int RATE = 48000;
const fs::path SOURCE_DIR = ZELVORINE_SOURCE_DIR;
const fs::path OGG = SOURCE_DIR / "assets" / "zelvorine.ogg";
const fs::path GRID = SOURCE_DIR / "tools" / "zelvorine-grid.json";

const synth::Song& song() {
  static const synth::Song s = synth::make_song();
  return s;
}

// Runs a shell command and returns its standard output; fails the test on a non-zero status.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "popen failed: " << command;
    return out;
  }
  std::array<char, 65536> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

// A file in the temporary directory, removed when the test ends.
struct TempFile {
  fs::path path;  // unique per process and name
  explicit TempFile(const std::string& name)
      : path(fs::temp_directory_path() /
             ("synth_test_" + std::to_string(::getpid()) + "_" + name)) {}
  ~TempFile() { fs::remove(path); }
};

void write_raw(const fs::path& path, const std::vector<float>& pcm) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pcm.data()),
            static_cast<std::streamsize>(pcm.size() * sizeof(float)));
  ASSERT_TRUE(out.good());
}

// Decodes any audio file with ffmpeg into interleaved 48 kHz stereo floats.
std::vector<float> decode(const fs::path& path) {
  const std::string bytes =
      run("ffmpeg -nostdin -v error -i '" + path.string() + "' -f f32le -ac 2 -ar 48000 -");
  std::vector<float> pcm(bytes.size() / sizeof(float));
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(float));
  return pcm;
}

// ffmpeg's EBU R128 summary: integrated loudness (LUFS) and true peak (dBTP).
struct Loudness {
  double integrated;  // LUFS
  double true_peak;   // dBTP
};

// `filters` run before the meter, e.g. a trim or a mono fold.
Loudness measure(const std::string& input_args, const std::string& filters = "") {
  const std::string chain = (filters.empty() ? "" : filters + ",") + "ebur128=peak=true";
  const std::string log = run("ffmpeg -nostdin -hide_banner -nostats " + input_args + " -af '" +
                              chain + "' -f null - 2>&1");
  const auto summary = log.rfind("Summary:");
  EXPECT_NE(summary, std::string::npos) << log;
  std::smatch i, p;
  const std::string tail = summary == std::string::npos ? "" : log.substr(summary);
  const bool found_i = std::regex_search(tail, i, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)"));
  const bool found_p = std::regex_search(tail, p, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"));
  EXPECT_TRUE(found_i && found_p) << tail;
  if (!found_i || !found_p) return {0.0, 0.0};
  return {std::stod(i[1]), std::stod(p[1])};
}

double max_abs(const std::vector<float>& pcm) {
  float m = 0.0f;
  for (float v : pcm) m = std::max(m, std::abs(v));
  return m;
}

// Kick onsets in seconds, found from the audio alone. The mono mix is low-passed (two one-pole
// stages at 200 Hz) and its energy taken in 1 ms hops; a 15 ms running maximum of that energy
// rides over the troughs of the low notes. A kick is a place where this envelope reaches within
// 10 dB of its loudest value in the whole signal (the limiter holds the kicks of the densest drop
// a couple of dB under those of the sparser bars) and stands 6 dB above where it was 18 ms
// earlier; its onset is the start of the unbroken run of hops, up to that place, whose energy
// stands 3 dB above that floor.
// After an onset the detector rests for 150 ms.
std::vector<double> detect_kicks(const std::vector<float>& pcm) {
  constexpr int HOP = RATE / 1000;
  constexpr std::size_t HOLD = 15, BACK = 18, REST = 150;
  const double a = 1.0 - std::exp(-2.0 * 3.14159265358979 * 200.0 / RATE);
  double y1 = 0.0, y2 = 0.0, sum = 0.0;
  std::vector<double> energy;
  for (std::size_t n = 0; n < pcm.size() / 2; ++n) {
    const double x = 0.5 * (pcm[2 * n] + pcm[2 * n + 1]);
    y1 += a * (x - y1);
    y2 += a * (y1 - y2);
    sum += y2 * y2;
    if ((n + 1) % HOP == 0) {
      energy.push_back(sum / HOP);
      sum = 0.0;
    }
  }
  std::vector<double> envelope(energy.size());
  for (std::size_t h = 0; h < energy.size(); ++h)
    envelope[h] =
        *std::max_element(energy.begin() + (h < HOLD ? 0 : h - HOLD + 1), energy.begin() + h + 1);
  const double loudest = *std::max_element(envelope.begin(), envelope.end());
  const double rise = std::pow(10.0, 0.6), start = std::pow(10.0, 0.3);
  std::vector<double> onsets;
  for (std::size_t h = BACK; h < envelope.size(); ++h) {
    const double floor = envelope[h - BACK];
    if (envelope[h] < loudest * std::pow(10.0, -1.0) || envelope[h] < rise * floor) continue;
    std::size_t k = h;
    while (k > h - BACK + 1 && energy[k - 1] >= start * floor) --k;
    onsets.push_back(static_cast<double>(k * HOP) / RATE);
    h += REST;
  }
  return onsets;
}

// Every expected onset has a detected one within 5 ms, and every detected one an expected one.
void expect_onsets_match(const std::vector<double>& expected, const std::vector<double>& found) {
  auto nearest = [](const std::vector<double>& list, double t) {
    double best = 1e9;
    for (double v : list) best = std::min(best, std::abs(v - t));
    return best;
  };
  int missed = 0, extra = 0;
  for (double t : expected)
    if (nearest(found, t) > 0.005 && ++missed <= 5) ADD_FAILURE() << "no onset found near " << t;
  for (double t : found)
    if (nearest(expected, t) > 0.005 && ++extra <= 5) ADD_FAILURE() << "unexpected onset at " << t;
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(extra, 0);
  EXPECT_FALSE(expected.empty());
}

std::vector<double> kicks_between(double from, double to) {
  std::vector<double> out;
  for (const synth::Note& n : song().notes)
    if (n.instrument == synth::Instrument::KICK && n.start >= from * RATE && n.start < to * RATE)
      out.push_back(static_cast<double>(n.start) / RATE - from);
  return out;
}

TEST(Score, TempoLengthAndPhrases) {
  const synth::Song& s = song();
  EXPECT_GE(s.bpm, 120.0);
  EXPECT_LE(s.bpm, 140.0);
  EXPECT_EQ(s.samples_per_beat * s.bpm, 60.0 * RATE) << "beats fall on whole samples";
  const double length = static_cast<double>(synth::song_length_samples(s)) / RATE;
  EXPECT_GE(length, 120.0);
  EXPECT_LE(length, 180.0);

  int bar = 0, drops = 0;
  for (const synth::Section& section : s.sections) {
    EXPECT_EQ(section.first_bar, bar) << section.name << " follows the previous section";
    EXPECT_EQ(section.bar_count % 8, 0) << section.name << " is whole phrases";
    bar += section.bar_count;
    if (section.name.rfind("drop", 0) != 0) continue;
    ++drops;
    // A drop has a kick on every beat.
    std::vector<double> kicks =
        kicks_between(static_cast<double>(section.first_bar * synth::samples_per_bar(s)) / RATE,
                      static_cast<double>(bar * synth::samples_per_bar(s)) / RATE);
    EXPECT_EQ(kicks.size(), static_cast<std::size_t>(section.bar_count * s.beats_per_bar))
        << section.name;
  }
  EXPECT_EQ(bar, s.bar_count);
  EXPECT_GE(drops, 2);
  EXPECT_EQ(s.sections.front().name, "intro");
  EXPECT_EQ(s.sections.back().name, "outro");
}

std::vector<const synth::Note*> notes_of(synth::Instrument instrument, int first_bar, int end_bar) {
  const std::int64_t bar = synth::samples_per_bar(song());
  std::vector<const synth::Note*> out;
  for (const synth::Note& n : song().notes)
    if (n.instrument == instrument && n.start >= first_bar * bar && n.start < end_bar * bar)
      out.push_back(&n);
  return out;
}

// The arrangement's landmarks: a fill closes every eight-bar phrase, each riser ends on a drop,
// the breakdown leaves the main loop, and drop 2, a whole tone up, brings a progression and a
// melody of its own rather than drop 1's moved up.
TEST(Score, FillsRisersAndKeys) {
  const synth::Song& s = song();
  const std::int64_t bar = synth::samples_per_bar(s);
  ASSERT_EQ(s.fills.size(), static_cast<std::size_t>(s.bar_count / 8));
  for (std::size_t k = 0; k < s.fills.size(); ++k) {
    const std::int64_t last_bar = (8 * static_cast<std::int64_t>(k) + 7) * bar;
    EXPECT_GE(s.fills[k].start, last_bar) << "fill " << k;
    EXPECT_EQ(s.fills[k].end, last_bar + bar) << "fill " << k;
    EXPECT_FALSE(notes_of(synth::Instrument::TOM, 8 * k + 7, 8 * k + 8).empty()) << "fill " << k;
  }

  std::vector<std::int64_t> drops, riser_ends;
  for (const synth::Section& section : s.sections)
    if (section.name.rfind("drop", 0) == 0) drops.push_back(section.first_bar * bar);
  for (const synth::Note* n : notes_of(synth::Instrument::RISER, 0, s.bar_count))
    riser_ends.push_back(n->start + n->length);
  EXPECT_EQ(riser_ends, drops);

  auto bass_roots = [](int first_bar) {
    std::vector<int> roots;
    for (int b = first_bar; b < first_bar + 4; ++b)
      roots.push_back(notes_of(synth::Instrument::BASS, b, b + 1).at(0)->pitch);
    return roots;
  };
  EXPECT_NE(bass_roots(32), bass_roots(16)) << "the breakdown has a progression of its own";
  EXPECT_EQ(s.sections.at(5).name, "drop 2");
  EXPECT_EQ(s.sections.at(5).key_semitones, 2);

  // Undo the key change and compare: the roots and the lead's (time, pitch) pairs must differ
  // far more than a transposition would leave them.
  auto undone = [](std::vector<int> roots, int semitones) {
    for (int& r : roots) r -= semitones;
    return roots;
  };
  int same_roots = 0;
  const auto roots_1 = bass_roots(16), roots_2 = undone(bass_roots(56), 2);
  for (int k = 0; k < 4; ++k) same_roots += (roots_1[k] - roots_2[k]) % 12 == 0;
  EXPECT_LE(same_roots, 1) << "drop 2's chords follow drop 1's";
  const auto lead_1 = notes_of(synth::Instrument::LEAD, 16, 24);
  const auto lead_2 = notes_of(synth::Instrument::VOX, 56, 64);  // drop 2's lead
  ASSERT_FALSE(lead_1.empty());
  ASSERT_FALSE(lead_2.empty());
  int shared = 0;
  for (const synth::Note* a : lead_1)
    for (const synth::Note* b : lead_2)
      shared += b->start - 56 * bar == a->start - 16 * bar && b->pitch - 2 == a->pitch;
  EXPECT_LT(shared, static_cast<int>(lead_1.size()) / 4) << "drop 2 repeats drop 1's hook";
}

// The lead's role: the lead's notes, and in drop 2 the vox's.
std::vector<const synth::Note*> lead_part(int first_bar, int end_bar) {
  std::vector<const synth::Note*> out = notes_of(synth::Instrument::LEAD, first_bar, end_bar);
  for (const synth::Note* n : notes_of(synth::Instrument::VOX, first_bar, end_bar)) out.push_back(n);
  return out;
}

// (step from `first_bar`, pitch) of each note, in order.
std::vector<std::pair<std::int64_t, int>> shape(const std::vector<const synth::Note*>& notes,
                                                int first_bar) {
  const std::int64_t step = song().samples_per_beat / 4;
  std::vector<std::pair<std::int64_t, int>> out;
  for (const synth::Note* n : notes)
    out.push_back({(n->start - first_bar * synth::samples_per_bar(song())) / step, n->pitch});
  std::sort(out.begin(), out.end());
  return out;
}

// The song's own hook: no four bars of a drop's chords repeat the four before them (the stock
// four-bar loop does, over and over); in each drop the lead's second eight bars move to a rhythm
// of their own; the bell states the hook's motif in the intro before drop 1's lead sings it; drop
// 2 gives the lead's role to another voice; and the outro sings the hook once more, in its key.
TEST(Score, HookOfItsOwn) {
  const synth::Song& s = song();
  auto root = [](int bar) { return notes_of(synth::Instrument::BASS, bar, bar + 1).at(0)->pitch; };
  for (const synth::Section& section : s.sections) {
    if (section.name.rfind("drop", 0) != 0) continue;
    SCOPED_TRACE(section.name);
    const int first = section.first_bar, end = first + section.bar_count;
    for (int bar = first; bar + 8 <= end; ++bar) {
      bool same = true;
      for (int k = 0; k < 4; ++k) same = same && root(bar + k) == root(bar + 4 + k);
      EXPECT_FALSE(same) << "bars " << bar << "-" << bar + 7 << " play one four-bar loop twice";
    }
    ASSERT_EQ(section.bar_count, 16);
    std::vector<std::int64_t> a, b;
    for (const auto& [step, pitch] : shape(lead_part(first, first + 8), first)) a.push_back(step);
    for (const auto& [step, pitch] : shape(lead_part(first + 8, end), first + 8)) b.push_back(step);
    a.erase(std::unique(a.begin(), a.end()), a.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    std::vector<std::int64_t> shared;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
    ASSERT_FALSE(b.empty());
    EXPECT_LE(4 * shared.size(), 3 * b.size()) << "the second phrase repeats the first's rhythm";
  }

  const auto motif = shape(notes_of(synth::Instrument::LEAD, 16, 18), 16);
  ASSERT_FALSE(motif.empty());
  EXPECT_EQ(shape(notes_of(synth::Instrument::BELL, 4, 6), 4), motif) << "the intro's bell";
  EXPECT_TRUE(notes_of(synth::Instrument::LEAD, 56, 72).empty());
  EXPECT_FALSE(notes_of(synth::Instrument::VOX, 56, 72).empty());
  auto outro = shape(notes_of(synth::Instrument::LEAD, 72, 74), 72);
  for (auto& [step, pitch] : outro) pitch -= s.sections.back().key_semitones;
  EXPECT_EQ(outro, motif) << "the outro's last statement of the hook";
}

// Every melodic part's onsets in the grid: each part has some, in order, each moment once, on the
// score's sixteenth-note grid and within the music (not in the reverb tail).
TEST(Grid, MelodicOnsetsLieOnTheTempoGridWithinTheMusic) {
  const nlohmann::json grid = synth::make_grid(song());
  const double sixteenth = grid.at("seconds_per_beat").get<double>() / 4.0;
  const double end = grid.at("music_end_seconds").get<double>();
  ASSERT_TRUE(grid.at("melodies").is_object());
  for (const char* part : {"lead", "bell", "pluck", "pad"}) {
    SCOPED_TRACE(part);
    const auto onsets = grid.at("melodies").at(part).get<std::vector<double>>();
    ASSERT_FALSE(onsets.empty());
    EXPECT_TRUE(std::adjacent_find(onsets.begin(), onsets.end(), std::greater_equal<>()) ==
                onsets.end())
        << "not strictly increasing";
    for (double t : onsets) {
      EXPECT_NEAR(t / sixteenth, std::round(t / sixteenth), 1e-9) << t << " is off the grid";
      EXPECT_GE(t, 0.0);
      EXPECT_LT(t, end);
    }
  }
  EXPECT_EQ(grid.at("melodies").at("lead"), grid.at("hook"));
  EXPECT_EQ(grid.at("melodies").at("bell"), grid.at("bells"));
}

TEST(Render, SameSamplesOnEveryRun) {
  const std::vector<float> a = synth::render(song(), 12, 6);
  const std::vector<float> b = synth::render(song(), 12, 6);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  EXPECT_GT(max_abs(a), 0.1) << "the excerpt is not silent";
}

// The second drop is the loudest stretch of the song. Alone it must already meet the peak limits,
// and its loudness must sit a little above the whole song's -14 LUFS (the quieter sections pull
// the song's figure down), without being squashed. It changes at its ninth bar: the second
// phrase stands clearly louder than the first, the limiter notwithstanding.
TEST(Render, DropExcerptMeetsLoudnessAndPeakLimits) {
  const std::vector<float> pcm = synth::render(song(), 56, 16);
  TempFile raw("drop.f32");
  write_raw(raw.path, pcm);
  const Loudness l = measure("-f f32le -ar 48000 -ac 2 -i '" + raw.path.string() + "'");
  EXPECT_LE(l.true_peak, -1.0);
  EXPECT_GE(l.integrated, -14.0);
  EXPECT_LE(l.integrated, -11.0);
  EXPECT_LT(max_abs(pcm), std::pow(10.0, -1.0 / 20.0)) << "a sample reaches the ceiling";

  const double bar = static_cast<double>(synth::samples_per_bar(song())) / RATE;
  auto half = [&](int first_bar) {
    return "atrim=start=" + std::to_string(first_bar * bar) +
           ":end=" + std::to_string((first_bar + 8) * bar) + ",asetpts=PTS-STARTPTS";
  };
  const std::string input = "-f f32le -ar 48000 -ac 2 -i '" + raw.path.string() + "'";
  EXPECT_GE(measure(input, half(8)).integrated - measure(input, half(0)).integrated, 1.5);
}

// The stems of the instruments that play in an excerpt add up to its render: each stem goes
// through the same buses, ducking, sends and limiter gain as in the full mix. The excerpt (the
// build-up's second bar: kicks, bass, pads, arpeggio, hats) stays under the master's soft knee,
// which only the full mix applies.
TEST(Render, StemsAddUpToTheMix) {
  const int first_bar = 9, bars = 1;
  const std::vector<float> full = synth::render(song(), first_bar, bars);
  ASSERT_LT(max_abs(full), 0.4) << "the knee (which bends from 0.4) acts: pick a quieter excerpt";
  std::vector<synth::Instrument> playing;
  for (const synth::Note& n : song().notes)
    if (n.start >= first_bar * synth::samples_per_bar(song()) &&
        n.start < (first_bar + bars) * synth::samples_per_bar(song()) &&
        std::find(playing.begin(), playing.end(), n.instrument) == playing.end())
      playing.push_back(n.instrument);
  ASSERT_GE(playing.size(), 5u);
  std::vector<double> sum(full.size(), 0.0);
  for (synth::Instrument instrument : playing) {
    const std::vector<float> stem = synth::render_stem(song(), first_bar, bars, instrument);
    ASSERT_EQ(stem.size(), full.size());
    EXPECT_GT(max_abs(stem), 1e-3) << synth::instrument_name(instrument);
    for (std::size_t i = 0; i < stem.size(); ++i) sum[i] += stem[i];
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < full.size(); ++i) worst = std::max(worst, std::abs(sum[i] - full[i]));
  EXPECT_LT(worst, 1e-4);
}

// The detector finds exactly the score's kicks in a fresh render of a build-up into a drop, where
// the roll, the riser, the crash and the bass all play around them.
TEST(Render, KickOnsetsAreWhereTheScoreSays) {
  const int first_bar = 12, bars = 8;
  const std::vector<float> pcm = synth::render(song(), first_bar, bars);
  const double from = static_cast<double>(first_bar * synth::samples_per_bar(song())) / RATE;
  const double to = static_cast<double>((first_bar + bars) * synth::samples_per_bar(song())) / RATE;
  expect_onsets_match(kicks_between(from, to), detect_kicks(pcm));
}

TEST(CommittedMusic, IsTheScoresLengthLoudnessAndPeak) {
  ASSERT_TRUE(fs::exists(OGG));
  EXPECT_LE(fs::file_size(OGG), 4u * 1024 * 1024);
  const std::string stream =
      run("ffprobe -v error -select_streams a:0 -show_entries "
          "stream=codec_name,sample_rate,channels -of csv=p=0 '" +
          OGG.string() + "'");
  EXPECT_EQ(stream, "vorbis,48000,2\n");

  const std::vector<float> pcm = decode(OGG);
  const auto frames = static_cast<std::int64_t>(pcm.size() / 2);
  EXPECT_LE(std::abs(frames - synth::song_length_samples(song())), 2048) << frames << " frames";
  EXPECT_LT(max_abs(pcm), 1.0f) << "clipped samples";

  const Loudness l = measure("-i '" + OGG.string() + "'");
  EXPECT_NEAR(l.integrated, -14.0, 1.0);
  // An export re-encodes the music with libopus, whose overshoot reaches about 1 dB; the export
  // must stay at or below -1.5 dBTP.
  EXPECT_LE(l.true_peak, -2.5);
}

// Every section keeps its level when folded to mono, and each drop's first phrase stands at
// least 4 LU above the 8 bars that lead into it.
TEST(CommittedMusic, SectionsFoldToMonoAndDropsLiftAboveTheirBuildUps) {
  const std::string input = "-i '" + OGG.string() + "'";
  const double bar = static_cast<double>(synth::samples_per_bar(song())) / RATE;
  auto span = [&](int first_bar, int end_bar) {
    return "atrim=start=" + std::to_string(first_bar * bar) +
           ":end=" + std::to_string(end_bar * bar) + ",asetpts=PTS-STARTPTS";
  };
  const std::string mono = "pan=stereo|c0=0.5*c0+0.5*c1|c1=0.5*c0+0.5*c1";
  for (const synth::Section& s : song().sections) {
    const std::string trim = span(s.first_bar, s.first_bar + s.bar_count);
    const double stereo = measure(input, trim).integrated;
    EXPECT_LE(stereo - measure(input, trim + "," + mono).integrated, 1.0) << s.name;
    if (s.name.rfind("drop", 0) != 0) continue;
    const double before = measure(input, span(s.first_bar - 8, s.first_bar)).integrated;
    const double drop = measure(input, span(s.first_bar, s.first_bar + 8)).integrated;
    EXPECT_GE(drop - before, 4.0) << s.name;
  }
}

TEST(CommittedMusic, GridIsCurrentAndItsKicksAreInTheAudio) {
  std::ifstream in(GRID);
  ASSERT_TRUE(in.good()) << GRID;
  const nlohmann::json grid = nlohmann::json::parse(in);
  EXPECT_EQ(grid, synth::make_grid(song())) << "re-run the music target";

  const std::vector<double> kicks = grid.at("kicks").get<std::vector<double>>();
  expect_onsets_match(kicks, detect_kicks(decode(OGG)));
}

}  // namespace
