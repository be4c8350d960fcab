// The export's pipeline against its two halves, and against the ffmpeg CLI doing the same
// encoding.
//
//   build-tests/bench/bench_export [frames=180] [width=1280] [height=720]
//
// In one run, with a trivial shader drawn into the program's RGBA32F targets:
// - export: draw, read back through the ring of pixel buffers, hand over to the encoder's
//   thread, then finish the file, as the program does with --video;
// - render only: the same draws and read-backs, the frames kept in memory, no encoding;
// - encode only: the same frames, from memory, through the export and its finish;
// and prints export / max(render only, encode only), the pipeline's goal being <= 1.15 (the
// serial path costs about (render + encode) / max). The audio track is written before any of
// it and left out of the three times. Then the cost of swscale's accurate rounding and full
// chroma interpolation per frame, and the ffmpeg CLI encoding the same frames from a raw RGBA
// file with the same settings (-vf vflip, libx264 crf 18 yuv420p, libopus).
// Needs an X display for the GL context: uses $DISPLAY, or starts a private Xvfb.
#include <epoxy/gl.h>
// epoxy before GLFW, which would otherwise pull in the system GL header
#include <GLFW/glfw3.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_args.hpp"
#include "media/video_export.hpp"
#include "private_xvfb.hpp"
#include "render/readback.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zelvorine::OutputSize;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A private Xvfb when there is no display; returns its pid (or -1).
pid_t ensure_display() {
  return std::getenv("DISPLAY") ? -1 : zelvorine::testing_support::start_private_xvfb();
}

GLuint trivial_program(const OutputSize& size) {
  const std::string text =
      "#version 450 compatibility\n"
      "uniform float iTime;\n"
      "layout(location = 0) out vec4 outColor0;\n"
      "layout(location = 1) out vec4 outColor1;\n"
      "void main() {\n"
      "  vec2 uv = gl_FragCoord.xy / vec2(" +
      std::to_string(size.requested_width) + ".0, " + std::to_string(size.requested_height) +
      ".0);\n"
      "  outColor0 = vec4(0.0);\n"
      "  outColor1 = vec4(uv, 0.5 + 0.5 * sin(iTime * 3.0 + uv.x * 6.0), 1.0);\n"
      "}\n";
  const char* source = text.c_str();
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    std::fprintf(stderr, "trivial shader did not link\n");
    std::exit(1);
  }
  glUseProgram(program);
  return program;
}

// The program's targets: two RGBA32F textures, the second one read back.
void make_targets(const OutputSize& size) {
  GLuint textures[2], framebuffer;
  glGenTextures(2, textures);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size.requested_width, size.requested_height, 0,
                 GL_RGBA, GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, textures[i], 0);
  }
  const GLenum draw_buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  glDrawBuffers(2, draw_buffers);
  glReadBuffer(GL_COLOR_ATTACHMENT1);
  glViewport(0, 0, size.requested_width, size.requested_height);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Draws `frames` frames at tv = k/60 and reads each back through the export's ring; `take` gets
// every frame's buffer to fill, oldest first, and is told when it is filled.
template <typename Buffer, typename Filled>
void render_frames(const OutputSize& size, GLint time_location, int frames, Buffer buffer,
                   Filled filled) {
  zelvorine::ReadBackRing ring(size, 2);
  double tv = 0.0;
  for (int k = 0; k < frames; ++k, tv += 0.016666666666666666) {
    glUniform1f(time_location, static_cast<float>(tv));
    glRecti(-1, -1, 1, 1);
    ring.start();
    if (ring.full()) {
      ring.take_oldest(buffer());
      filled();
    }
  }
  while (ring.pending() > 0) {
    ring.take_oldest(buffer());
    filled();
  }
}

