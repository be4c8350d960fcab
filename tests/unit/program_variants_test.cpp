// An export's programs specialised to the frame's int values must draw what the generic program
// draws, for every combination, through eviction, failed builds and a lack of address space.
// Runs on a private Xvfb with Mesa's GL.
#include "render/program_variants.hpp"

#include <epoxy/gl.h>
// epoxy before GLFW, which would otherwise pull in the system GL header
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include "gl_window_test.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace zelvorine {
namespace {

// Red from iElements, green from iPalette, blue from iTime (a float set on every program); the
// lookup past the end for iElements 5 is refused by the compiler once it is a constant.
const std::string kShader =
    "#version 450\n"
    "out vec4 outColor0;\n"
    "uniform int iElements;   // kept as it is\n"
    "uniform int iPalette;\n"
    "uniform float iTime;\n"
    "const float lut[5] = float[](0.0, 0.0, 0.0, 0.0, 0.0);\n"
    "void main() {\n"
    "  float r = float(iElements) * 0.125;\n"
    "  if (iElements < 5) r += lut[iElements];\n"
    "  outColor0 = vec4(r, float(iPalette) * 0.125, iTime, 1.0);\n"
    "}\n";

class Variants : public testing_support::GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, 4, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // The generic program, built as start-up builds it.
  ProgramVariants variants(const std::string& source, std::optional<std::uint64_t> limit,
                           std::size_t capacity) {
    const unsigned generic = build_program(source);
    return ProgramVariants(source, generic, resolve_uniforms(), 4, 4, 1, limit, capacity);
  }

  // One frame with these values drawn through select; the pixel's red, green and blue.
  static std::array<int, 3> draw(ProgramVariants& v, int elements, int palette, float time) {
    const std::vector<UniformValue> frame = {
        {U_TIME, UniformFeed::TIME, {time, 0.0f, 0.0f}, 0},
        {U_ELEMENTS, UniformFeed::PORT_INT, {}, elements},
        {U_PALETTE, UniformFeed::PORT_INT, {}, palette},
    };
    set_frame_uniforms(v.select(frame), frame);
    glRecti(-1, -1, 1, 1);
    unsigned char pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return {pixel[0], pixel[1], pixel[2]};
  }

  static std::array<int, 3> expected(int elements, int palette, float time) {
    const auto byte = [](float x) { return static_cast<int>(x * 255.0f + 0.5f); };
    return {byte(elements * 0.125f), byte(palette * 0.125f), byte(time)};
  }

};

struct Frame {
  int elements, palette;
  float time;
};

// Combinations that come, go and come back; iElements 5 does not build as a constant.
const Frame kFrames[] = {{1, 2, 0.25f}, {3, 2, 0.5f}, {1, 2, 0.75f}, {4, 7, 1.0f},
                         {5, 1, 0.5f},  {3, 2, 0.0f}, {1, 2, 0.5f}, {5, 1, 0.25f}};

TEST_F(Variants, EveryFrameDrawsItsValuesThroughEvictionAndFailedBuilds) {
  ProgramVariants v = variants(kShader, std::nullopt, 2);
  for (const Frame& f : kFrames) {
    EXPECT_EQ(draw(v, f.elements, f.palette, f.time), expected(f.elements, f.palette, f.time))
        << f.elements << " " << f.palette << " " << f.time;
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Two kept, the least recently used making room: (1,2) (3,2) (4,7) (3,2) (1,2) are built, and
  // (5,1) fails both times it is met anew.
  EXPECT_EQ(v.counts().compiled, 5);
  EXPECT_EQ(v.counts().failed, 2);
}

TEST_F(Variants, GenericProgramDrawsWithoutPlainDeclarationsOrWithoutRoom) {
  std::string unspecialisable = kShader;
  unspecialisable.replace(unspecialisable.find("uniform int iPalette;"), 21,
                          "layout(location = 9) uniform int iPalette;");
  unspecialisable.replace(unspecialisable.find("uniform int iElements;"), 22,
                          "uniform int iElements[1];");
  unspecialisable.replace(unspecialisable.find("float(iElements)"), 16, "float(iElements[0])");
  const std::string lookup = "iElements < 5) r += lut[iElements]";
  unspecialisable.replace(unspecialisable.find(lookup), lookup.size(),
                          "iElements[0] < 5) r += lut[iElements[0]]");
  struct Case {
    const std::string* source;
    std::optional<std::uint64_t> limit;  // 1 byte: never room for a variant
  };
  for (const Case& c : {Case{&unspecialisable, std::nullopt}, Case{&kShader, 1}}) {
    ProgramVariants v = variants(*c.source, c.limit, 4);
    for (const Frame& f : {kFrames[0], kFrames[3], kFrames[0]}) {
      EXPECT_EQ(draw(v, f.elements, f.palette, f.time), expected(f.elements, f.palette, f.time));
    }
    EXPECT_EQ(v.counts().compiled, 0);
    EXPECT_EQ(v.counts().no_room, c.limit ? 2 : 0);
  }
}

}  // namespace
}  // namespace zelvorine
