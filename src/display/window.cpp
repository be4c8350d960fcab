#include "display/window.hpp"

#include "app/errors.hpp"

namespace zelvorine {

Glfw::Glfw() { throw FatalError("not implemented yet: GLFW"); }
Glfw::~Glfw() = default;
void Glfw::terminate() {}
Monitors collect_monitors() { return {}; }
GLFWwindow* open_window(GLFWmonitor*, const VideoMode&, const OutputSize&, KeyTarget*) {
  return nullptr;
}

}  // namespace zelvorine
