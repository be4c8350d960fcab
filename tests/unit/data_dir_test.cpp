#include "app/data_dir.hpp"

#include <gtest/gtest.h>

namespace zelvorine {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, CandidatesInOrder) {
  struct Case {
    fs::path exe;
    fs::path installed_relative;
    std::string override_dir;
    std::vector<fs::path> expected;
  };
  const std::vector<Case> cases = {
      // The build tree and the usual installed layout.
      {"/src/build/zelvorine", "../share/zelvorine/assets", "",
       {"/src/build/assets", "/src/share/zelvorine/assets"}},
      {"/usr/bin/zelvorine", "../share/zelvorine/assets", "",
       {"/usr/bin/assets", "/usr/share/zelvorine/assets"}},
      // Debian's games layout, and a data directory outside the prefix.
      {"/usr/games/zelvorine", "../share/games/zelvorine/assets", "",
       {"/usr/games/assets", "/usr/share/games/zelvorine/assets"}},
      {"/opt/z/bin/zelvorine", "../../../srv/demo/assets", "",
       {"/opt/z/bin/assets", "/srv/demo/assets"}},
      // The environment's directory, and nothing else.
      {"/usr/bin/zelvorine", "../share/zelvorine/assets", "/home/me/my assets",
       {"/home/me/my assets"}},
      {"/usr/bin/zelvorine", "../share/zelvorine/assets", "relative/assets", {"relative/assets"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir_candidates(c.exe, c.installed_relative, c.override_dir), c.expected)
        << c.exe << " " << c.override_dir;
  }
}

TEST(DataDir, InstalledLocationAsConfigured) {
  // The default install (bin/ and share/zelvorine/assets under one prefix).
  EXPECT_EQ(installed_data_dir_relative(), fs::path("../share/zelvorine/assets"));
}

}  // namespace
}  // namespace zelvorine
