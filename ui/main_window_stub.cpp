// Headless stand-in until the real window lands: one "frame" per loop pass,
// closing at once in smoke mode and otherwise after the first pass.
#include "ui/main_window.h"

namespace {
char headless_window_tag;
}

GLFWwindow* CreateMainWindow() { return reinterpret_cast<GLFWwindow*>(&headless_window_tag); }

void RunFrameLoop(GLFWwindow*, bool, const std::function<void()>& per_frame) {
  if (per_frame) per_frame();
}

void DestroyMainWindow(GLFWwindow*) {}
