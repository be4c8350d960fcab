#include "render/specialise.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace zelvorine {
namespace {

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_identifier_char(char c) {
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The int-fed row of that name, if the table has one.
std::optional<Uniform> int_row(const std::string& name) {
  for (std::size_t index = 0; index < kUniformTable.size(); ++index) {
    const UniformRow& row = kUniformTable[index];
    if ((row.feed == UniformFeed::PORT_INT || row.feed == UniformFeed::SAMPLES) &&
        name == row.name) {
      return static_cast<Uniform>(index);
    }
  }
  return std::nullopt;
}

// Offset one past the comment that starts at `at` ("//" or "/*"); a line comment ends before its
// line feed, an unclosed block comment at the end of the text.
std::size_t skip_comment(const std::string& s, std::size_t at) {
  if (s[at + 1] == '/') {
    const std::size_t feed = s.find('\n', at);
    return feed == std::string::npos ? s.size() : feed;
  }
  const std::size_t close = s.find("*/", at + 2);
  return close == std::string::npos ? s.size() : close + 2;
}

bool comment_at(const std::string& s, std::size_t at) {
  return s[at] == '/' && at + 1 < s.size() && (s[at + 1] == '/' || s[at + 1] == '*');
}

// Offset of the line feed that ends the directive starting at `at` (a backslash before a line
// feed continues it; a block comment in it may run over lines), or the end of the text.
std::size_t skip_directive(const std::string& s, std::size_t at) {
  std::size_t i = at;
  while (i < s.size() && s[i] != '\n') {
    if (comment_at(s, i)) {
      i = skip_comment(s, i);
    } else if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
      i += 2;
    } else if (s[i] == '\\' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 3;
    } else {
      ++i;
    }
  }
  return i;
}

// The declaration `uniform int NAME;` of an int-fed row starting at `at` (where `uniform` is),
// its tokens apart by blanks on one line.
std::optional<IntDeclaration> plain_declaration(const std::string& s, std::size_t at) {
  std::size_t i = at + std::strlen("uniform");
  const auto blanks = [&] {
    const std::size_t from = i;
    while (i < s.size() && is_blank(s[i])) ++i;
    return i > from;
  };
  if (!blanks() || s.compare(i, 3, "int") != 0) return std::nullopt;
  i += 3;
  if (!blanks() || i >= s.size() || !is_identifier_start(s[i])) return std::nullopt;
  const std::size_t name_begin = i;
  while (i < s.size() && is_identifier_char(s[i])) ++i;
  const auto row = int_row(s.substr(name_begin, i - name_begin));
  blanks();
  if (!row || i >= s.size() || s[i] != ';') return std::nullopt;
  return IntDeclaration{*row, at, i + 1};
}

}  // namespace

IntDeclarations find_int_declarations(const std::string& s) {
  IntDeclarations found;
  int braces = 0;            // depth of { }
  int parentheses = 0;       // depth of ( ) and [ ]
  bool statement = true;     // the next token starts a declaration or statement
  bool line_start = true;    // only blanks and comments since the last line feed
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (comment_at(s, i)) {
      i = skip_comment(s, i);
      continue;
    }
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (is_blank(c) || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '#' && line_start) {
      i = skip_directive(s, i);
      statement = true;
      continue;
    }
    line_start = false;
    if (is_identifier_start(c)) {
      const std::size_t begin = i;
      while (i < s.size() && is_identifier_char(s[i])) ++i;
      if (statement && braces == 0 && parentheses == 0 &&
          s.compare(begin, i - begin, "uniform") == 0) {
        if (const auto declaration = plain_declaration(s, begin)) {
          found.declarations.push_back(*declaration);
        }
      }
      statement = false;
      continue;
    }
    if (c == '{') ++braces;
    if (c == '}' && braces > 0) --braces;
    if (c == '(' || c == '[') ++parentheses;
    if ((c == ')' || c == ']') && parentheses > 0) --parentheses;
    statement = c == ';' || c == '{' || c == '}';
    ++i;
  }
  for (const IntDeclaration& declaration : found.declarations) {
    if (std::find(found.rows.begin(), found.rows.end(), declaration.uniform) == found.rows.end()) {
      found.rows.push_back(declaration.uniform);
    }
  }
  std::sort(found.rows.begin(), found.rows.end());
  return found;
}

SpecialisationKey specialisation_key(const IntDeclarations& found,
                                     const std::vector<UniformValue>& frame, int samples) {
  SpecialisationKey key;
  key.reserve(found.rows.size());
  for (const Uniform row : found.rows) {
    if (kUniformTable[row].feed == UniformFeed::SAMPLES) {
      key.push_back(samples);
      continue;
    }
    // A row the frame does not set keeps a uniform's value after linking: 0.
    int value = 0;
    for (const UniformValue& set : frame) {
      if (set.uniform == row && set.feed == UniformFeed::PORT_INT) value = set.i;
    }
    key.push_back(value);
  }
  return key;
}

std::string specialise_source(const std::string& source, const IntDeclarations& found,
                              const SpecialisationKey& key) {
  std::string out;
  out.reserve(source.size() + 16 * found.declarations.size());
  std::size_t copied = 0;
  for (const IntDeclaration& declaration : found.declarations) {
    const auto row = std::find(found.rows.begin(), found.rows.end(), declaration.uniform);
    const auto index = static_cast<std::size_t>(row - found.rows.begin());
    out.append(source, copied, declaration.begin - copied);
    out += "const int ";
    out += kUniformTable[declaration.uniform].name;
    out += " = ";
    out += glsl_int(index < key.size() ? key[index] : 0);
    out += ';';
    copied = declaration.end;
  }
  out.append(source, copied, std::string::npos);
  return out;
}

std::string glsl_int(int value) {
  if (value == INT_MIN) return "(-2147483647 - 1)";
  return std::to_string(value);
}

}  // namespace zelvorine
