// The export encodes synthetic frames and fixture music made with the ffmpeg CLI; ffprobe and
// ffmpeg judge the file it writes.
#include "media/video_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "media/export_target.hpp"
#include "media/output_file.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns its standard output; fails the test on a non-zero status.
std::string capture(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) ADD_FAILURE() << "popen failed: " << command;
  std::string out;
  std::array<char, 65536> buffer;
  std::size_t got;
  while (pipe && (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    out.append(buffer.data(), got);
  }
  const int status = pipe ? pclose(pipe) : -1;
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::string quoted(const fs::path& path) {
  std::string text(1, '\'');
  text += path.string();
  text += '\'';
  return text;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelvorine-video-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Stereo fixture music from an aevalsrc expression, stored losslessly (FLAC in Ogg) so that
// clicks keep their exact sample positions.
fs::path make_music(const fs::path& dir, const std::string& expression, double seconds) {
  const fs::path path = dir / "music.ogg";
  capture("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + expression + "|" + expression +
          ":s=48000:d=" + std::to_string(seconds) + "' -c:a flac " + quoted(path));
  return path;
}

// A click of 2 ms starting at each of `times` (seconds), silence elsewhere.
std::string clicks_at(const std::vector<double>& times) {
  std::string expression = "0";
  for (double t : times) {
    expression = "if(between(t\\," + std::to_string(t) + "\\," + std::to_string(t + 0.002) +
                 ")\\,0.8\\," + expression + ")";
  }
  return expression;
}

nlohmann::json probe_streams(const fs::path& file) {
  return nlohmann::json::parse(
      capture("ffprobe -v error -count_frames -show_streams -of json " + quoted(file)))["streams"];
}

const nlohmann::json* stream_of(const nlohmann::json& streams, const std::string& type) {
  for (const auto& stream : streams) {
    if (stream["codec_type"] == type) return &stream;
  }
  return nullptr;
}

// Every video frame as RGB24, top row first, as ffmpeg decodes it.
std::vector<std::vector<std::uint8_t>> decode_video(const fs::path& file, int width, int height) {
  const std::string raw = capture("ffmpeg -nostdin -v error -i " + quoted(file) +
                                  " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
  const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 3;
  EXPECT_EQ(raw.size() % frame_bytes, 0u);
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) {
    frames.emplace_back(raw.begin() + at, raw.begin() + at + frame_bytes);
  }
  return frames;
}

// The audio track mixed to mono float at 48 kHz, as ffmpeg decodes it (pre-skip and edit lists
// applied).
std::vector<float> decode_audio(const fs::path& file) {
  const std::string raw = capture("ffmpeg -nostdin -v error -i " + quoted(file) +
                                  " -map 0:a -f f32le -ac 1 -ar 48000 -");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

// RGBA8 frame, bottom row first like glReadPixels: the top half `top`, the bottom half `bottom`.
std::vector<std::uint8_t> two_tone(int width, int height, std::array<std::uint8_t, 3> top,
                                   std::array<std::uint8_t, 3> bottom) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int row = 0; row < height; ++row) {  // row 0 is the bottom
    const auto& colour = row < height / 2 ? bottom : top;
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(row) * width + x) * 4];
      p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 255;
    }
  }
  return pixels;
}

// The pixel at (x, y), y counted from the top, of a decoded RGB24 frame.
std::array<int, 3> pixel_at(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {frame[at], frame[at + 1], frame[at + 2]};
}

void expect_colour_near(std::array<int, 3> got, std::array<std::uint8_t, 3> want,
                        const std::string& where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << where << " channel " << c;
}

// The four-letter types of an ISO media file's top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  std::vector<std::string> types;
  if (!in) return types;
  unsigned char header[16];
  while (std::fread(header, 1, 8, in) == 8) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | header[i];
    types.emplace_back(reinterpret_cast<const char*>(header + 4), 4);
    std::uint64_t header_size = 8;
    if (size == 1) {  // a 64-bit size follows
      if (std::fread(header + 8, 1, 8, in) != 8) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
      header_size = 16;
    }
    if (size < header_size ||
        std::fseek(in, static_cast<long>(size - header_size), SEEK_CUR) != 0) {
      break;
    }
  }
  std::fclose(in);
  return types;
}

std::string slurp(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  std::string text;
  if (!in) return text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
  std::fclose(in);
  return text;
}

