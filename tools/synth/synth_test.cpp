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

Loudness measure(const std::string& input_args) {
  const std::string log = run("ffmpeg -nostdin -hide_banner -nostats " + input_args +
                              " -af ebur128=peak=true -f null - 2>&1");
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

TEST(Render, SameSamplesOnEveryRun) {
  const std::vector<float> a = synth::render(song(), 12, 6);
  const std::vector<float> b = synth::render(song(), 12, 6);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  EXPECT_GT(max_abs(a), 0.1) << "the excerpt is not silent";
}

// The second drop is the loudest stretch of the song. Alone it must already meet the peak limits,
// and its loudness must sit a little above the whole song's -14 LUFS (the quieter sections pull
// the song's figure down), without being squashed.
TEST(Render, DropExcerptMeetsLoudnessAndPeakLimits) {
  const std::vector<float> pcm = synth::render(song(), 56, 16);
  TempFile raw("drop.f32");
  write_raw(raw.path, pcm);
  const Loudness l = measure("-f f32le -ar 48000 -ac 2 -i '" + raw.path.string() + "'");
  EXPECT_LE(l.true_peak, -1.0);
  EXPECT_GE(l.integrated, -14.0);
  EXPECT_LE(l.integrated, -11.0);
  EXPECT_LT(max_abs(pcm), std::pow(10.0, -1.0 / 20.0)) << "a sample reaches the ceiling";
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
  EXPECT_LE(l.true_peak, -1.0);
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
