#include "patch/file_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

// Real files in a real directory: what the watcher reports of each way a document is written.
TEST(FileWatch, ReportsWritersOpensAndReplacements) {
  const fs::path dir = fs::temp_directory_path() / ("zelvorine-watch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "cables.json";
  std::ofstream(file) << "{}";
  FileWatch watch(file);
  EXPECT_EQ(watch.poll().changes, 0);

  {
    std::ofstream out(file);  // a writer that holds the file open between two halves
    out << "{\"a\":" << std::flush;
    const FileEvents half = watch.poll();
    EXPECT_GE(half.changes, 1);
    EXPECT_EQ(half.opens, 1);
    EXPECT_EQ(half.closes, 0);
    out << "1}";
  }
  const FileEvents rest = watch.poll();
  EXPECT_GE(rest.changes, 1);
  EXPECT_EQ(rest.closes, 1);

  { std::ifstream in(file); }  // a reader: an open and a close, no change
  const FileEvents read = watch.poll();
  EXPECT_EQ(read.changes, 0);
  EXPECT_EQ(read.opens, read.closes);

  std::ofstream(dir / "other.json") << "{}";  // other files are none of its business
  fs::rename(dir / "other.json", dir / "other2.json");
  EXPECT_EQ(watch.poll().changes, 0);

  std::ofstream(dir / "cables.json.tmp") << "{}";  // replaced by a rename, as editors save
  watch.poll();
  fs::rename(dir / "cables.json.tmp", file);
  EXPECT_GE(watch.poll().changes, 1);
  fs::remove(file);
  EXPECT_GE(watch.poll().changes, 1);
  fs::remove_all(dir);
}

// A document kept elsewhere behind a symbolic link: edits where the link points count, and so
// does pointing the link elsewhere. A folder replaced under the watch is taken up again.
TEST(FileWatch, FollowsALinkAndAReplacedFolder) {
  const fs::path root =
      fs::temp_directory_path() / ("zelvorine-watch-link-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "assets");
  fs::create_directories(root / "work");
  std::ofstream(root / "work" / "mine.json") << "{}";
  std::ofstream(root / "work" / "other.json") << "{}";
  const fs::path file = root / "assets" / "cables.json";
  fs::create_symlink(root / "work" / "mine.json", file);
  FileWatch watch(file);
  EXPECT_EQ(watch.poll().changes, 0);

  std::ofstream(root / "work" / "other.json") << "{\"b\":1}";  // not what the link names
  EXPECT_EQ(watch.poll().changes, 0);
  std::ofstream(root / "work" / "mine.json") << "{\"a\":1}";
  EXPECT_GE(watch.poll().changes, 1);

  fs::remove(file);  // the link now points at the other document, whose edits then count
  fs::create_symlink(root / "work" / "other.json", file);
  EXPECT_GE(watch.poll().changes, 1);
  std::ofstream(root / "work" / "other.json") << "{\"b\":2}";
  EXPECT_GE(watch.poll().changes, 1);
  std::ofstream(root / "work" / "mine.json") << "{\"a\":2}";
  EXPECT_EQ(watch.poll().changes, 0);

  // The assets folder moved away: the watch says so, then takes up the new folder at the path.
  fs::rename(root / "assets", root / "assets.old");
  EXPECT_GE(watch.poll().changes, 1);
  EXPECT_NE(watch.notice().find("no longer watching"), std::string::npos);
  fs::create_directories(root / "assets");
  usleep(600'000);  // lost folders are looked for twice a second
  EXPECT_GE(watch.poll().changes, 1);
  EXPECT_NE(watch.notice().find("again"), std::string::npos);
  std::ofstream(file) << "{}";
  EXPECT_GE(watch.poll().changes, 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelvorine
