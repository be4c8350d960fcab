// Fuzz target: the command line with the resolution and sample-count parsers.
//
// The input is an argument vector, arguments separated by NUL bytes. Parsing either yields
// options or throws UsageError; the resolution and sample texts are then read as start-up reads
// them, and must yield a value or a FatalError. The raw input is also read as a resolution text
// on its own, which is where very long texts come in. Run: see tests/fuzz/README.md.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "base/errors.hpp"
#include "render/output_limits.hpp"
#include "render/uniforms.hpp"

namespace {

using namespace zelvorine;

void read_resolution(const std::string& text) {
  try {
    const OutputSize size = parse_resolution(text);
    // A size that passes is one the program can ask the window system for.
    if (size.requested_width < 1 || size.requested_height < 1 ||
        size.requested_width > kMaxOutputSide || size.requested_height > kMaxOutputSide ||
        !matches_resolution_pattern(text)) {
      std::abort();
    }
  } catch (const FatalError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  read_resolution(input);

  std::vector<std::string> args = {"zelvorine"};
  std::size_t start = 0;
  for (std::size_t end; (end = input.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(input.substr(start, end - start));
  }
  args.push_back(input.substr(start));
  try {
    const CommandLine command_line = parse_command_line(args);
    read_resolution(command_line.options.resolution);
    try {
      parse_samples(command_line.options.samples);
    } catch (const FatalError&) {
    }
  } catch (const UsageError&) {
  }
  return 0;
}
