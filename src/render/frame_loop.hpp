// frame_loop.hpp: the demo's one loop.
//
// Every frame: take the demo time, update the animation, draw the shader into both render
// targets, blit the picture to the window, hand it to the video export, swap and poll. Live, the
// draw is waited for in slices with the window's events taken in between (gpu_wait.hpp), and a
// close request seen set there ends the loop too. Runs on the main thread with the context
// current until the window is asked to close. Throws
// FatalError in the first frame for a port the uniform table needs but the patch lacks, and
// whatever the video export throws.
#pragma once

#include "base/output_size.hpp"
#include "media/progress.hpp"
#include "media/video_clock.hpp"
#include "patch/animation.hpp"
#include "render/live_path.hpp"
#include "render/program.hpp"

struct GLFWwindow;

namespace zelvorine {

class MusicPlayer;
class ProgramVariants;
class VideoExport;
struct KeyTarget;

// What the loop reads; all of it is owned by the start-up sequence.
struct FrameLoopInputs {
  GLFWwindow* window = nullptr;   // the window and its close request
  OutputSize size;                // the blit and read-back rectangle
  unsigned framebuffer = 0;       // the render targets' framebuffer
  UniformLocations* locations{};  // uniform_locations (a reloaded patch replaces them)
  Animation* animation{};         // the animated ports and their tables
  MusicPlayer* playback{};        // the live clock, and the duration when exporting
  VideoExport* video{};           // set when exporting
  ProgramVariants* variants{};    // an export's programs for each frame's int values; may be null
  ExportProgress* progress{};     // where the export stands; set when exporting
  ExportRange range;              // the part of the whole export to write (--from, --to)
  KeyTarget* keys{};              // the window's key target, for the live keys
  LiveOptions live;               // the live options; unused when exporting
};

// Runs frames until the close request is set at the test before a frame. Returns the number of
// frames drawn.
long run_frame_loop(const FrameLoopInputs& inputs);

// The export's closing line on the error stream (clearing the progress line on a terminal);
// printed once the file is finished.
void print_export_summary(const ExportProgress& progress, const std::string& path);

}  // namespace zelvorine
