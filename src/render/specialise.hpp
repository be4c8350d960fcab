// specialise.hpp: a shader source specialised to one frame's integer uniforms.
//
// An export draws each frame with a program whose int uniforms are constants of that frame's
// values, so that the driver folds away the branches (worlds, palettes, sample loops) the frame
// does not take. find_int_declarations finds, once per source, the int-fed rows of the uniform
// table (PORT_INT and SAMPLES) that the source declares in the plain form `uniform int NAME;`;
// specialisation_key picks one frame's values of those rows, and specialise_source writes the
// source with each such declaration replaced by `const int NAME = VALUE;`. Everything else of the
// text (comments, `#line` directives, the line count) stays as it is, so a log's positions mean
// the same in either source. Pure, main thread; nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "render/uniforms.hpp"

namespace zelvorine {

// One plain declaration `uniform int NAME;` of an int-fed row, at the top level of the source.
struct IntDeclaration {
  Uniform uniform;         // the row it declares (a PORT_INT or SAMPLES row)
  std::size_t begin = 0;   // offset of its `uniform`
  std::size_t end = 0;     // offset one past its `;`
};

// The rows a source lets be specialised, and where their declarations are.
struct IntDeclarations {
  std::vector<IntDeclaration> declarations;  // in source order
  std::vector<Uniform> rows;                 // the distinct rows declared, in table order
};

// The plain declarations of the int-fed rows. A declaration in any other form (a block, several
// names, a qualifier or layout, an array, one spread over lines, inside a comment or a
// preprocessor line) is not one: its row is left a uniform.
IntDeclarations find_int_declarations(const std::string& source);

// One frame's values of the declared rows, in the order of `rows`: what the frame would set
// through glUniform1i (a PORT_INT row's value from `frame`, the sample count for SAMPLES).
using SpecialisationKey = std::vector<int>;

SpecialisationKey specialisation_key(const IntDeclarations& found,
                                     const std::vector<UniformValue>& frame, int samples);

// The source with every found declaration replaced by `const int NAME = VALUE;`, VALUE the key's
// value of its row. The line count and every other character stay as they were.
std::string specialise_source(const std::string& source, const IntDeclarations& found,
                              const SpecialisationKey& key);

// A GLSL int expression of exactly `value` (INT_MIN has no literal of its own).
std::string glsl_int(int value);

}  // namespace zelvorine
