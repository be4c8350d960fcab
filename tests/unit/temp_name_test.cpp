#include "base/temp_name.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/output_size.hpp"
#include "base/errors.hpp"
#include "media/png_file.hpp"

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("zelvorine-temp-" + std::to_string(getpid()));
  TempDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, ignored);
    fs::remove_all(path, ignored);
  }
};

bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The name keeps ".NAME.partial-TAG" while it fits, and never exceeds the file system's limit.
TEST(TempName, KeepsThePatternWithinTheNameLimit) {
  EXPECT_EQ(temporary_file_name("demo.mp4", "Ab3dE5gH"), ".demo.mp4.partial-Ab3dE5gH");
  const std::vector<std::string> long_names = {
      std::string(237, 'a'),                  // fits exactly
      std::string(246, 'v') + ".mp4",         // a legal 250-byte name
      std::string(255, 'x'),                  // the longest legal name
      [] { std::string s; for (int i = 0; i < 125; ++i) s += "\xC3\xA9"; return s; }(),  // é x125
  };
  std::set<std::string> seen;
  for (const std::string& name : long_names) {
    SCOPED_TRACE(name.size());
    const std::string temporary = temporary_file_name(name, "Ab3dE5gH");
    EXPECT_LE(temporary.size(), kMaxFileNameBytes);
    EXPECT_EQ(temporary.rfind(".partial-Ab3dE5gH"), temporary.size() - 17);
    EXPECT_EQ(temporary.substr(0, 11), "." + name.substr(0, 10));
    EXPECT_TRUE(valid_utf8(temporary));
    seen.insert(temporary);
  }
  EXPECT_EQ(seen.size(), long_names.size());
  // Two long names that differ only at the end get different temporary names.
  EXPECT_NE(temporary_file_name(std::string(250, 'a') + "1", "t"),
            temporary_file_name(std::string(250, 'a') + "2", "t"));
}

// Each temporary file is new: created beside the target, never at a name that exists.
TEST(TempName, CreatesANewFileBesideTheTarget) {
  TempDir dir;
  const fs::path target = dir.path / "out.mp4";
  std::set<std::string> paths;
  for (int k = 0; k < 20; ++k) {
    const TemporaryFile file = create_temporary_file(target.string());
    ASSERT_GE(file.fd, 0) << std::strerror(file.error);
    close(file.fd);
    EXPECT_EQ(fs::path(file.path).parent_path(), dir.path);
    EXPECT_EQ(fs::path(file.path).filename().string().rfind(".out.mp4.partial-", 0), 0u);
    paths.insert(file.path);
  }
  EXPECT_EQ(paths.size(), 20u);
  const TemporaryFile missing = create_temporary_file((dir.path / "no" / "out.mp4").string());
  EXPECT_EQ(missing.fd, -1);
  EXPECT_EQ(missing.error, ENOENT);
}

// A screenshot over planted names: a directory and a link at the old temporary name stay, the
// file they point at keeps its bytes; a failure names its cause and removes nothing of the user's.
TEST(TempName, ScreenshotsTouchNothingButTheirOwnFiles) {
  TempDir dir;
  const std::vector<std::uint8_t> pixels(4 * 4 * 4, 200);
  const fs::path shot = dir.path / "shot.png";
  fs::create_directory(dir.path / "shot.png.partial");
  fs::create_directory(dir.path / ".shot.png.partial");
  std::ofstream(dir.path / "victim") << "mine";
  fs::create_symlink(dir.path / "victim", dir.path / ".shot.png.partial-aaaaaaaa");
  write_png(shot, OutputSize{4, 4}, pixels.data());
  EXPECT_GT(fs::file_size(shot), 8u);
  EXPECT_TRUE(fs::is_directory(dir.path / "shot.png.partial"));
  EXPECT_TRUE(fs::is_directory(dir.path / ".shot.png.partial"));
  EXPECT_TRUE(fs::is_symlink(dir.path / ".shot.png.partial-aaaaaaaa"));
  std::ifstream victim(dir.path / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "mine");

  // A directory at the screenshot's own name: refused, with the cause; nothing else goes.
  fs::create_directory(dir.path / "busy.png");
  try {
    write_png(dir.path / "busy.png", OutputSize{4, 4}, pixels.data());
    ADD_FAILURE() << "accepted";
  } catch (const FatalError& error) {
    EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(fs::is_directory(dir.path / "busy.png"));
  if (geteuid() != 0) {  // root writes anywhere
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    try {
      write_png(dir.path / "ro.png", OutputSize{4, 4}, pixels.data());
      ADD_FAILURE() << "accepted";
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos)
          << error.what();
    }
    fs::permissions(dir.path, fs::perms::owner_all);
  }
  // Only what the user made and the one screenshot: no temporary file stays.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".shot.png.partial", ".shot.png.partial-aaaaaaaa",
                                             "busy.png", "shot.png", "shot.png.partial", "victim"}));
}

}  // namespace
}  // namespace zelvorine