void spill(const fs::path& file, const std::string& text) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_TRUE(out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

// The names in a directory, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

constexpr int kWidth = 160;
constexpr int kHeight = 90;

class ExportContainer : public testing::TestWithParam<const char*> {};

// Streams as set, every frame present, the whole audio, colours and orientation kept.
TEST_P(ExportContainer, WritesTheStreamsFramesAndAudioAsSet) {
  TempDir dir;
  const double music_seconds = 0.55;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", music_seconds);
  const fs::path out = dir.path / (std::string("out.") + GetParam());
  const std::array<std::uint8_t, 3> red{220, 30, 30}, blue{30, 40, 200}, green{40, 200, 60},
      white{235, 235, 235};
  const int frames = 7;
  {
    VideoExport video(out.string(), OutputSize{kWidth, kHeight}, music);
    for (int k = 0; k < frames; ++k) {
      const auto pixels = k == frames - 1 ? two_tone(kWidth, kHeight, green, white)
                                          : two_tone(kWidth, kHeight, red, blue);
      video.write_frame(pixels.data());
    }
    video.finish();
  }

  const auto streams = probe_streams(out);
  ASSERT_EQ(streams.size(), 2u);
  const auto* v = stream_of(streams, "video");
  const auto* a = stream_of(streams, "audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ((*v)["codec_name"], "h264");
  EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
  EXPECT_EQ((*v)["width"], kWidth);
  EXPECT_EQ((*v)["height"], kHeight);
  EXPECT_EQ((*v)["avg_frame_rate"], "60/1");
  EXPECT_EQ((*v)["nb_read_frames"], std::to_string(frames));
  EXPECT_EQ((*v)["color_range"], "tv");
  EXPECT_EQ((*v)["color_space"], "bt709");
  EXPECT_EQ((*v)["color_primaries"], "bt709");
  EXPECT_EQ((*v)["color_transfer"], "bt709");
  EXPECT_EQ((*a)["codec_name"], "opus");
  EXPECT_EQ((*a)["sample_rate"], "48000");
  EXPECT_EQ((*a)["channels"], 2);
  EXPECT_EQ((*a)["channel_layout"], "stereo");

  const auto audio = decode_audio(out);
  EXPECT_NEAR(static_cast<double>(audio.size()) / 48000.0, music_seconds, 960.0 / 48000.0);

  const auto decoded = decode_video(out, kWidth, kHeight);
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(frames));
  expect_colour_near(pixel_at(decoded.front(), kWidth, 80, 10), red, "first frame, top");
  expect_colour_near(pixel_at(decoded.front(), kWidth, 80, 80), blue, "first frame, bottom");
  expect_colour_near(pixel_at(decoded.back(), kWidth, 80, 10), green, "last frame, top");
  expect_colour_near(pixel_at(decoded.back(), kWidth, 80, 80), white, "last frame, bottom");
}

// The index of an MP4 file comes before the media data, so that it plays while it downloads.
TEST(VideoExport, Mp4IndexComesFirst) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 0.3);
  const fs::path out = dir.path / "fast.mp4";
  {
    VideoExport video(out.string(), OutputSize{kWidth, kHeight}, music);
    const auto frame = two_tone(kWidth, kHeight, {10, 20, 30}, {40, 50, 60});
    for (int k = 0; k < 20; ++k) video.write_frame(frame.data());
    video.finish();
  }
  const auto boxes = top_level_boxes(out);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

// Many distinct frames through the encoder's queue come out each once and in order: frame k is
// grey level 4k (the first 60), one flat colour each.
TEST(VideoExport, FramesKeepTheirOrder) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 1.0);
  const fs::path out = dir.path / "order.mkv";
  const int frames = 60;
  {
    VideoExport video(out.string(), OutputSize{kWidth, kHeight}, music);
    for (int k = 0; k < frames; ++k) {
      const auto level = static_cast<std::uint8_t>(4 * k);
      const auto pixels = two_tone(kWidth, kHeight, {level, level, level}, {level, level, level});
      video.write_frame(pixels.data());
    }
    video.finish();
  }
  const auto decoded = decode_video(out, kWidth, kHeight);
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    EXPECT_NEAR(pixel_at(decoded[k], kWidth, 80, 45)[1], 4 * k, 2) << "frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, ExportContainer, testing::Values("mp4", "mkv"),
                         [](const auto& info) { return std::string(info.param); });

