// program.hpp: the demo's one GPU program and its uniform locations.
//
// Builds a program from the fragment shader alone and keeps it current for the rest of the run;
// neither the shader nor the program is deleted (they go with the context), unless a reloaded
// patch (--watch) brings a program to take its place. Main thread, context
// current. A failed compile or link throws ShaderBuildError with the driver's log, its positions
// named by the shader's table of sources (patch/source_names.hpp) where it has one.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "render/uniforms.hpp"

namespace zelvorine {

// uniform_locations: location of every row of kUniformTable, -1 where the program has none.
using UniformLocations = std::array<int, UNIFORM_COUNT>;

// Compiles, links and selects the program (glUseProgram); returns its name. A failed build
// deletes what it made and leaves the current program as it was.
unsigned build_program(const std::string& shader_source);

// Deletes a program that is no longer current, and its shader (a reloaded patch's predecessor).
void delete_program(unsigned program);

// Looks every name of the table up in the current program.
UniformLocations resolve_uniforms();

// Sets one int uniform through its stored location (a location of -1 does nothing).
void set_uniform_int(const UniformLocations& locations, Uniform uniform, int value);

// Sets one frame's per-frame rows through their stored locations.
void set_frame_uniforms(const UniformLocations& locations, const std::vector<UniformValue>& values);

// Sets iResolution to the output size and iSamples to the sample count.
void set_startup_uniforms(const UniformLocations& locations, int width, int height, int samples);

}  // namespace zelvorine
