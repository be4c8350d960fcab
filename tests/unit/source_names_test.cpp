#include "patch/source_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelvorine {
namespace {

// A shader as the choreography writes it: the table of sources near the top, #line directives
// at each file's start.
constexpr std::string_view kShader =
    "#version 450\n"
    "// source 0: zelvorine.frag\n"
    "// source 3: worlds/nave.glsl\n"
    "// source 12: worlds/march.glsl.in\n"
    "//  source 4: not an entry (indented)\n"
    "// source 5 worlds/city.glsl (no colon)\n"
    "// source 6: \n"
    "// source 3: worlds/second.glsl (the first entry wins)\n"
    "#line 1 3\n"
    "float x = ;\n";

TEST(SourceNames, TableHasOnlyWellFormedEntriesFirstOneWinning) {
  const auto sources = shader_sources(kShader);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources.at(0), "zelvorine.frag");
  EXPECT_EQ(sources.at(3), "worlds/nave.glsl");
  EXPECT_EQ(sources.at(12), "worlds/march.glsl.in");
  EXPECT_TRUE(shader_sources("// source 99999999999: x\n// source 1:\n").empty());
}

TEST(SourceNames, DriverPositionsNameTheFileLineAndColumnKept) {
  struct Case {
    std::string_view log, expected;
  };
  const Case cases[] = {
      // Mesa's form, several lines, a source the table lacks left alone.
      {"3:57(12): error: syntax error, unexpected ';'\n0:2168(47): error: `y' undeclared\n"
       "7:4(1): warning: unknown\n",
       "worlds/nave.glsl:57(12): error: syntax error, unexpected ';'\n"
       "zelvorine.frag:2168(47): error: `y' undeclared\n7:4(1): warning: unknown\n"},
      // glslang's and others' form, after a word and a space.
      {"ERROR: 12:9: 'march' : no matching overloaded function found\n",
       "ERROR: worlds/march.glsl.in:9: 'march' : no matching overloaded function found\n"},
      // Numbers that are no position: inside a word, a time, no line number, at the very end.
      {"vec3:3(1) x3:5(2) at 3:57 pm; 3:(4) 3:5", "vec3:3(1) x3:5(2) at 3:57 pm; 3:(4) 3:5"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(name_shader_sources(c.log, kShader), c.expected) << c.log;
}

TEST(SourceNames, ShaderWithoutATableKeepsItsLog) {
  const std::string log = "0:2(5): error: syntax error\n";
  EXPECT_EQ(name_shader_sources(log, "#version 450\nvoid main() { broken }\n"), log);
}

}  // namespace
}  // namespace zelvorine