// A click in the music and a white frame at the same demo times stay together in the file: the
// audio is stamped from sample 0 and the encoder's pre-skip does not shift it.
TEST(VideoExport, ClicksAndFlashesLineUp) {
  TempDir dir;
  const std::vector<double> clicks{0.25, 1.0, 1.5};
  const fs::path music = make_music(dir.path, clicks_at(clicks), 1.7);
  const fs::path out = dir.path / "sync.mp4";
  const auto black = two_tone(kWidth, kHeight, {0, 0, 0}, {0, 0, 0});
  const auto white = two_tone(kWidth, kHeight, {255, 255, 255}, {255, 255, 255});
  const int frames = 100;
  {
    VideoExport video(out.string(), OutputSize{kWidth, kHeight}, music);
    for (int k = 0; k < frames; ++k) {
      const bool flash = k == 15 || k == 60 || k == 90;  // 0.25 s, 1.0 s, 1.5 s
      video.write_frame(flash ? white.data() : black.data());
    }
    video.finish();
  }

  // Both streams start at 0, so a decoded sample's index and a frame's index are their times.
  const auto streams = probe_streams(out);
  for (const char* type : {"video", "audio"}) {
    ASSERT_TRUE(stream_of(streams, type));
    EXPECT_NEAR(std::stod((*stream_of(streams, type))["start_time"].get<std::string>()), 0.0, 1e-6)
        << type;
  }

  const auto audio = decode_audio(out);
  std::vector<double> onsets;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    if (std::fabs(audio[i]) > 0.3f && (onsets.empty() || i / 48000.0 > onsets.back() + 0.05)) {
      onsets.push_back(i / 48000.0);
    }
  }
  const auto decoded = decode_video(out, kWidth, kHeight);
  std::vector<double> flashes;
  for (std::size_t k = 0; k < decoded.size(); ++k) {
    if (pixel_at(decoded[k], kWidth, 80, 45)[0] > 128) flashes.push_back(k / 60.0);
  }
  ASSERT_EQ(onsets.size(), clicks.size());
  ASSERT_EQ(flashes.size(), clicks.size());
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_NEAR(onsets[i], clicks[i], 0.001) << "click " << i;
    EXPECT_NEAR(flashes[i], onsets[i], 1.0 / 60.0) << "flash " << i;
  }
}

// Each failure is a FatalError naming the file and the cause, whether it shows at open, at a
// frame or at finish; none ends as a finished file.
TEST(VideoExport, FailuresNameTheFileAndTheCause) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 0.3);
  const fs::path not_music = dir.path / "notes.ogg";
  std::FILE* text = std::fopen(not_music.c_str(), "w");
  ASSERT_TRUE(text);
  std::fputs("no audio in here\n", text);
  std::fclose(text);
  // Root may write anywhere on disk; /proc takes no new files from anyone.
  const fs::path locked = dir.path / "locked";
  fs::create_directory(locked);
  chmod(locked.c_str(), 0555);
  const fs::path unwritable =
      geteuid() == 0 ? fs::path("/proc/zelvorine-out.mp4") : locked / "out.mp4";
  const fs::path full = dir.path / "full.mp4";
  fs::create_symlink("/dev/full", full);

  struct Case {
    fs::path out;       // where the export writes
    fs::path music;     // the music it reads
    std::string cause;  // a word of the expected cause
  };
  const std::vector<Case> cases{
      {dir.path / "missing" / "out.mp4", music, "No such file or directory"},
      {unwritable, music, "creating a temporary file"},
      {dir.path / "out.xyz", music, "no container format"},
      {dir.path / "out.webm", music, "h264"},
      {dir.path / "out.mov", music, "opus"},
      {full, music, "No space left on device"},
      {dir.path / "bad-music.mp4", not_music, "notes.ogg"},
  };
  const auto frame = two_tone(kWidth, kHeight, {10, 20, 30}, {40, 50, 60});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    std::string message;
    try {
      VideoExport video(c.out.string(), OutputSize{kWidth, kHeight}, c.music);
      for (int k = 0; k < 30; ++k) video.write_frame(frame.data());
      video.finish();
    } catch (const FatalError& error) {
      message = error.what();
    }
    EXPECT_NE(message.find(c.out.string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.cause), std::string::npos) << message;
  }
}