// Milliseconds a frame for RGBA to yuv420p with the given swscale flags, over `frames`.
double conversion_ms(const std::vector<std::vector<std::uint8_t>>& frames, const OutputSize& size,
                     int flags) {
  const int w = size.requested_width, h = size.requested_height;
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, flags, nullptr,
                                   nullptr, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  AVFrame* out = av_frame_alloc();
  out->format = AV_PIX_FMT_YUV420P;
  out->width = w;
  out->height = h;
  av_frame_get_buffer(out, 0);
  const auto start = Clock::now();
  for (const auto& frame : frames) {
    const std::uint8_t* planes[1] = {frame.data() + static_cast<std::size_t>(h - 1) * w * 4};
    const int strides[1] = {-w * 4};
    sws_scale(sws, planes, strides, 0, h, out->data, out->linesize);
  }
  const double ms = 1000 * seconds_since(start) / static_cast<double>(frames.size());
  av_frame_free(&out);
  sws_freeContext(sws);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const bench_args::Usage usage{
      "bench_export", "[frames=180] [width=1280] [height=720]",
      "The export's pipeline against its two halves and against the ffmpeg CLI, on $DISPLAY or\n"
      "a private Xvfb. frames: 1 to 100000 frames of 1/60 s; width, height: 1 to 16384 pixels.\n"};
  bench_args::answer_help(usage, argc, argv);
  bench_args::check_count(usage, argc, argv, 3);
  const int frames =
      argc > 1 ? static_cast<int>(bench_args::whole_number(usage, "frames", argv[1], 1, 100000))
               : 180;
  const auto side = [&](int index, const char* what, int fallback) {
    return argc > index
               ? static_cast<int>(bench_args::whole_number(usage, what, argv[index], 1, 16384))
               : fallback;
  };
  const OutputSize size{side(2, "width", 1280), side(3, "height", 720)};
  const std::size_t frame_bytes =
      static_cast<std::size_t>(size.requested_width) * size.requested_height * 4;
  const fs::path dir =
      fs::temp_directory_path() / ("zelvorine-bench-export-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path music = dir / "music.ogg";
  const fs::path raw = dir / "frames.rgba";
  const double music_seconds = frames / 60.0;
  if (run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
          std::to_string(music_seconds) + " -ac 2 -c:a libvorbis " +
          bench_args::shell_quote(music.string())) != 0) {
    std::fprintf(stderr, "could not make the fixture music\n");
    return 1;
  }

  const pid_t xvfb = ensure_display();
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
  if (!window) return 1;
  glfwMakeContextCurrent(window);
  const GLuint program = trivial_program(size);
  const GLint time_location = glGetUniformLocation(program, "iTime");
  make_targets(size);

  // Export: the pipeline as the program runs it, from the first frame to the closed file.
  double open_s = 0, export_s = 0;
  {
    const auto open_start = Clock::now();
    zelvorine::VideoExport video((dir / "export.mp4").string(), size, music);
    open_s = seconds_since(open_start);
    const auto start = Clock::now();
    render_frames(
        size, time_location, frames, [&] { return video.frame_buffer(); },
        [&] { video.submit_frame(); });
    video.finish();
    export_s = seconds_since(start);
  }

  // Render only: the same frames, kept in memory.
  std::vector<std::vector<std::uint8_t>> kept(frames, std::vector<std::uint8_t>(frame_bytes));
  std::size_t next = 0;
  auto start = Clock::now();
  render_frames(
      size, time_location, frames, [&] { return kept[next].data(); }, [&] { ++next; });
  const double render_s = seconds_since(start);

  // Encode only: those frames through the export.
  double encode_s = 0;
  {
    zelvorine::VideoExport video((dir / "encode.mp4").string(), size, music);
    start = Clock::now();
    for (const auto& frame : kept) video.write_frame(frame.data());
    video.finish();
    encode_s = seconds_since(start);
  }
  glfwDestroyWindow(window);
  glfwTerminate();
  if (xvfb > 0) zelvorine::testing_support::stop_private_xvfb(xvfb);

  // Each twice, alternating, the better of the two kept: the first pass warms the caches.
  const int accurate = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  double plain_ms = 1e9, accurate_ms = 1e9;
  for (int pass = 0; pass < 2; ++pass) {
    plain_ms = std::min(plain_ms, conversion_ms(kept, size, SWS_BICUBIC));
    accurate_ms = std::min(accurate_ms, conversion_ms(kept, size, accurate));
  }

  // The ffmpeg CLI, on the same frames.
  {
    std::ofstream raw_file(raw, std::ios::binary);
    for (const auto& frame : kept) {
      raw_file.write(reinterpret_cast<const char*>(frame.data()),
                     static_cast<std::streamsize>(frame.size()));
    }
  }
  kept.clear();
  kept.shrink_to_fit();
  const std::string dims =
      std::to_string(size.requested_width) + "x" + std::to_string(size.requested_height);
  start = Clock::now();
  const int status =
      run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s " + dims + " -r 60 -i " +
          bench_args::shell_quote(raw.string()) + " -i " + bench_args::shell_quote(music.string()) +
          " -vf vflip -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a libopus " +
          bench_args::shell_quote((dir / "theirs.mp4").string()));
  const double theirs_s = seconds_since(start);
  fs::remove_all(dir);
  if (status != 0) {
    std::fprintf(stderr, "the ffmpeg CLI failed\n");
    return 1;
  }

  const double slower = std::max(render_s, encode_s);
  std::printf("frames: %d at %s\n", frames, dims.c_str());
  std::printf("open (whole audio track): %.3f s\n", open_s);
  std::printf("export:      %.3f s (%.1f fps)\n", export_s, frames / export_s);
  std::printf("render only: %.3f s (%.1f fps): draw and read-back\n", render_s, frames / render_s);
  std::printf("encode only: %.3f s (%.1f fps): frames from memory\n", encode_s, frames / encode_s);
  std::printf("export / max(render, encode): %.2f (goal <= 1.15; serial would be %.2f)\n",
              export_s / slower, (render_s + encode_s) / slower);
  std::printf("RGBA to yuv420p: %.2f ms a frame plain, %.2f ms accurate rounding and full chroma\n",
              plain_ms, accurate_ms);
  std::printf(
      "ffmpeg CLI: %.3f s (%.1f fps), audio included; ours (open + export) / ffmpeg: %.2f\n",
      theirs_s, frames / theirs_s, (open_s + export_s) / theirs_s);
  return 0;
}
