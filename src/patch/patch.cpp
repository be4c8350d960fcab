#include "patch/patch.hpp"

#include <fstream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors.hpp"
#include "base/file_read.hpp"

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

using json = nlohmann::json;

// What a container of the document is to the reader.
enum class Role : std::uint8_t {
  ROOT,      // the document's root object
  OPS,       // the root's `ops` array
  OP,        // an element of `ops`
  PORTS,     // an op's `portsIn` array
  PORT,      // an element of `portsIn`
  ANIMATED,  // a port's `animated` array or object: only whether it has an element counts
  ANIM,      // a port's `anim` object
  KEYS,      // anim's `keys` array
  KEY,       // an element of `keys`
  OTHER,     // anything else: read for its validity only
};

// Where the next value lands, from the innermost container and the member name before it.
enum class Slot : std::uint8_t {
  ROOT,
  OPS,
  OP,
  OP_ID,
  PORTS_IN,
  PORT,
  NAME,
  VALUE,
  ANIMATED,
  ANIMATED_ELEMENT,
  ANIM,
  KEYS,
  KEY,
  KEY_T,
  KEY_V,
  KEY_E,
  IGNORED,
};

// One open container: its role and, for an object, where its current member's value lands.
struct Level {
  Role role;                    // what the container is
  Slot member = Slot::IGNORED;  // the slot of the member whose name came last (objects)
};

// The port being read: everything that decides whether and how it is kept.
struct PortState {
  StoredPort port;               // name, anim and keys as read so far
  bool name_is_string = false;   // `name` is a string (last one wins)
  bool animated = false;         // `animated` counts as true (last one wins)
  bool has_value = false;        // a `value` member is present
  bool value_is_string = false;  // ... and is a string, held in `value`
  std::string value;             // `value`, when it is a string and the op is being kept
};

// The op being read.
struct OpState {
  bool is_shader = false;         // its `opId` is kShaderOpId (last one wins)
  ShaderOp op;                    // its animated ports so far
  bool has_fragment = false;      // a port named "Fragment Code" has been seen
  bool fragment_is_text = false;  // ... and its value is a string
  std::string fragment_code;      // ... that string
};

// Streams the document, following only the members the program reads.
class Reader {
 public:
  // root_is_op: the document is one op object (read_shader_op) rather than a whole patch.
  explicit Reader(bool root_is_op) : root_is_op_(root_is_op) {}

  // Set once the first shader op (or, with root_is_op, the root op) has ended.
  std::optional<OpState> shader;
  bool root_is_object = false;  // the document is an object
  bool ops_is_array = false;    // the root's last `ops` member is an array
  std::string error;            // why parsing stopped early, empty when it didn't