// The check before anything starts agrees with the export itself: a name it takes exports, one
// it refuses for the streams fails in the export too; formats that write files of their own are
// refused by name; the check creates no file.
TEST(VideoExport, TargetCheckAgreesWithTheExport) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 0.1);
  struct Case {
    const char* name;
    const char* refusal;  // a word of the refusal, or nullptr when the name is taken
  };
  const auto frame = two_tone(kWidth, kHeight, {10, 20, 30}, {40, 50, 60});
  for (const Case c : {Case{"a.mp4", nullptr}, Case{"a.mkv", nullptr}, Case{"a.ts", nullptr},
                       Case{"a.mov", "opus"}, Case{"a.webm", "h264"}, Case{"a.avi", "opus"},
                       Case{"a.ogg", "cannot hold"}, Case{"a.m4v", "opus"},
                       Case{"a.m3u8", "files of its own"}, Case{"a.mpd", "files of its own"},
                       Case{"a-%03d.png", "files of its own"}, Case{"a.xyz", "no container"}}) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path / c.name;
    std::string refused;
    try {
      check_video_target(out.string());
    } catch (const FatalError& error) {
      refused = error.what();
    }
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"music.ogg"});
    if (c.refusal) {
      EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
      EXPECT_NE(refused.find(kWorkingContainers), std::string::npos) << refused;
      if (std::string(c.refusal) == "files of its own") continue;
    } else {
      EXPECT_EQ(refused, "");
    }
    std::string failed;
    try {
      VideoExport video(out.string(), OutputSize{kWidth, kHeight}, music);
      for (int k = 0; k < 3; ++k) video.write_frame(frame.data());
      video.finish();
    } catch (const FatalError& error) {
      failed = error.what();
    }
    EXPECT_EQ(failed.empty(), c.refusal == nullptr) << failed;
    fs::remove(out);
  }
}

// The temporary files of `target` in its directory (".NAME.partial-XXXXXXXX").
std::vector<std::string> temporaries_of(const fs::path& target) {
  std::vector<std::string> found;
  const std::string prefix = "." + target.filename().string() + ".partial-";
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// A file at the target survives every end but a finished export, which replaces it in one step
// (keeping its permissions); no temporary file is left behind either way.
TEST(VideoExport, TargetIsReplacedOnlyByAFinishedFile) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 0.2);
  const fs::path out = dir.path / "kept.mp4";
  const fs::path link = dir.path / "link.mp4";  // a symbolic link to `out`
  fs::create_symlink(out.filename(), link);
  const auto frame = two_tone(kWidth, kHeight, {10, 20, 30}, {40, 50, 60});
  spill(out, "a good file");
  chmod(out.c_str(), 0640);
  const std::vector<std::string> before = listing(dir.path);
  {
    // Ended before its finish, as on a fatal error or --print-shader.
    VideoExport video(out.string(), OutputSize{kWidth, kHeight}, music);
    EXPECT_EQ(temporaries_of(out).size(), 1u);
    video.write_frame(frame.data());
  }
  EXPECT_EQ(slurp(out), "a good file");
  EXPECT_EQ(listing(dir.path), before);

  {
    // Through the link: the file it names is replaced, the link stays.
    VideoExport video(link.string(), OutputSize{kWidth, kHeight}, music);
    video.write_frame(frame.data());
    video.finish();
  }
  EXPECT_EQ(listing(dir.path), before);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(probe_streams(out).size(), 2u);
  struct stat info = {};
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A device is written in place: an export to /dev/null finishes and leaves /dev/null a device.
TEST(VideoExport, WritesADeviceInPlace) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 0.2);
  const fs::path null_link = dir.path / "null.mp4";  // the container comes from the name
  fs::create_symlink("/dev/null", null_link);
  {
    VideoExport video(null_link.string(), OutputSize{kWidth, kHeight}, music);
    const auto frame = two_tone(kWidth, kHeight, {10, 20, 30}, {40, 50, 60});
    for (int k = 0; k < 5; ++k) video.write_frame(frame.data());
    video.finish();
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_symlink(null_link));
  EXPECT_FALSE(fs::exists("/dev/.null.partial"));
}

// Targets that cannot become a video file are refused before anything is written.
TEST(VideoExport, RefusesADirectoryOrAProtectedFile) {
  TempDir dir;
  const fs::path music = make_music(dir.path, "0.3*sin(2*PI*440*t)", 0.2);
  const fs::path protected_file = dir.path / "protected.mp4";
  spill(protected_file, "a good file");
  chmod(protected_file.c_str(), 0444);
  struct Case {
    fs::path out;       // the target
    std::string cause;  // a word of the expected cause
  };
  const fs::path directory = dir.path / "clips.mp4";
  fs::create_directory(directory);
  std::vector<Case> cases{{directory, "Is a directory"}};
  if (geteuid() != 0) cases.push_back({protected_file, "Permission denied"});  // root may write
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.string());
    try {
      VideoExport video(c.out.string(), OutputSize{kWidth, kHeight}, music);
      ADD_FAILURE() << "accepted";
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find(c.cause), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(slurp(protected_file), "a good file");
  EXPECT_TRUE(temporaries_of(protected_file).empty());
}

}  // namespace
}  // namespace zelvorine
