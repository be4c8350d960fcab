#include "media/audio_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

// A scratch directory for the fixtures of this file, removed at the end.
class AudioDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("zelvorine-decoder-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // An Ogg Vorbis sine tone made by the ffmpeg CLI.
  static fs::path tone(double seconds, int rate, int channels) {
    const fs::path path = dir_ / ("tone-" + std::to_string(seconds) + "-" + std::to_string(rate) +
                                  "-" + std::to_string(channels) + ".ogg");
    if (!fs::exists(path)) {
      run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" +
          std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
          std::to_string(channels) + " -c:a libvorbis " + path.string());
    }
    return path;
  }

  // The file decoded by the ffmpeg CLI to interleaved floats; extra arguments convert it.
  static std::vector<float> cli_decode(const fs::path& path, const std::string& conversion) {
    const std::string command =
        "ffmpeg -nostdin -loglevel error -i " + path.string() + " " + conversion + " -f f32le -";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::vector<float> samples;
    float buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) {
      samples.insert(samples.end(), buffer, buffer + got);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return samples;
  }

  // Everything the decoder delivers, read in uneven chunks.
  static std::vector<float> read_all(AudioDecoder& decoder) {
    std::vector<float> all;
    std::vector<float> chunk(4096 * static_cast<std::size_t>(decoder.channels()));
    const std::size_t sizes[] = {1, 333, 4096, 17, 1000};
    for (std::size_t i = 0;; ++i) {
      const std::size_t got = decoder.read(chunk.data(), sizes[i % 5]);
      if (got == 0) break;
      all.insert(all.end(), chunk.begin(),
                 chunk.begin() + static_cast<std::ptrdiff_t>(got * decoder.channels()));
    }
    return all;
  }

  static inline fs::path dir_;
};

// Odd lengths, other rates and mono: the duration is the samples the file decodes to, at its own
// rate, and the output holds exactly that length at the output rate.
TEST_F(AudioDecoderTest, DurationIsExactToTheSampleDecoded) {
  struct Case {
    double seconds;  // length asked of the encoder
    int rate;        // the file's rate
    int channels;    // the file's channels
  };
  for (const Case c : {Case{1.2345, 48000, 2}, Case{0.777, 44100, 1}, Case{0.9999, 32000, 1},
                       Case{1.0, 22050, 2}}) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s at " + std::to_string(c.rate) + " Hz, " +
                 std::to_string(c.channels) + " ch");
    const fs::path path = tone(c.seconds, c.rate, c.channels);
    const std::vector<float> source = cli_decode(path, "");
    const std::size_t source_frames = source.size() / c.channels;

    AudioDecoder decoder(path, 48000, 2);
    EXPECT_EQ(decoder.sample_rate(), 48000);
    EXPECT_EQ(decoder.channels(), 2);
    EXPECT_EQ(decoder.source_rate(), c.rate);
    EXPECT_EQ(decoder.source_frames(), static_cast<std::int64_t>(source_frames));
    EXPECT_EQ(decoder.duration(), static_cast<double>(source_frames) / c.rate);

    const std::vector<float> output = read_all(decoder);
    EXPECT_EQ(output.size() / 2, static_cast<std::size_t>(decoder.total_frames()));
    EXPECT_EQ(decoder.total_frames(), std::llround(decoder.duration() * 48000));
    EXPECT_EQ(decoder.read(nullptr, 0), 0U);
    std::vector<float> after(8);
    EXPECT_EQ(decoder.read(after.data(), 4), 0U) << "the end stays the end";

    // The samples themselves: the CLI's conversion to the same format, within the rounding of
    // a resampler's length.
    const std::vector<float> reference = cli_decode(path, "-ac 2 -ar 48000");
    const std::size_t common = std::min(reference.size(), output.size());
    EXPECT_LE(std::max(reference.size(), output.size()) - common, 2U * 2);
    if (c.rate == 48000 && c.channels == 2) {
      EXPECT_EQ(reference, output);  // no conversion: the very same samples
    }
    float peak = 0.0f;
    for (std::size_t i = 0; i + 1 < output.size(); i += 2) {
      ASSERT_EQ(output[i], output[i + 1]) << "a tone is the same on both channels, frame " << i / 2;
      peak = std::max(peak, std::abs(output[i]));
    }
    // The tone's level is kept: a mono file is not lowered when it is spread to stereo.
    float source_peak = 0.0f;
    for (const float sample : source) source_peak = std::max(source_peak, std::abs(sample));
    EXPECT_NEAR(peak, source_peak, 0.01f);
  }
}

