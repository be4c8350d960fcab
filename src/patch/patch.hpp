// patch.hpp: the patch document and the shader source derived from it.
//
// Reads cables.json once at start-up in one streaming pass (no document tree is built), keeps the
// first shader op's fragment code and animated ports, and rewrites the code into a stand-alone
// GLSL 4.50 fragment shader. Memory stays within a small multiple of the document's size, and
// nesting deeper than kMaxPatchDepth is refused while parsing. Pure apart from reading the file;
// main thread. Failures throw FatalError naming the file and the cause.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "patch/shader_op.hpp"

namespace zelvorine {

// The opId that marks the op carrying the demo's fragment shader.
inline constexpr const char* kShaderOpId = "a165fc89-a35b-4d39-8930-7345b098bd9d";

// The deepest nesting of arrays and objects a patch document may have. The editor's documents
// stay under ten levels.
inline constexpr std::size_t kMaxPatchDepth = 512;

// What start-up takes from the patch document.
struct Patch {
  ShaderOp shader_op;         // the first op with kShaderOpId: its animated ports
  std::string fragment_code;  // the "Fragment Code" port's value, as the editor stores it
};

// Parses a document and finds the shader op and its fragment code. `source` names the document
// at the start of messages ("The patch assets/cables.json").
Patch read_patch(std::string_view text, const std::string& source);

// Reads and parses the file, as read_patch. Only a regular file is read, up to
// kMaxDataFileBytes (base/file_read); a FIFO, a device or a larger file is refused before it is
// read. `cancel`, when set from another thread, stops the reading (a FatalError).
Patch load_patch(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);

// Parses one op object (as found in `ops`) whatever its opId: for tests and benchmarks that
// build ops of their own.
ShaderOp read_shader_op(std::string_view op_text);

// The four replacements that turn the editor's fragment code into `shader_source`.
std::string rewrite_fragment_code(std::string code);

}  // namespace zelvorine
