// program.hpp: the demo's one GPU program and its uniform locations.
//
// Builds a program from the fragment shader alone and keeps it current for the rest of the run;
// neither the shader nor the program is deleted (they go with the context). Main thread, context
// current. A failed compile or link throws ShaderBuildError with the driver's log.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "render/uniforms.hpp"

namespace zelvorine {

// uniform_locations: location of every row of kUniformTable, -1 where the program has none.
using UniformLocations = std::array<int, UNIFORM_COUNT>;

// Compiles, links and selects the program (glUseProgram).
void build_program(const std::string& shader_source);

// Looks every name of the table up in the current program.
UniformLocations resolve_uniforms();

// Sets one int uniform through its stored location (a location of -1 does nothing).
void set_uniform_int(const UniformLocations& locations, Uniform uniform, int value);

// Sets one frame's per-frame rows through their stored locations.
void set_frame_uniforms(const UniformLocations& locations, const std::vector<UniformValue>& values);

// Sets iResolution to the output size and iSamples to the sample count.
void set_startup_uniforms(const UniformLocations& locations, int width, int height, int samples);

}  // namespace zelvorine
