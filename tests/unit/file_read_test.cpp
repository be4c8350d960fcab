#include "base/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

// Whatever sits at the path, the read ends at once: with the text of a regular file within the
// limit, or with the cause.
TEST(FileRead, ReadsOnlyRegularFilesWithinTheLimit) {
  const fs::path dir = fs::temp_directory_path() / ("zelvorine-read-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "small.json") << "{\"a\": 1}";
  std::ofstream(dir / "large.json") << std::string(2 << 20, ' ');
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "small.json", dir / "link");

  EXPECT_EQ(read_regular_file(dir / "small.json", 1 << 20), "{\"a\": 1}");
  EXPECT_EQ(read_regular_file(dir / "link", 1 << 20), "{\"a\": 1}");  // a link is followed
  struct Case {
    fs::path path;
    std::string cause;
    bool kind = false;  // refused for what it is, so check_regular_file refuses it too
  };
  const std::vector<Case> refused{
      {dir / "large.json", "it is larger than 1 MiB"},
      {dir / "fifo", "it is a named pipe, not a regular file", true},
      {dir / "zero", "it is a character device, not a regular file", true},
      {dir, "it is a directory, not a regular file", true},
      {dir / "missing", "No such file or directory"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path.string());
    try {
      read_regular_file(c.path, 1 << 20);
      ADD_FAILURE() << "read";
    } catch (const FileReadError& error) {
      EXPECT_EQ(std::string(error.what()), c.cause);
    }
    // The check for a library that opens the file itself: what the open cannot reach is left to
    // that open's own message.
    try {
      check_regular_file(c.path);
      EXPECT_FALSE(c.kind) << "passed";
    } catch (const FileReadError& error) {
      EXPECT_TRUE(c.kind) << error.what();
      EXPECT_EQ(std::string(error.what()), c.cause);
    }
  }
  EXPECT_NO_THROW(check_regular_file(dir / "link"));
  // A reader told to stop stops between two slices.
  std::atomic<bool> cancel{true};
  try {
    read_regular_file(dir / "large.json", 4 << 20, &cancel);
    ADD_FAILURE() << "read";
  } catch (const FileReadError& error) {
    EXPECT_EQ(std::string(error.what()), "reading was stopped");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zelvorine
