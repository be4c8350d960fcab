// The export's cost against the ffmpeg CLI doing the same encoding.
//
//   build/bench/bench_export [frames=180] [width=1280] [height=720]
//
// Ours: draw a trivial shader into an RGBA32F target, read it back and encode it, frame after
// frame, plus the whole audio track and the finish, as the program does with --video. Theirs: the
// ffmpeg CLI encoding the very same frames from a raw RGBA file, with the same settings
// (-vf vflip, libx264 crf 18 yuv420p, libopus). Prints both wall-clock times and their ratio.
// Needs an X display for the GL context: uses $DISPLAY, or starts a private Xvfb.
#include <epoxy/gl.h>
// epoxy before GLFW, which would otherwise pull in the system GL header
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/video_export.hpp"
#include "private_xvfb.hpp"
#include "render/readback.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

GLuint trivial_program() {
  const char* source =
      "#version 450 compatibility\n"
      "uniform float iTime;\n"
      "layout(location = 0) out vec4 outColor0;\n"
      "layout(location = 1) out vec4 outColor1;\n"
      "void main() {\n"
      "  vec2 uv = gl_FragCoord.xy / vec2(1280.0, 720.0);\n"
      "  outColor0 = vec4(0.0);\n"
      "  outColor1 = vec4(uv, 0.5 + 0.5 * sin(iTime * 3.0 + uv.x * 6.0), 1.0);\n"
      "}\n";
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

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 180;
  const zelvorine::OutputSize size{argc > 2 ? std::atoi(argv[2]) : 1280,
                                   argc > 3 ? std::atoi(argv[3]) : 720};
  const fs::path dir =
      fs::temp_directory_path() / ("zelvorine-bench-export-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path music = dir / "music.ogg";
  const fs::path raw = dir / "frames.rgba";
  const double music_seconds = frames / 60.0;
  if (run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
          std::to_string(music_seconds) + " -ac 2 -c:a libvorbis " + music.string()) != 0) {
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
  const GLuint program = trivial_program();
  const GLint time_location = glGetUniformLocation(program, "iTime");

  // The program's targets: two RGBA32F textures, the second one read back.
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

  // Ours, from opening the file to closing it.
  std::ofstream raw_file(raw, std::ios::binary);
  std::vector<std::uint8_t> pixels;
  double open_s = 0, draw_s = 0, read_s = 0, encode_s = 0;
  {
    const auto open_start = Clock::now();
    zelvorine::VideoExport video((dir / "ours.mp4").string(), size, music);
    open_s = seconds_since(open_start);
    double tv = 0.0;
    for (int k = 0; k < frames; ++k, tv += 0.016666666666666666) {
      auto t = Clock::now();
      glUniform1f(time_location, static_cast<float>(tv));
      glRecti(-1, -1, 1, 1);
      glFinish();
      draw_s += seconds_since(t);
      t = Clock::now();
      zelvorine::read_back_frame(size, pixels);
      read_s += seconds_since(t);
      t = Clock::now();
      video.write_frame(pixels.data());
      encode_s += seconds_since(t);
      // Kept for the CLI run, outside the timed parts.
      raw_file.write(reinterpret_cast<const char*>(pixels.data()),
                     static_cast<std::streamsize>(pixels.size()));
    }
    const auto t = Clock::now();
    video.finish();
    encode_s += seconds_since(t);
    std::printf("ours: open (whole audio track) %.3f s\n", open_s);
  }
  const double ours_s = open_s + draw_s + read_s + encode_s;  // the raw file's writes left out
  raw_file.close();
  glfwDestroyWindow(window);
  glfwTerminate();
  if (xvfb > 0) {
    zelvorine::testing_support::stop_private_xvfb(xvfb);
  }

  // Theirs, on the same frames.
  const std::string dims =
      std::to_string(size.requested_width) + "x" + std::to_string(size.requested_height);
  const auto theirs_start = Clock::now();
  const int status = run("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgba -s " + dims +
                         " -r 60 -i " + raw.string() + " -i " + music.string() +
                         " -vf vflip -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a libopus " +
                         (dir / "theirs.mp4").string());
  const double theirs_s = seconds_since(theirs_start);
  fs::remove_all(dir);
  if (status != 0) {
    std::fprintf(stderr, "the ffmpeg CLI failed\n");
    return 1;
  }

  std::printf("frames: %d at %s\n", frames, dims.c_str());
  std::printf(
      "ours:   %.3f s (%.1f fps): draw %.2f ms, read-back %.2f ms, encode %.2f ms a frame\n",
      ours_s, frames / ours_s, 1000 * draw_s / frames, 1000 * read_s / frames,
      1000 * encode_s / frames);
  std::printf("ffmpeg: %.3f s (%.1f fps)\n", theirs_s, frames / theirs_s);
  std::printf("ratio ours/ffmpeg: %.2f (goal <= 1.10)\n", ours_s / theirs_s);
  return 0;
}
