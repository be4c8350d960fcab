/*
 * Compiles one fragment shader into a program of its own and sets that program's uniforms through
 * locations looked up once. build_program leaves the new program current, and resolve_uniforms
 * asks the context for the current program, so it must run before another is selected. The setters
 * also write to whichever program is current, so the locations they get must be that program's.
 */
#include "render/program.hpp"

#include <epoxy/gl.h>

#include <vector>

#include "base/errors.hpp"
#include "patch/source_names.hpp"
#include "render/gl_check.hpp"

namespace zelvorine {
namespace {

std::string info_log(GLuint object, bool is_program) {
  GLint length = 0;
  if (is_program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  if (length <= 0) return {};
  // The reported length counts the terminating NUL, while written leaves it out. The string is
  // therefore cut to written, and an empty log gives an empty string.
  std::vector<char> log(static_cast<std::size_t>(length) + 1, '\0');
  GLsizei written = 0;
  if (is_program) {
    glGetProgramInfoLog(object, length, &written, log.data());
  } else {
    glGetShaderInfoLog(object, length, &written, log.data());
  }
  return std::string(log.data(), static_cast<std::size_t>(written));
}

}  // namespace

unsigned build_program(const std::string& shader_source) {
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  if (shader == 0) throw FatalError("glCreateShader(GL_FRAGMENT_SHADER) failed.");
  const GLchar* text = shader_source.c_str();
  const GLint length = static_cast<GLint>(shader_source.size());
  glShaderSource(shader, 1, &text, &length);
  glCompileShader(shader);
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != GL_TRUE) {
    // The error takes its copy of the log first, because the log goes with the shader object.
    ShaderBuildError error("Shader compilation failed.",
                           name_shader_sources(info_log(shader, false), shader_source));
    glDeleteShader(shader);
    throw error;
  }

  const GLuint program = glCreateProgram();
  if (program == 0) throw FatalError("glCreateProgram failed.");
  // The shader stays attached after a successful link; delete_program relies on this to find it
  // again.
  glAttachShader(program, shader);
  glLinkProgram(program);
  status = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) {
    ShaderBuildError error("Failed to link shader program.",
                           name_shader_sources(info_log(program, true), shader_source));
    glDeleteProgram(program);
    glDeleteShader(shader);
    throw error;
  }
  // Reached only after a successful link, so a failed build leaves the previous program selected.
  glUseProgram(program);
  check_gl("glUseProgram");
  return program;
}

void delete_program(unsigned program) {
  GLuint shaders[4] = {};
  GLsizei count = 0;
  // The attached shaders are read before the program goes, since its name cannot be queried
  // afterwards.
  glGetAttachedShaders(program, 4, &count, shaders);
  glDeleteProgram(program);
  for (GLsizei i = 0; i < count; ++i) glDeleteShader(shaders[i]);
  check_gl("glDeleteProgram");
}

UniformLocations resolve_uniforms() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  UniformLocations locations{};
  for (std::size_t index = 0; index < kUniformTable.size(); ++index) {
    // Row index is also the Uniform value the setters index with, so the table must keep the order
    // of the enumerators.
    locations[index] =
        glGetUniformLocation(static_cast<GLuint>(program), kUniformTable[index].name);
  }
  return locations;
}

void set_uniform_int(const UniformLocations& locations, Uniform uniform, int value) {
  glUniform1i(locations[uniform], value);
}

void set_startup_uniforms(const UniformLocations& locations, int width, int height, int samples) {
  glUniform2f(locations[U_RESOLUTION], static_cast<float>(width), static_cast<float>(height));
  glUniform1i(locations[U_SAMPLES], samples);
}

void set_frame_uniforms(const UniformLocations& locations,
                        const std::vector<UniformValue>& values) {
  for (const UniformValue& value : values) {
    const GLint location = locations[value.uniform];
    // The feed picks both the member to read and the GL call, which must match the uniform's
    // declared type. Rows with another feed keep the value they have.
    switch (value.feed) {
      case UniformFeed::TIME:
      case UniformFeed::PORT_FLOAT:
        glUniform1f(location, value.f[0]);
        break;
      case UniformFeed::PORT_INT:
        glUniform1i(location, value.i);
        break;
      case UniformFeed::PORT_FLOAT3:
        glUniform3f(location, value.f[0], value.f[1], value.f[2]);
        break;
      default:
        break;
    }
  }
}

}  // namespace zelvorine
