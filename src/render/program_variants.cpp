/*
 * Gives each frame a program compiled for its own int uniform values, or the generic one where
 * that is not possible. select turns the frame's values into a key, finds or builds the entry for
 * it, makes the program current and returns the matching locations. Failed builds are cached too,
 * with program 0, so a bad combination is not compiled again on every frame.
 */
#include "render/program_variants.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/address_space.hpp"
#include "base/errors.hpp"
#include "render/gl_check.hpp"
#include "render/targets.hpp"

namespace zelvorine {

// found_ is computed from the member source_, as the parameter has been moved from by then;
// source_ must stay declared before found_. A capacity of 0 becomes 1, so a full cache has an
// entry to evict.
ProgramVariants::ProgramVariants(std::string source, unsigned generic,
                                 const UniformLocations& generic_locations, int width, int height,
                                 int samples, std::optional<std::uint64_t> address_limit,
                                 std::size_t capacity)
    : source_(std::move(source)),
      found_(find_int_declarations(source_)),
      generic_(generic),
      generic_locations_(generic_locations),
      width_(width),
      height_(height),
      samples_(samples),
      address_limit_(address_limit),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

// The returned reference may point into variants_, so it holds only until the next call, which can
// erase or move entries.
const UniformLocations& ProgramVariants::select(const std::vector<UniformValue>& frame) {
  if (found_.rows.empty()) return generic_locations_;
  ++uses_;
  const SpecialisationKey key = specialisation_key(found_, frame, samples_);
  auto variant = std::find_if(variants_.begin(), variants_.end(),
                              [&](const Variant& v) { return v.key == key; });
  if (variant == variants_.end()) {
    // Eviction comes before the build, so the cache does not hold more than capacity_ programs
    // even while compiling.
    if (variants_.size() >= capacity_) {
      const auto oldest = std::min_element(
          variants_.begin(), variants_.end(),
          [](const Variant& a, const Variant& b) { return a.last_used < b.last_used; });
      if (oldest->program != 0) {
        make_current(generic_);  // a program is deleted only once it is no longer current
        delete_program(oldest->program);
      }
      variants_.erase(oldest);
    }
    variants_.push_back(build(key));
    // Taken afresh, since erase and push_back can invalidate the earlier iterator.
    variant = variants_.end() - 1;
  }
  variant->last_used = uses_;
  if (variant->program == 0) {
    make_current(generic_);
    return generic_locations_;
  }
  make_current(variant->program);
  return variant->locations;
}

ProgramVariants::Variant ProgramVariants::build(const SpecialisationKey& key) {
  Variant variant;
  variant.key = key;
  // Returning with program 0 stores the refusal under this key; it is tried again only after the
  // entry has been evicted.
  if (!address_space_room(address_limit_, address_space_used(), kVariantRoomBytes)) {
    ++counts_.no_room;
    return variant;
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    variant.program = build_program(specialise_source(source_, found_, key));
  } catch (const ShaderBuildError&) {
    ++counts_.failed;  // the generic program stays current and draws this combination
  } catch (const FatalError&) {
    ++counts_.failed;  // no shader or program object could be made: likewise
    // Empties GL's error flags, or a later check would report this failure that has already been
    // handled.
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  counts_.compile_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (variant.program == 0) return variant;
  ++counts_.compiled;
  // These calls act on the current program, which build_program has just made this variant's.
  variant.locations = resolve_uniforms();
  set_startup_uniforms(variant.locations, width_, height_, samples_);
  set_texture_units(variant.locations);
  check_gl("glUniform (a specialised program's start-up uniforms)");
  return variant;
}

// Every frame, whatever was current before: whoever else selects a program (a tool drawing the
// generic one in between) does not leave a frame to be drawn by another's.
void ProgramVariants::make_current(unsigned program) {
  glUseProgram(program);
  check_gl("glUseProgram");
}

}  // namespace zelvorine
