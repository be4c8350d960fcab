// source_names.hpp: a shader build log that names the author's files instead of source numbers.
//
// A shader assembled from several files marks where each one starts with a `#line LINE SOURCE`
// directive, and lists the files in comment lines of the form
//     // source 3: worlds/nave.glsl
// A driver then reports an error as "3:57(12): error: ..." (Mesa) or "ERROR: 3:57: ..."; the
// rewrite turns the position into "worlds/nave.glsl:57(12)" for every source the table names and
// leaves the rest of the log as it is. A shader without a table gets its log back unchanged.
// Pure functions; any thread; never fail.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zelvorine {

// The table of sources a shader's comment lines give: source number -> file name. The first
// line for a number wins; a line that does not have the form exactly is no entry.
std::map<unsigned long, std::string> shader_sources(std::string_view shader);

// The build log with each "SOURCE:LINE" that starts a line or follows a space, and is followed
// by "(" or ":", written as "NAME:LINE" when the shader's table names SOURCE.
std::string name_shader_sources(std::string_view log, std::string_view shader);

}  // namespace zelvorine
