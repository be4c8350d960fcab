// patch.hpp: the patch document and the shader source derived from it.
//
// Reads cables.json once at start-up, finds the shader op and its fragment code, and rewrites
// the code into a stand-alone GLSL 4.50 fragment shader. Pure apart from reading the file;
// main thread. Failures throw FatalError naming the file and the cause.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace zelvorine {

// The opId that marks the op carrying the demo's fragment shader.
inline constexpr const char* kShaderOpId = "a165fc89-a35b-4d39-8930-7345b098bd9d";

// What start-up takes from the patch document.
struct Patch {
  nlohmann::json shader_op;   // the first op with kShaderOpId, as stored
  std::string fragment_code;  // the "Fragment Code" port's value, as the editor stores it
};

// Finds the shader op and its fragment code in a parsed document. `source` names the document
// in messages.
Patch read_patch(const nlohmann::json& document, const std::string& source);

// Reads and parses the file, then read_patch.
Patch load_patch(const std::filesystem::path& path);

// The four replacements that turn the editor's fragment code into `shader_source`.
std::string rewrite_fragment_code(std::string code);

}  // namespace zelvorine