  // The SAX interface.
  bool null() { return scalar(ScalarKind::OTHER); }
  bool boolean(bool value) { return scalar(value ? ScalarKind::TRUE : ScalarKind::FALSE); }
  bool number_integer(json::number_integer_t value) { return number(static_cast<double>(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return number(static_cast<double>(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return number(value); }
  bool string(json::string_t& value) {
    const Slot slot = next_slot();
    if (slot == Slot::OP_ID && op_) {
      op_->is_shader = value == kShaderOpId;
      op_id_seen_ = true;
    } else if (slot == Slot::NAME && port_) {
      port_->name_is_string = true;
      port_->port.name = std::move(value);
    } else if (slot == Slot::VALUE && port_) {
      port_->has_value = true;
      port_->value_is_string = true;
      port_->value.clear();
      if (keeping()) port_->value = std::move(value);
    } else {
      return plain(slot, value.empty() ? ScalarKind::FALSE : ScalarKind::TRUE);
    }
    return true;
  }
  bool binary(json::binary_t&) { return scalar(ScalarKind::OTHER); }

  bool start_object(std::size_t) {
    const Slot slot = next_slot();
    Role role = Role::OTHER;
    switch (slot) {
      case Slot::ROOT:
        if (root_is_op_) {
          begin_op();
          role = Role::OP;
        } else {
          root_is_object = true;
          role = Role::ROOT;
        }
        break;
      case Slot::OP:
        begin_op();
        role = Role::OP;
        break;
      case Slot::PORT:
        if (op_) {
          port_.emplace();
          role = Role::PORT;
        }
        break;
      case Slot::ANIM:
        if (port_) {
          port_->port.anim = AnimShape::NO_KEYS;
          port_->port.keys.clear();
          role = Role::ANIM;
        }
        break;
      case Slot::KEY:
        if (port_) {
          port_->port.keys.push_back(StoredKey{0.0, 0.0, 0.0, KEY_OBJECT});
          role = Role::KEY;
        }
        break;
      case Slot::ANIMATED:
        if (port_) {
          port_->animated = false;
          role = Role::ANIMATED;
        }
        break;
      default:
        plain(slot, ScalarKind::OTHER);
        break;
    }
    return open(role);
  }

  bool key(json::string_t& name) {
    Level& level = stack_.back();
    level.member = member_slot(level.role, name);
    return true;
  }

  bool end_object() {
    const Role role = stack_.back().role;
    stack_.pop_back();
    if (role == Role::PORT) end_port();
    if (role == Role::OP) end_op();
    return true;
  }

  bool start_array(std::size_t) {
    const Slot slot = next_slot();
    Role role = Role::OTHER;
    if (slot == Slot::OPS) {
      ops_is_array = true;
      shader.reset();  // a later `ops` replaces an earlier one
      role = Role::OPS;
    } else if (slot == Slot::PORTS_IN && op_) {
      reset_ports();
      role = Role::PORTS;
    } else if (slot == Slot::KEYS && port_) {
      port_->port.anim = AnimShape::KEYS;
      port_->port.keys.clear();
      role = Role::KEYS;
    } else if (slot == Slot::ANIMATED && port_) {
      port_->animated = false;
      role = Role::ANIMATED;
    } else {
      plain(slot, ScalarKind::OTHER);
    }
    return open(role);
  }

  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& cause) {
    error = std::string("is not valid JSON: ") + cause.what();
    return false;
  }

 private:
  enum class ScalarKind : std::uint8_t { FALSE, TRUE, OTHER };

  bool root_is_op_;                // see the constructor
  std::vector<Level> stack_;       // the open containers, outermost first
  std::optional<OpState> op_;      // the op being read, while inside one
  std::optional<PortState> port_;  // the port being read, while inside one of op_'s ports

  // Whether the op being read may still become the shader op worth keeping.
  bool keeping() const { return !shader && (root_is_op_ || op_->is_shader || !op_id_seen_); }
  bool op_id_seen_ = false;  // the op being read has had its opId

  bool open(Role role) {
    if (stack_.size() >= kMaxPatchDepth) {
      error = "is nested deeper than " + std::to_string(kMaxPatchDepth) + " levels.";
      return false;
    }
    stack_.push_back(Level{role});
    return true;
  }

  // The slot of the next value, and marks an `animated` container as non-empty.
  Slot next_slot() {
    if (stack_.empty()) return Slot::ROOT;
    const Level& level = stack_.back();
    switch (level.role) {
      case Role::OPS:
        return Slot::OP;
      case Role::PORTS:
        return Slot::PORT;
      case Role::KEYS:
        return Slot::KEY;
      case Role::ANIMATED:
        return Slot::ANIMATED_ELEMENT;
      case Role::OTHER:
        return Slot::IGNORED;
      default:
        return level.member;
    }
  }

  static Slot member_slot(Role role, const std::string& name) {
    switch (role) {
      case Role::ROOT:
        if (name == "ops") return Slot::OPS;
        break;
      case Role::OP:
        if (name == "opId") return Slot::OP_ID;
        if (name == "portsIn") return Slot::PORTS_IN;
        break;
      case Role::PORT:
        if (name == "name") return Slot::NAME;
        if (name == "value") return Slot::VALUE;
        if (name == "animated") return Slot::ANIMATED;
        if (name == "anim") return Slot::ANIM;
        break;
      case Role::ANIM:
        if (name == "keys") return Slot::KEYS;
        break;
      case Role::KEY:
        if (name == "t") return Slot::KEY_T;
        if (name == "v") return Slot::KEY_V;
        if (name == "e") return Slot::KEY_E;
        break;
      case Role::ANIMATED:
        return Slot::ANIMATED_ELEMENT;
      default:
        break;
    }
    return Slot::IGNORED;
  }

  bool number(double value) {
    const Slot slot = next_slot();
    if ((slot == Slot::KEY_T || slot == Slot::KEY_V || slot == Slot::KEY_E) && port_ &&
        !port_->port.keys.empty()) {
      StoredKey& key = port_->port.keys.back();
      if (slot == Slot::KEY_T) key.t = value;
      if (slot == Slot::KEY_V) key.v = value;
      if (slot == Slot::KEY_E) key.e = value;
      key.present |= slot == Slot::KEY_T ? KEY_T : slot == Slot::KEY_V ? KEY_V : KEY_E;
      return true;
    }
    return plain(slot, value != 0.0 ? ScalarKind::TRUE : ScalarKind::FALSE);
  }

  bool scalar(ScalarKind kind) { return plain(next_slot(), kind); }

  // A value that is not what the slot wants (or a scalar where one is fine): records the
  // member as present but unusable, which for `animated` is its truth.
  bool plain(Slot slot, ScalarKind kind) {
    switch (slot) {
      case Slot::OPS:
        ops_is_array = false;
        shader.reset();
        break;
      case Slot::OP_ID:
        if (op_) op_->is_shader = false;
        op_id_seen_ = true;
        break;
      case Slot::PORTS_IN:
        if (op_) reset_ports();
        break;
      case Slot::NAME:
        if (port_) port_->name_is_string = false, port_->port.name.clear();
        break;
      case Slot::VALUE:
        if (port_) port_->has_value = true, port_->value_is_string = false, port_->value.clear();
        break;
      case Slot::ANIMATED:
        if (port_) port_->animated = kind == ScalarKind::TRUE;
        break;
      case Slot::ANIMATED_ELEMENT:
        if (port_) port_->animated = true;
        break;
      case Slot::ANIM:
        if (port_) port_->port.anim = AnimShape::MISSING, port_->port.keys.clear();
        break;
      case Slot::KEYS:
        if (port_) port_->port.anim = AnimShape::NO_KEYS, port_->port.keys.clear();
        break;
      case Slot::KEY:
        if (port_) port_->port.keys.push_back(StoredKey{});
        break;
      case Slot::KEY_T:
      case Slot::KEY_V:
      case Slot::KEY_E:
        if (port_ && !port_->port.keys.empty()) {
          port_->port.keys.back().present &=
              static_cast<std::uint8_t>(~(slot == Slot::KEY_T   ? KEY_T
                                          : slot == Slot::KEY_V ? KEY_V
                                                                : KEY_E));
        }
        break;
      default:
        break;
    }
    return true;
  }

  void begin_op() {
    op_.emplace();
    op_id_seen_ = false;
  }

  void reset_ports() {
    op_->op.animated_ports.clear();
    op_->has_fragment = false;
    op_->fragment_is_text = false;
    op_->fragment_code.clear();
  }

  void end_port() {
    PortState port = std::move(*port_);
    port_.reset();
    if (!op_) return;
    const bool is_fragment = port.name_is_string && port.port.name == "Fragment Code";
    if (is_fragment && !op_->has_fragment) {
      op_->has_fragment = true;
      op_->fragment_is_text = port.has_value && port.value_is_string;
      op_->fragment_code = std::move(port.value);
    }
    if (port.animated && keeping()) {
      port.port.has_name = port.name_is_string;
      op_->op.animated_ports.push_back(std::move(port.port));
    }
  }

  void end_op() {
    OpState op = std::move(*op_);
    op_.reset();
    if (!shader && (root_is_op_ || op.is_shader)) shader = std::move(op);
  }
};

template <typename Input>
Reader parse(Input&& input, bool root_is_op, const std::string& source) {
  Reader reader(root_is_op);
  const bool complete = json::sax_parse(std::forward<Input>(input), &reader);
  if (!complete) {
    throw FatalError(source + " " +
                     (reader.error.empty() ? std::string("could not be parsed.") : reader.error));
  }
  return reader;
}

Patch take_patch(Reader reader, const std::string& source) {
  if (!reader.root_is_object || !reader.ops_is_array) {
    throw FatalError(source + ": the patch has no \"ops\" array.");
  }
  if (!reader.shader) {
    throw FatalError(source + ": the patch has no shader op (opId " + kShaderOpId + ").");
  }
  OpState& op = *reader.shader;
  if (!op.has_fragment) throw FatalError(source + ": the shader op has no \"Fragment Code\" port.");
  if (!op.fragment_is_text) {
    throw FatalError(source + ": the shader op's \"Fragment Code\" port has no text value.");
  }
  return Patch{std::move(op.op), std::move(op.fragment_code)};
}

}  // namespace

Patch read_patch(std::string_view text, const std::string& source) {
  return take_patch(parse(text, false, source), source);
}

Patch load_patch(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
  const std::string source = "The patch " + path.string();
  const auto unreadable = [&path](const std::string& cause) {
    return FatalError("Could not read the patch " + path.string() + ": " + cause + ".");
  };
  try {
    RegularFileStream file(path, kMaxDataFileBytes, cancel);
    std::optional<Reader> reader;
    try {
      reader.emplace(parse(file.stream(), false, source));
    } catch (const FatalError&) {
      // A read that stopped early shows as a truncated document: name the real cause.
      if (!file.error().empty()) throw unreadable(file.error());
      throw;
    }
    if (!file.error().empty()) throw unreadable(file.error());
    if (file.stream().bad()) throw unreadable("read error");
    return take_patch(std::move(*reader), source);
  } catch (const FileReadError& error) {
    throw unreadable(error.what());
  }
}

ShaderOp read_shader_op(std::string_view op_text) {
  Reader reader = parse(op_text, true, "The op");
  if (!reader.shader) throw FatalError("The op is not an object.");
  return std::move(reader.shader->op);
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
