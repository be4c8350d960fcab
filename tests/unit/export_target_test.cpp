/*
 * Checks what an export target is refused for before any encoding: a container that cannot take
 * the streams, and an output size with an odd side. Both checks report through FatalError, so the
 * tests turn the exception into a string, where empty means accepted, and look for the expected
 * phrases in it.
 */
#include "media/export_target.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

// Only FatalError is turned into text; an exception of another type escapes and fails the test.
// The path given here is the one the message prefix is compared with below.
std::string refusal(const ContainerTraits& traits) {
  try {
    check_container("out/x.name", traits);
  } catch (const FatalError& error) {
    return error.what();
  }
  return "";
}

// Each refusal names the file, the format and why, and the containers that work.
TEST(ExportTarget, ContainerRefusals) {
  struct Case {
    ContainerTraits traits;
    const char* says;  // "" when the container is taken
  };
  // The image2 row has no long name, so the message falls back to the short one. The mov row's
  // reason appears in parentheses, while the avi row has none and its sentence goes straight on to
  // the advice.
  const Case cases[] = {
      {{}, "no container format matches the file name"},
      {{true, "hls", "Apple HTTP Live Streaming", false, false, ""},
       "the Apple HTTP Live Streaming format writes files of its own beside the target"},
      {{true, "image2", "", false, true, ""}, "the image2 format writes files of its own"},
      {{true, "mov", "QuickTime / MOV", true, false, "opus only supported in MP4"},
       "the QuickTime / MOV container cannot hold H.264 video with Opus audio (opus only "
       "supported in MP4)"},
      {{true, "avi", "AVI", true, false, ""},
       "the AVI container cannot hold H.264 video with Opus audio; name it"},
      {{true, "mp4", "MP4 (MPEG-4 Part 14)", true, true, ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string message = refusal(c.traits);
    if (*c.says == '\0') {
      EXPECT_EQ(message, "");
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("Could not write the video `out/x.name`: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_NE(message.find(kWorkingContainers), std::string::npos) << message;
  }
}

TEST(ExportTarget, OddSizesAreRefusedWithAnEvenOne) {
  struct Case {
    int width, height;
    const char* even;  // nullptr: taken
  };
  // An odd side is rounded down, 641 to 640 and 16383 to 16382, but never below 2: 1x1 suggests
  // 2x2, not 0x0.
  for (const Case c : {Case{1920, 1080, nullptr}, Case{2, 2, nullptr}, Case{641, 360, "640x360"},
                       Case{640, 361, "640x360"}, Case{1, 1, "2x2"}, Case{16383, 3, "16382x2"}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string message;
    try {
      check_export_size(OutputSize{c.width, c.height});
    } catch (const FatalError& error) {
      message = error.what();
    }
    // Accepted sizes must leave the loop here, since building a std::string from a null pointer
    // below is undefined.
    if (!c.even) {
      EXPECT_EQ(message, "");
      continue;
    }
    EXPECT_NE(message.find("needs an even width and height"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(c.even) + " would do"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace zelvorine
