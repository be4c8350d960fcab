// targets.hpp: the logo texture, the two render targets and the framebuffer holding them.
//
// Everything is created once at start-up, bound to fixed units and never deleted (it goes with
// the context). Main thread, context current. Throws FatalError naming the GL call that failed.
#pragma once

#include <cstddef>

#include "base/output_size.hpp"
#include "render/logo.hpp"
#include "render/program.hpp"

namespace zelvorine {

// The texture slots; a slot's number is its unit and the digit of its iChannel uniform.
enum Texture : std::size_t { PLOMVARETH_LOGO = 0, PASS_3D = 1, PASS_IMAGE = 2 };

inline constexpr std::size_t pass_count = 2;            // render targets
inline constexpr std::size_t static_texture_count = 1;  // the logo
inline constexpr std::size_t texture_count = pass_count + static_texture_count;

// Creates the logo texture from the rasterised logo, the two render targets and the framebuffer,
// sets iChannel0..2 and selects PASS_IMAGE as the read buffer. Returns the framebuffer's name.
unsigned create_render_targets(const LogoImage& logo, const OutputSize& size,
                               const UniformLocations& locations);

// Sets iChannel0..2 of the current program to their texture units (a program built after the
// targets: a reloaded patch's, an export's specialised ones).
void set_texture_units(const UniformLocations& locations);

}  // namespace zelvorine
