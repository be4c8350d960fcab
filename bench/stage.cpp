// epoxy's GL header must come before GLFW's.
#include <epoxy/gl.h>

#include "stage.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "base/errors.hpp"
#include "render/gl_check.hpp"
#include "render/logo.hpp"
#include "stage_plan.hpp"

namespace zelvorine {

namespace {

const std::filesystem::path kSourceDir = ZELVORINE_SOURCE_DIR;

// The shipped logo beside the patch, else the test fixture, else one transparent pixel; at the
// size the player rasterises it, whatever the output size.
LogoImage stage_logo(const std::filesystem::path& patch) {
  std::filesystem::path logo = patch.parent_path() / "plomvareth.svg";
  if (!std::filesystem::exists(logo)) logo = kSourceDir / "tests" / "fixtures" / "logo.svg";
  if (std::filesystem::exists(logo)) return rasterise_logo(logo, kLogoWidth, kLogoHeight);
  return LogoImage{1, 1, {0, 0, 0, 0}};
}

}  // namespace

// Each initialiser reads the member set before it, so patch_, animation_ and bindings_ must stay
// declared in that order. What depends only on the settings and the patch is checked or loaded
// before the GLFW session starts, so bad input fails without opening a window.
Stage::Stage(const StageSettings& settings)
    : patch_(load_patch(settings.patch)),
      animation_(collect_animation(patch_.shader_op)),
      bindings_(bind_frame_rows(animation_)),
      size_{settings.width, settings.height},
      samples_(settings.samples) {
  if (!bindings_.missing_port.empty()) {
    throw std::runtime_error("the patch does not animate " + bindings_.missing_port);
  }
  if (settings.width < 1 || settings.height < 1) {
    throw std::runtime_error("the size must be at least 1x1");
  }
  // The quality line is looked for in the rewritten code, and only when a quality is given;
  // with_quality throws unless it finds exactly one.
  std::string source = rewrite_fragment_code(patch_.fragment_code);
  if (settings.quality) source = with_quality(source, *settings.quality);
  const LogoImage logo = stage_logo(settings.patch);

  glfw_ = std::make_unique<Glfw>();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  window_ = glfwCreateWindow(64, 64, "zelvorine stage", nullptr, nullptr);
  if (!window_) throw FatalError("glfwCreateWindow (a hidden 64x64 window) failed.");
  // GL calls act on the current context, so this precedes building the program and the targets.
  glfwMakeContextCurrent(window_);

  demo_ = build_program(source);
  // No program is passed in, so this has to follow build_program directly, as it does in
  // build_other.
  demo_locations_ = resolve_uniforms();
  set_startup_uniforms(demo_locations_, size_.requested_width, size_.requested_height, samples_);
  create_render_targets(logo, size_, demo_locations_);
  // The check looks at the bound framebuffer. No later method here binds one, so draws and
  // read-backs rely on the targets staying bound.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    throw FatalError("glCheckFramebufferStatus: the render targets at " +
                     std::to_string(size_.requested_width) + "x" +
                     std::to_string(size_.requested_height) + " are incomplete.");
  }
  // The hidden window is smaller than the targets: the player's viewport is its window's size.
  glViewport(0, 0, size_.requested_width, size_.requested_height);
  // Rows are read back without padding, as the buffers of width * height * 4 values expect.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  check_gl("stage set-up (glViewport, glPixelStorei)");
}

std::string Stage::renderer() const {
  // glGetString gives null on an error, and a std::string must not be built from null.
  const GLubyte* name = glGetString(GL_RENDERER);
  return name ? reinterpret_cast<const char*>(name) : "";
}

// Reseeks a copy, leaving animation_ as loaded, so moments can be asked for in any order and none
// inherits state from the one before. The demo is made current before the upload because uniforms
// go to the current program.
void Stage::set_moment(double t) {
  Animation fresh = animation_;
  reseek_animation(fresh, t);
  frame_values(bindings_, fresh, t, values_);
  use_demo();
  set_frame_uniforms(demo_locations_, values_);
  check_gl("setting the uniforms at " + std::to_string(t) + " s");
}

// The rectangle spans -1 to 1 on both axes. glFinish waits for the GPU, so a clock around this
// call includes the rendering and not just the queuing of it.
void Stage::draw() {
  glRecti(-1, -1, 1, 1);
  glFinish();
  check_gl("glRecti (the full-screen draw)");
}

// The returned id is not stored in the Stage. The frame uniforms are left to the caller, who can
// take them from values(); call use_demo or set_moment before drawing the demo again.
unsigned Stage::build_other(const std::string& source, UniformLocations& locations) {
  const unsigned program = build_program(source);
  locations = resolve_uniforms();
  set_startup_uniforms(locations, size_.requested_width, size_.requested_height, samples_);
  check_gl("set-up of a second program");
  return program;
}

void Stage::use_demo() {
  glUseProgram(demo_);
}

std::vector<float> Stage::read_target(Texture which) const {
  // Widened before multiplying so that the product is not computed in int. At 1280x720 this is
  // 921600 pixels, hence 3686400 floats.
  const std::size_t pixels = static_cast<std::size_t>(size_.requested_width) *
                             static_cast<std::size_t>(size_.requested_height);
  std::vector<float> rgba(pixels * 4);
  glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(which - PASS_3D));
  glReadPixels(0, 0, size_.requested_width, size_.requested_height, GL_RGBA, GL_FLOAT, rgba.data());
  // Puts the read buffer back on the shown image, whichever target was read.
  glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(PASS_IMAGE - PASS_3D));
  check_gl("glReadPixels (render target " + std::to_string(which) + ", GL_FLOAT)");
  return rgba;
}

std::vector<std::uint8_t> Stage::read_shown() const {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size_.requested_width) *
                                 static_cast<std::size_t>(size_.requested_height) * 4);
  glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(PASS_IMAGE - PASS_3D));
  glReadPixels(0, 0, size_.requested_width, size_.requested_height, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.data());
  check_gl("glReadPixels (the shown target, GL_UNSIGNED_BYTE)");
  return rgba;
}

double curves_end(const Animation& animation) {
  double end = 0.0;
  for (const AnimatedPort& port : animation.animated_ports) {
    // Takes the last key as the latest, so keys must be in time order. Ports without keys are
    // skipped, and with no keys at all the result is 0.
    if (!port.keys.empty()) end = std::max(end, port.keys.back().t);
  }
  return end;
}

int run_stage_tool(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const ShaderBuildError& error) {
    std::fprintf(stderr, "%s: %s\n%s\n", name, error.what(), error.log.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name, error.what());
    return 1;
  }
}

void write_ppm(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  std::vector<char> row(static_cast<std::size_t>(width) * 3);
  // Rows go out from the highest index down, which turns the bottom-first image upright. At
  // 1280x720 the first row written is 719, starting at byte 719 * 1280 * 4 = 3681280.
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c)
        row[static_cast<std::size_t>(x) * 3 + c] = static_cast<char>(in[x * 4 + c]);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  // A stream that failed to open stays failed, so this late check also reports a bad path.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace zelvorine
