/*
 * Checks how a patch document is read, from text with read_patch or from a path with load_patch,
 * and how its fragment code becomes a stand-alone shader through rewrite_fragment_code. Tests of
 * refused input share one pattern: a call that returns is a failure, and the FatalError must carry
 * the document's name or path and, for text, the cause. The shipped patch is also parsed into a
 * nlohmann tree, the reference for what load_patch returns.
 */
#include "patch/patch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

const std::filesystem::path kFixture = std::filesystem::path(ZELVORINE_FIXTURES_DIR) / "patch.json";

TEST(Patch, TakesTheFirstShaderOpAndItsFragmentCode) {
  const Patch patch = load_patch(kFixture);
  // The second shader op has no animated ports; the first has five.
  EXPECT_EQ(patch.shader_op.animated_ports.size(), 5u);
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
  // In the nested placeholder, taking out {{MODULES_HEAD}} leaves {{MODULE_COLOR}}, which the
  // later replacement removes; in the opposite order that text would remain.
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
  // The documents fail at successive steps: the ops array, the op, its port, the port's text.
  // json::array is spelled out because nlohmann turns a plain list of name and value pairs into an
  // object.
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
      read_patch(document.dump(), "doc.json");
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
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before load_patch opens it.
  std::ofstream(broken) << "{\"ops\": [";
  const auto not_utf8 = dir / "latin1.json";
  // 0xE9 announces a three-byte UTF-8 sequence, but a quote follows it, so the text is invalid
  // UTF-8 though its JSON structure is complete.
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

// The streaming reader against a tree reading of the shipped patch: same fragment code, same
// animated ports with the same keys.
TEST(Patch, StreamingReadAgreesWithATreeReadingOfTheShippedPatch) {
  const auto path = std::filesystem::path(ZELVORINE_SOURCE_DIR) / "assets" / "cables.json";
  const Patch patch = load_patch(path);
  std::ifstream file(path);
  const nlohmann::json document = nlohmann::json::parse(file);
  // Points into document, so no copy is made. It stays null when no op matches, and the assertion
  // below then stops the test before it is dereferenced.
  const nlohmann::json* op = nullptr;
  for (const auto& candidate : document["ops"]) {
    if (candidate.value("opId", "") == kShaderOpId) {
      op = &candidate;
      break;
    }
  }
  ASSERT_NE(op, nullptr);
  std::size_t animated = 0;
  for (const auto& port : (*op)["portsIn"]) {
    if (port["name"] == "Fragment Code") {
      EXPECT_EQ(patch.fragment_code, port["value"]);
    }
    if (!port.value("animated", false)) continue;
    // Animated ports are matched by position: the nth in the tree must be the nth stored. This
    // check must come before the index, which advances with each match.
    ASSERT_LT(animated, patch.shader_op.animated_ports.size());
    const StoredPort& stored = patch.shader_op.animated_ports[animated++];
    EXPECT_EQ(stored.name, port["name"]);
    ASSERT_EQ(stored.keys.size(), port["anim"]["keys"].size()) << stored.name;
    for (std::size_t k = 0; k < stored.keys.size(); ++k) {
      EXPECT_EQ(stored.keys[k].t, port["anim"]["keys"][k]["t"].get<double>());
      EXPECT_EQ(stored.keys[k].v, port["anim"]["keys"][k]["v"].get<double>());
    }
  }
  // Without an animated port in the file the loop would compare no keys and pass. The count after
  // it catches stored ports beyond those in the tree.
  EXPECT_GT(animated, 0u);
  EXPECT_EQ(animated, patch.shader_op.animated_ports.size());
}

// Members in any order, the first op and the first "Fragment Code" port winning, and nesting
// refused past the limit however deep the document goes (the reader builds no tree and never
// recurses).
TEST(Patch, StreamingReadCases) {
  const std::string op_id = kShaderOpId;
  const std::string code_port = R"({"value": "code", "name": "Fragment Code"})";
  // The keys come before the members that say whether the port is animated and what it is called,
  // and v comes before t. Here animated is the number 1, and the port must still count.
  const std::string animated_port =
      R"({"anim": {"keys": [{"v": 2, "t": 1, "e": 0}]}, "animated": 1, "name": "p"})";
  // opId follows portsIn, so whether this is the shader op is known only after its ports have gone
  // by.
  const std::string good = R"({"ops": [{"portsIn": [)" + code_port + ", " + animated_port +
                           R"(], "opId": ")" + op_id + R"("}]})";
  const Patch patch = read_patch(good, "doc.json");
  EXPECT_EQ(patch.fragment_code, "code");
  ASSERT_EQ(patch.shader_op.animated_ports.size(), 1u);
  EXPECT_EQ(patch.shader_op.animated_ports[0].keys[0].v, 2.0);

  const auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // Within the limit: nesting in a member nobody reads is fine.
  const std::string deep_ok = R"({"ops": [{"opId": ")" + op_id + R"(", "x": )" +
                              nested(kMaxPatchDepth - 4, "1") + R"(, "portsIn": [)" + code_port +
                              "]}]}";
  // The root object, the ops array and the op are three levels, so the brackets in x reach
  // kMaxPatchDepth - 1.
  EXPECT_EQ(read_patch(deep_ok, "doc.json").fragment_code, "code");

  // The first text is one level past the limit, the second far past it inside a member of a port,
  // and the third ends after a million spaces with its brackets still open.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {nested(kMaxPatchDepth + 1, ""), "is nested deeper than 512 levels"},
      {R"({"ops": [{"opId": ")" + op_id + R"(", "portsIn": [{"animated": )" + nested(300000, "1") +
           "}]}]}",
       "is nested deeper than 512 levels"},
      {R"({"ops": [)" + std::string(1 << 20, ' ') + "", "is not valid JSON"},
      {"", "is not valid JSON"},
  };
  for (const auto& [text, cause] : refused) {
    try {
      read_patch(text, "doc.json");
      ADD_FAILURE() << text.substr(0, 80);
    } catch (const FatalError& error) {
      EXPECT_NE(std::string(error.what()).find("doc.json " + cause), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace zelvorine
