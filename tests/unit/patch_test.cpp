#include "patch/patch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(ZELVORINE_FIXTURES_DIR) / "patch.json";

TEST(Patch, TakesTheFirstShaderOpAndItsFragmentCode) {
  const Patch patch = load_patch(kFixture);
  EXPECT_EQ(patch.shader_op["id"], "op-shader-first");
  EXPECT_EQ(patch.fragment_code.rfind("#line 1\n", 0), 0u);
}

TEST(Patch, RewritesIntoAStandAloneShader) {
  const Patch patch = load_patch(kFixture);
  EXPECT_EQ(
      rewrite_fragment_code(patch.fragment_code),
      "#version 450\nout vec4 outColor0;\nout vec4 outColor1;\nout vec4 outColor2;\n"
      "out vec4 outColor3;\n\nuniform float iTime;\n\nvoid main() { outColor1 = vec4(iTime); }\n");
}

TEST(Patch, RewriteCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Without "#line 1\n" no version line is added; the other replacements still apply.
      {"{{MODULES_HEAD}}IN vec2 texCoord;\nvoid main(){}{{MODULE_COLOR}}", "void main(){}"},
      // A carriage return before the line feed doesn't match.
      {"#line 1\r\nx", "#line 1\r\nx"},
      // Exact and case-sensitive.
      {"#LINE 1\nin vec2 texCoord;\n{{modules_head}}",
       "#LINE 1\nin vec2 texCoord;\n{{modules_head}}"},
      // Every occurrence, and the replacements run in order over the whole text.
      {"#line 1\n#line 1\n", std::string(2, '\0')},
      {"{{MODULE{{MODULES_HEAD}}_COLOR}}", ""},
      {"", ""},
  };
  const std::string header =
      "#version 450\nout vec4 outColor0;\nout vec4 outColor1;\nout vec4 outColor2;\nout vec4 "
      "outColor3;\n";
  for (const auto& [input, expected] : cases) {
    const std::string want = expected == std::string(2, '\0') ? header + header : expected;
    EXPECT_EQ(rewrite_fragment_code(input), want) << testing::PrintToString(input);
  }
}

TEST(Patch, ReadErrorsNameTheCause) {
  using nlohmann::json;
  const std::string op_id = kShaderOpId;
  const std::vector<std::pair<json, std::string>> cases = {
      {json::array(), "no \"ops\""},
      {json{{"ops", 3}}, "no \"ops\""},
      {json{{"ops", json::array({json{{"opId", "other"}}})}}, "no shader op"},
      {json{{"ops", json::array({json{{"opId", op_id}}})}}, "no \"Fragment Code\" port"},
      {json{{"ops", json::array(
                        {json{{"opId", op_id}, {"portsIn", json::array({json{{"name", "x"}}})}}})}},
       "no \"Fragment Code\" port"},
      {json{{"ops", json::array({json{{"opId", op_id},
                                      {"portsIn", json::array({json{{"name", "Fragment Code"},
                                                                    {"value", 5}}})}}})}},
       "no text value"},
      {json{{"ops",
             json::array({json{{"opId", op_id},
                               {"portsIn", json::array({json{{"name", "Fragment Code"}}})}}})}},
       "no text value"},
  };
  for (const auto& [document, cause] : cases) {
    try {
      read_patch(document, "doc.json");
      ADD_FAILURE() << document.dump();
    } catch (const FatalError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("doc.json"), std::string::npos) << message;
      EXPECT_NE(message.find(cause), std::string::npos) << message;
    }
  }
}

TEST(Patch, FileErrorsNameTheFile) {
  const auto dir = std::filesystem::temp_directory_path() / "zelvorine-patch-test";
  std::filesystem::create_directories(dir);
  const auto broken = dir / "broken.json";
  std::ofstream(broken) << "{\"ops\": [";
  const auto not_utf8 = dir / "latin1.json";
  std::ofstream(not_utf8) << "{\"ops\": [], \"x\": \"\xe9\"}";
  for (const auto& path : {dir / "missing.json", broken, not_utf8, dir}) {
    try {
      load_patch(path);
      ADD_FAILURE() << path;
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvorine
