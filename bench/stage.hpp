// stage.hpp: the demo's shader drawn off screen exactly as the player draws it, for the shader
// benchmark and the picture checks.
//
// Owns a GLFW session with a hidden window whose context is current on the calling thread, the
// player's own render targets and logo texture (create_render_targets) at the chosen size, and the
// patch's program (build_program), optionally with its march budget switched. Lives as long as the
// Stage object; one thread, the one that made it. Failures throw FatalError or ShaderBuildError
// naming the call or the shader, std::runtime_error for bad settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/window.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"
#include "render/program.hpp"
#include "render/targets.hpp"
#include "render/uniforms.hpp"

struct GLFWwindow;

namespace zelvorine {

struct StageSettings {
  std::filesystem::path patch;  // the patch document; its logo is the plomvareth.svg beside it
  int width = 1280;             // pixels
  int height = 720;             // pixels
  int samples = 1;              // iSamples
  std::optional<int> quality;   // the march budget (`#define QUALITY`); unset: as shipped
};

class Stage {
 public:
  explicit Stage(const StageSettings& settings);
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // What drew the pictures: GL_RENDERER.
  std::string renderer() const;

  // The demo's uniforms set for the moment t (curves evaluated afresh at t) into the demo's
  // program, which is made current.
  void set_moment(double t);

  // One full-screen draw with the current program, finished (glFinish).
  void draw();

  // A second program drawn into the same targets (a reference shader): built, its start-up
  // uniforms set; current afterwards. Its locations are returned through `locations`.
  unsigned build_other(const std::string& source, UniformLocations& locations);

  void use_demo();

  // The last frame's render target `which` (PASS_3D or PASS_IMAGE) as RGBA floats, bottom row
  // first; and the shown image as 8-bit RGBA, bottom row first, as the export reads it back.
  std::vector<float> read_target(Texture which) const;
  std::vector<std::uint8_t> read_shown() const;

  // The per-frame uniform values of the last set_moment, for a second program.
  const std::vector<UniformValue>& values() const { return values_; }
  const Patch& patch() const { return patch_; }
  const Animation& animation() const { return animation_; }
  int width() const { return size_.requested_width; }
  int height() const { return size_.requested_height; }

 private:
  Patch patch_;
  Animation animation_;
  FrameBindings bindings_;
  OutputSize size_;
  int samples_ = 1;
  std::unique_ptr<Glfw> glfw_;
  GLFWwindow* window_ = nullptr;
  unsigned demo_ = 0;
  UniformLocations demo_locations_{};
  std::vector<UniformValue> values_;
};

// The last key time of any animated port: where the demo's curves end.
double curves_end(const Animation& animation);

// The main of a tool built on the stage: runs `run` and turns what it throws into status 1 and a
// line "NAME: what" on the error stream (with the driver's log for a shader that does not build).
int run_stage_tool(const char* name, int (*run)(int, char**), int argc, char** argv);

// Writes 8-bit RGBA pixels (bottom row first) as a binary PPM (RGB, top row first).
void write_ppm(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba_bottom_row_first);

}  // namespace zelvorine
