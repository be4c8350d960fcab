// main.cpp: the entry point and the start-up sequence.
//
// Owns every long-lived object of a run (music player, GLFW session, window, video file, animation
// tables) and hands them to the modules in a fixed order; the frame loop is the last step.
// Main thread. The one try of the program is here: FatalError, UsageError and ShaderBuildError
// become the message and the exit status, Interrupted (a signal during start-up) the status.
#include <epoxy/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "app/data_dir.hpp"
#include "app/options.hpp"
#include "app/standard_output.hpp"
#include "base/address_space.hpp"
#include "base/errors.hpp"
#include "base/signals.hpp"
#include "display/private_display.hpp"
#include "display/window.hpp"
#include "media/export_target.hpp"
#include "media/music_player.hpp"
#include "media/output_file.hpp"
#include "media/video_export.hpp"
#include "patch/animation.hpp"
#include "patch/patch.hpp"
#include "render/frame_loop.hpp"
#include "render/gl_limits.hpp"
#include "render/logo.hpp"
#include "render/program.hpp"
#include "render/program_variants.hpp"
#include "render/targets.hpp"
#include "render/uniforms.hpp"

namespace zelvorine {
namespace {

int run(int argc, char** argv) {
  // Until the frame loop, Ctrl+C or SIGTERM ends the program at once (removing an unfinished
  // video file), whichever step it is waiting in.
  install_start_up_signal_handlers();
  // Under `ulimit -v`, the libraries' threads reserve less, before the first of them starts.
  const auto address_space = address_space_limit();
  fit_to_address_space(address_space);
  const auto data_dir = find_data_dir();

  // 1. The music, before anything else: on every invocation, --help included.
  MusicPlayer playback(data_dir / kMusicFile);

  // 2. The command line.
  const CommandLine command_line = parse_command_line(std::vector<std::string>(argv, argv + argc));
  if (command_line.help) {
    write_output(std::cout, help_text(), "the help");
    return 0;
  }
  if (command_line.version) {
    write_output(std::cout, version_text() + "\n", "the version");
    return 0;
  }
  const Options& options = command_line.options;
  check_options(options, playback.duration());
  if (!options.list_monitors) check_address_space(address_space);
  // An export never replaces what the run is made from, whatever name leads to it.
  if (options.video) {
    std::error_code no_program;
    refuse_input_as_target(*options.video,
                           {{"the music", data_dir / kMusicFile},
                            {"the patch", data_dir / kPatchFile},
                            {"the logo", data_dir / kLogoFile},
                            {"the program", std::filesystem::read_symlink("/proc/self/exe", no_program)}});
  }
  // An export's file name and size, before anything starts: a container that cannot hold the
  // streams or writes files of its own, or an odd size, would fail only after the window and the
  // audio. (A listing ends before the video file would be opened, and never needs them.)
  if (options.video && !options.list_monitors) {
    check_video_target(*options.video);
    check_export_size(parse_resolution(options.resolution));
  }
  // The display. Live playback and the listing are for the user's own screen; a run that shows
  // nothing to anyone (an export, the shader) runs on a private virtual display where the
  // session has none, which lives until the end of the run.
  const RunKind kind = run_kind(options);
  std::optional<PrivateDisplay> private_display;
  switch (choose_display(kind, display_environment())) {
    case DisplayChoice::SESSION:
      break;
    case DisplayChoice::REFUSE:
      throw FatalError(no_display_message(kind));
    case DisplayChoice::PRIVATE: {
      const char* search_path = std::getenv("PATH");
      const auto xvfb = find_on_path("Xvfb", search_path ? search_path : "/usr/bin:/bin");
      if (!xvfb) throw FatalError(missing_xvfb_message(kind));
      private_display.emplace(*xvfb, private_screen_size(parse_resolution(options.resolution)));
      break;
    }
  }
  // The logo is needed at step 12; rasterising it is slow enough to be worth overlapping with the
  // window's creation and the shader's compilation. Its errors surface at step 12.
  std::optional<LogoJob> logo;
  std::optional<IconJob> icons;  // the window's, from the same drawing
  if (!options.list_monitors && !options.print_shader) {
    logo.emplace(data_dir / kLogoFile);
    icons.emplace(data_dir / kLogoFile, kWindowIconSides);
  }

  // 3. The windowing library.
  Glfw glfw;

  // 4. The output size.
  const OutputSize size = parse_resolution(options.resolution);

  // 5. The monitors, and the requested one.
  const Monitors monitors = collect_monitors();
  if (options.monitor < 0 || static_cast<std::size_t>(options.monitor) >= monitors.info.size()) {
    throw FatalError("Could not find monitor index: `" + std::to_string(options.monitor) + "`.");
  }

  // 6. The listing, and the mode search over all monitors.
  if (options.list_monitors) {
    write_output(std::cout, monitor_listing(monitors.info), "the monitor listing");
  }
  const auto matched_mode = find_requested_mode(
      monitors.info, options.monitor, size.requested_width, size.requested_height, options.rate);

  // 7. A listing ends here.
  if (options.list_monitors) return 0;

  // 8. The window; without a matching mode the current one supplies the hints.
  const auto monitor_index = static_cast<std::size_t>(options.monitor);
  const VideoMode requested_mode = matched_mode.value_or(monitors.info[monitor_index].current);
  KeyTarget keys{[&playback] { playback.toggle(); }, {}};
  GLFWwindow* window =
      open_window(monitors.handles[monitor_index], requested_mode, size, &keys,
                  options.windowed ? WindowKind::WINDOWED : WindowKind::FULL_SCREEN,
                  monitors.info[monitor_index].current);
  // The icons, if they are drawn already; a slow drawing must not hold up the start (they are
  // set at step 12 then, once the logo from the same drawing has been waited for anyway).
  if (icons && icons->ready()) {
    set_window_icon(window, icons->take());  // none is no error
    icons.reset();
  }
  check_output_size(size, query_gl_size_limits());

  // 9. The video file (written under a temporary name until it is finished) and its whole audio
  // track. --print-shader below discards it, and so does any failure: the target is untouched.
  std::optional<VideoExport> video;
  const ExportRange range = export_range(playback.duration(), options.from, options.to);
  if (options.video) {
    video.emplace(*options.video, size, data_dir / kMusicFile,
                  audio_span(range, options.to, kExportSampleRate));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }

  // 10. The patch and the shader source.
  const Patch patch = load_patch(data_dir / kPatchFile);
  const std::string shader_source = rewrite_fragment_code(patch.fragment_code);
  throw_if_stopped();
  if (options.print_shader) {
    write_output(std::cout, shader_source + "\n", "the shader");
    return 0;
  }

  // 11. The program and its uniforms.
  const unsigned program = build_program(shader_source);
  UniformLocations locations = resolve_uniforms();
  const int samples = parse_samples(options.samples);
  set_startup_uniforms(locations, size.requested_width, size.requested_height, samples);

  // 12. The logo, the render targets and the framebuffer.
  const unsigned framebuffer = create_render_targets(logo->take(), size, locations);
  if (icons) set_window_icon(window, icons->take());

  // 13. The animated ports.
  Animation animation = collect_animation(patch.shader_op);

  // An export draws each frame with a program specialised to its int uniforms, built when the
  // frame's combination first comes; live playback keeps the one program (a build there would
  // stall the picture).
  std::optional<ProgramVariants> variants;
  if (video) {
    variants.emplace(shader_source, program, locations, size.requested_width,
                     size.requested_height, samples, address_space);
  }

  // 14. The music, unless exporting; from --from when given.
  if (!video) {
    if (options.from) playback.seek(*options.from);
    playback.play();
  }

  // 15. The frame loop, then shutdown.
  FrameLoopInputs inputs;
  inputs.window = window;
  inputs.size = size;
  inputs.framebuffer = framebuffer;
  inputs.locations = &locations;
  inputs.animation = &animation;
  inputs.playback = &playback;
  inputs.video = video ? &*video : nullptr;
  inputs.variants = variants ? &*variants : nullptr;
  ExportProgress progress;
  inputs.progress = &progress;
  inputs.range = range;
  inputs.keys = &keys;
  inputs.live = LiveOptions{options.from,
                            options.to,
                            options.cycle,
                            options.watch ? data_dir / kPatchFile : std::filesystem::path(),
                            samples,
                            options.adapt,
                            current_refresh_rate(monitors.handles[monitor_index])};
  // A signal during start-up ends the run here at the latest. From here the first signal asks the
  // loop to stop, and a second ends the program at once once the window is gone.
  throw_if_stopped();
  install_signal_handlers();
  run_frame_loop(inputs);

  glfw.terminate();
  if (video) {
    video->finish();
    print_export_summary(progress, *options.video);
    // An export ended by a signal says so to its caller (130 or 143); the file is complete
    // all the same. Escape and a live run end with 0.
    if (stop_signal() != 0) return 128 + stop_signal();
  }
  return 0;
}

}  // namespace
}  // namespace zelvorine

int main(int argc, char** argv) {
  using namespace zelvorine;
  try {
    return run(argc, argv);
  } catch (const Interrupted& stop) {
    // Everything has been unwound (the screen's mode restored, an unfinished video removed); a
    // worker thread may still be busy, so the process ends without exit-time destructors.
    std::cout << std::flush;
    std::fflush(nullptr);
    _exit(128 + stop.signal_number);
  } catch (const UsageError& error) {
    std::cerr << usage_line() << "\n"
              << "zelvorine: " << error.what() << "\n"
              << "Try 'zelvorine --help' for more information.\n";
    return 2;
  } catch (const ShaderBuildError& error) {
    std::cout << error.what() << "\n" << error.log << "\n" << std::flush;
    return 1;
  } catch (const FatalError& error) {
    std::cout << std::flush;
    std::cerr << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cout << std::flush;
    std::cerr << "zelvorine: " << error.what() << "\n";
    return 1;
  }
}