TEST_F(AudioDecoderTest, UnusableFilesAreFatalAndNamed) {
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  // An Ogg file cut right after its first page: it opens, but yields no audio.
  std::string ogg_head;
  {
    std::ifstream in(tone(1.2345, 48000, 2), std::ios::binary);
    ogg_head.assign(200, '\0');
    in.read(ogg_head.data(), 200);
  }
  const fs::path image = dir_ / "picture.png";
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=red:size=8x8 -frames:v 1 " +
      image.string());

  const fs::path cases[] = {
      dir_ / "missing.ogg",
      write(dir_ / "empty.ogg", ""),
      write(dir_ / "garbage.ogg", std::string(5000, '\x5a')),
      write(dir_ / "cut.ogg", ogg_head),
      image,
  };
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.string());
    try {
      AudioDecoder decoder(path, 48000, 2);
      ADD_FAILURE() << "opened without an error";
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

// The Ogg CRC of a page (polynomial 0x04C11DB7, no reflection, the CRC field taken as zero).
std::uint32_t ogg_crc(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A copy of an Ogg file whose last page claims `granule` samples, with its CRC made right.
fs::path claiming(const fs::path& source, std::int64_t granule, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  std::size_t page = 0, last = 0, end = 0;
  while (page + 27 <= bytes.size()) {
    const std::size_t segments = data[page + 26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += data[page + 27 + i];
    last = page;
    end = page + 27 + segments + body;
    page = end;
  }
  for (int i = 0; i < 8; ++i) data[last + 6 + i] = static_cast<unsigned char>(granule >> (8 * i));
  for (int i = 0; i < 4; ++i) data[last + 22 + i] = 0;
  const std::uint32_t crc = ogg_crc(data + last, end - last);
  for (int i = 0; i < 4; ++i) data[last + 22 + i] = static_cast<unsigned char>(crc >> (8 * i));
  std::ofstream(target, std::ios::binary) << bytes;
  return target;
}

// A last page may claim any length: the length is what decodes, as the ffmpeg CLI decodes it, and
// nothing is held or padded for the rest of the claim.
TEST_F(AudioDecoderTest, LengthIsWhatDecodesNotWhatTheFileClaims) {
  const fs::path two_seconds = tone(2.0, 48000, 2);
  const fs::path one_sample = dir_ / "one-sample.ogg";
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=sample_rate=48000:duration=1 -af "
      "atrim=end_sample=1 -ac 2 -c:a libvorbis " +
      one_sample.string());
  const fs::path cases[] = {
      claiming(two_seconds, std::int64_t{48000} * 36000, dir_ / "ten-hours.ogg"),
      claiming(two_seconds, 1'000'000'000'000, dir_ / "1e12.ogg"),
      claiming(two_seconds, 4'000'000'000'000'000'000, dir_ / "4e18.ogg"),
      one_sample,
  };
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.filename().string());
    AudioDecoder decoder(path, 48000, 2);
    const std::size_t decoded = cli_decode(path, "").size() / 2;
    EXPECT_EQ(decoder.source_frames(), static_cast<std::int64_t>(decoded));
    EXPECT_LT(decoder.duration(), 2.1);
    EXPECT_EQ(read_all(decoder).size() / 2, static_cast<std::size_t>(decoder.total_frames()));
  }
  // A file of one sample is music, not "no audio" (its decoder gives a short block for it).
  EXPECT_GE(AudioDecoder(one_sample, 48000, 2).source_frames(), 1);
}

}  // namespace
}  // namespace zelvorine
