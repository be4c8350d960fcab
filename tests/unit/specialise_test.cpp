/*
 * Checks the rewriting of shader source in which plain top-level int uniforms become constants
 * holding one frame's values. Each run goes through the same three steps: find the declarations in
 * the source, build a key of values for the rows found, then write those values into the text. The
 * key carries no names, so its values must stand in the same order as the found rows. The tests
 * cover which declarations qualify, how the key is built, and the result on the shader loaded from
 * the assets.
 */
#include "render/specialise.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "patch/patch.hpp"

namespace zelvorine {
namespace {

// The frame every case is specialised to: iElements 7, iBackPlaneContent -3, iPalette INT_MIN,
// iSamples 2.
std::vector<UniformValue> frame() {
  std::vector<UniformValue> values;
  values.push_back({U_ELEMENTS, UniformFeed::PORT_INT, {}, 7});
  values.push_back({U_BACK_PLANE_CONTENT, UniformFeed::PORT_INT, {}, -3});
  // The smallest int needs its own form in the output: the cases expect (-2147483647 - 1), which
  // reaches it without writing 2147483648, one more than the largest int.
  values.push_back({U_PALETTE, UniformFeed::PORT_INT, {}, INT_MIN});
  // A float-fed row among the int ones; iTime must never be found as an int row, so this value
  // should reach no key.
  values.push_back({U_TIME, UniformFeed::TIME, {1.5f, 0.0f, 0.0f}, 0});
  return values;
}

// Runs all three steps on one source. The same found result goes to both the key and the rewrite,
// which keeps rows and values paired; the sample count 2 is passed separately because it is not
// among the frame's values.
std::string specialised(const std::string& source) {
  const IntDeclarations found = find_int_declarations(source);
  return specialise_source(source, found, specialisation_key(found, frame(), 2));
}

TEST(Specialise, OnlyPlainTopLevelDeclarationsOfIntRowsAreReplaced) {
  struct Case {
    std::string source, expected;
  };
  const Case cases[] = {
      // The plain form, its comment and the lines around it kept.
      {"#line 4 0\nuniform int iElements;   // capsules\n#line 1 1\nvoid main() {}\n",
       "#line 4 0\nconst int iElements = 7;   // capsules\n#line 1 1\nvoid main() {}\n"},
      {"uniform\tint  iPalette ;\nuniform int iSamples;",
       "const int iPalette = (-2147483647 - 1);\nconst int iSamples = 2;"},
      {"uniform int iElements; uniform int iBackPlaneContent;\r\n",
       "const int iElements = 7; const int iBackPlaneContent = -3;\r\n"},
      {"float x = 1.0; uniform int iElements;", "float x = 1.0; const int iElements = 7;"},
      {"/* a */ uniform int iElements; // b", "/* a */ const int iElements = 7; // b"},
      // Names that are not an int-fed row, or only begin like one.
      {"uniform int iElementsX;\nuniform int iElement;\nuniform int iTime;\nuniform int iChannel0;\n",
       "uniform int iElementsX;\nuniform int iElement;\nuniform int iTime;\nuniform int iChannel0;\n"},
      {"uniform float iElements;\nuniform uint iPalette;\nuniform ivec2 iSamples;\n",
       "uniform float iElements;\nuniform uint iPalette;\nuniform ivec2 iSamples;\n"},
      // Other forms: an array, several names, a layout, a qualifier, a block, over two lines.
      {"uniform int iElements[2];\nuniform int iElements, iPalette;\n",
       "uniform int iElements[2];\nuniform int iElements, iPalette;\n"},
      {"layout(location = 3) uniform int iElements;\nlayout(location = 4)\nuniform int iPalette;\n",
       "layout(location = 3) uniform int iElements;\nlayout(location = 4)\nuniform int iPalette;\n"},
      {"uniform highp int iElements;\nuniform int\niPalette;\nuniform int iSamples\n;\n",
       "uniform highp int iElements;\nuniform int\niPalette;\nuniform int iSamples\n;\n"},
      {"layout(std140) uniform Rows {\n  int iElements;\n} rows;\nuniform int iPalette = 1;\n",
       "layout(std140) uniform Rows {\n  int iElements;\n} rows;\nuniform int iPalette = 1;\n"},
      // Comments, directives and bodies.
      {"// uniform int iElements;\n/* uniform int iPalette;\nuniform int iSamples; */\n",
       "// uniform int iElements;\n/* uniform int iPalette;\nuniform int iSamples; */\n"},
      {"#define ROWS uniform int iElements; \\\nuniform int iPalette;\n#line 7 2\n",
       "#define ROWS uniform int iElements; \\\nuniform int iPalette;\n#line 7 2\n"},
      {"void f() { uniform int iElements; }\nvoid g(uniform int iPalette;",
       "void f() { uniform int iElements; }\nvoid g(uniform int iPalette;"},
      {"uniform int iElements", "uniform int iElements"},
      {"", ""},
  };
  // Where nothing qualifies, the expected text repeats the source, so a single changed byte fails
  // the case, line endings included.
  for (const Case& c : cases) EXPECT_EQ(specialised(c.source), c.expected) << c.source;
}

TEST(Specialise, KeyHoldsTheDeclaredRowsInTableOrder) {
  const std::string source =
      "uniform int iSamples;\nuniform int iPalette;\nuniform int iElements;\nuniform int iPalette;\n";
  const IntDeclarations found = find_int_declarations(source);
  // iPalette is declared twice: both declarations are counted, giving four, but the row appears
  // once, giving three rows. iSamples comes first in the source and last in the rows.
  EXPECT_EQ(found.declarations.size(), 4u);
  EXPECT_EQ(found.rows, (std::vector<Uniform>{U_ELEMENTS, U_PALETTE, U_SAMPLES}));
  // The frame's -3 for iBackPlaneContent is left out because this source does not declare it, and
  // the last value is the sample count argument.
  EXPECT_EQ(specialisation_key(found, frame(), 3), (SpecialisationKey{7, INT_MIN, 3}));
  // A row the frame does not set keeps a linked uniform's value, 0.
  const IntDeclarations back = find_int_declarations("uniform int iBackPlaneContent;");
  EXPECT_EQ(specialisation_key(back, {}, 3), SpecialisationKey{0});
  EXPECT_TRUE(find_int_declarations("uniform float iTime;").rows.empty());
}

TEST(Specialise, ShippedShaderHasItsFourIntRowsAndKeepsItsLines) {
  const Patch patch = load_patch(std::string(ZELVORINE_SOURCE_DIR) + "/assets/cables.json");
  const std::string source = rewrite_fragment_code(patch.fragment_code);
  const IntDeclarations found = find_int_declarations(source);
  EXPECT_EQ(found.rows,
            (std::vector<Uniform>{U_ELEMENTS, U_BACK_PLANE_CONTENT, U_PALETTE, U_SAMPLES}));
  // Four different values show any mix-up of rows: by position, iBackPlaneContent must get 2.
  const std::string out = specialise_source(source, found, {1, 2, 3, 4});
  // An equal count of line breaks keeps the line numbers in compile errors valid for the source
  // before rewriting.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(source.begin(), source.end(), '\n'));
  EXPECT_NE(out.find("const int iBackPlaneContent = 2;"), std::string::npos);
  EXPECT_EQ(out.find("uniform int "), std::string::npos);
}

}  // namespace
}  // namespace zelvorine
