// program_variants.hpp: an export's programs specialised to each frame's int uniforms.
//
// A software driver runs every branch of a shader, taken or not; a program whose int uniforms are
// constants (render/specialise.hpp) leaves out what the frame does not use. ProgramVariants holds
// the generic program built at start-up and a bounded cache of specialised ones, keyed by the
// frame's values of the specialised rows: a new combination is compiled when its first frame
// comes (the least recently used variant making room when the cache is full), and reused after.
// A variant that fails to compile or link is no error: its combination draws with the generic
// program, as does every frame of a source with no plain int declaration, and a combination met
// while an address-space limit (ulimit -v) leaves too little room for one more program
// (kVariantRoomBytes): under a limit the software driver crashes rather than report a failed
// allocation.
//
// Usage: once per frame, after frame_values, `set_frame_uniforms(variants.select(values), values)`.
// select makes the frame's program current; every program has its own uniform locations and
// gets every per-frame row set (a constant's location is -1, and setting it does nothing).
//
// Owns the variants' programs (deleted on eviction, the rest go with the context), not the
// generic one. Main thread, context current. Throws only what the GL checks throw after a
// variant was built and made current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/program.hpp"
#include "render/specialise.hpp"

namespace zelvorine {

// What the variants cost so far.
struct VariantCounts {
  long compiled = 0;         // variants built (a combination evicted and met again counts again)
  long failed = 0;           // combinations whose variant did not build
  long no_room = 0;          // combinations left to the generic program for want of address space
  double compile_seconds = 0.0;  // wall time spent building variants, failed ones included
};

class ProgramVariants {
 public:
  // The generic program (current, its start-up uniforms and samplers set) and its source, the
  // output size and sample count every variant's start-up uniforms get, and the process's
  // address-space limit (address_space_limit(); nothing when there is none).
  ProgramVariants(std::string source, unsigned generic, const UniformLocations& generic_locations,
                  int width, int height, int samples,
                  std::optional<std::uint64_t> address_limit = std::nullopt,
                  std::size_t capacity = kDefaultCapacity);
  ProgramVariants(const ProgramVariants&) = delete;
  ProgramVariants& operator=(const ProgramVariants&) = delete;

  // The program for a frame with these per-frame values, made current; its locations.
  const UniformLocations& select(const std::vector<UniformValue>& frame);

  const VariantCounts& counts() const { return counts_; }

  // Variants kept at most, the least recently used giving way. A demo moves through its
  // combinations in order (the shipped one meets 22, none again after seven others), and on a
  // software renderer each program holds about 18 MiB of machine code.
  static constexpr std::size_t kDefaultCapacity = 8;

 private:
  struct Variant {
    SpecialisationKey key;         // the specialised rows' values
    unsigned program = 0;          // 0: the variant did not build; the generic program draws
    UniformLocations locations{};  // the variant's own
    std::uint64_t last_used = 0;   // select's count at the last use
  };

  Variant build(const SpecialisationKey& key);
  void make_current(unsigned program);

  std::string source_;
  IntDeclarations found_;
  unsigned generic_;
  UniformLocations generic_locations_;
  int width_;
  int height_;
  int samples_;
  std::optional<std::uint64_t> address_limit_;
  std::size_t capacity_;
  std::vector<Variant> variants_;
  std::uint64_t uses_ = 0;
  VariantCounts counts_;
};

}  // namespace zelvorine
