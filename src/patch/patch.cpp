#include "patch/patch.hpp"

#include <fstream>
#include <sstream>

#include "base/errors.hpp"

namespace zelvorine {
namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  std::string result;
  result.reserve(text.size() + to.size());
  std::size_t start = 0;
  for (std::size_t hit; (hit = text.find(from, start)) != std::string::npos;
       start = hit + from.size()) {
    result.append(text, start, hit - start);
    result += to;
  }
  result.append(text, start, std::string::npos);
  text = std::move(result);
}

}  // namespace

Patch read_patch(const nlohmann::json& document, const std::string& source) {
  if (!document.is_object() || !document.contains("ops") || !document["ops"].is_array()) {
    throw FatalError(source + ": the patch has no \"ops\" array.");
  }
  const nlohmann::json* shader_op = nullptr;
  for (const auto& op : document["ops"]) {
    if (op.is_object() && op.contains("opId") && op["opId"].is_string() &&
        op["opId"].get_ref<const std::string&>() == kShaderOpId) {
      shader_op = &op;
      break;
    }
  }
  if (!shader_op) {
    throw FatalError(source + ": the patch has no shader op (opId " + kShaderOpId + ").");
  }
  if (shader_op->contains("portsIn") && (*shader_op)["portsIn"].is_array()) {
    for (const auto& port : (*shader_op)["portsIn"]) {
      if (!port.is_object() || !port.contains("name") || port["name"] != "Fragment Code") continue;
      if (!port.contains("value") || !port["value"].is_string()) {
        throw FatalError(source + ": the shader op's \"Fragment Code\" port has no text value.");
      }
      return Patch{*shader_op, port["value"].get<std::string>()};
    }
  }
  throw FatalError(source + ": the shader op has no \"Fragment Code\" port.");
}

Patch load_patch(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw FatalError("Could not read the patch " + path.string() + ": cannot open it.");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw FatalError("Could not read the patch " + path.string() + ".");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& error) {
    throw FatalError("The patch " + path.string() + " is not valid JSON: " + error.what());
  }
  return read_patch(document, "The patch " + path.string());
}

std::string rewrite_fragment_code(std::string code) {
  replace_all(code, "#line 1\n",
              "#version 450\nout vec4 outColor0;\nout vec4 outColor1;\nout vec4 outColor2;\n"
              "out vec4 outColor3;\n");
  replace_all(code, "IN vec2 texCoord;\n", "");
  replace_all(code, "{{MODULES_HEAD}}", "");
  replace_all(code, "{{MODULE_COLOR}}", "");
  return code;
}

}  // namespace zelvorine
