// gl_window_test.hpp: a test fixture with a GL context of its own: a hidden 64x64 window on a
// private Xvfb with Mesa's software GL, current on the test's thread. SetUp skips the test when
// the server can't start; TearDown ends the window, GLFW and the server.
#pragma once

#include <epoxy/gl.h>
// epoxy before GLFW, which would otherwise pull in the system GL header
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "private_xvfb.hpp"

namespace zelvorine::testing_support {

class GlWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = start_private_xvfb();
    if (server_ < 0) GTEST_SKIP() << "Xvfb did not start";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "test", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
  }
  void TearDown() override {
    if (window_) glfwDestroyWindow(window_);
    glfwTerminate();
    if (server_ > 0) stop_private_xvfb(server_);
  }

 private:
  pid_t server_ = -1;
  GLFWwindow* window_ = nullptr;
};

}  // namespace zelvorine::testing_support
