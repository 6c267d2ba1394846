#pragma once
// The window, the frame loop and the user interface, as start-up drives them.
#include <functional>

struct GLFWwindow;

// Opens the main window with its GL context, ImGui and fonts at the display
// scale. Returns null when GLFW or the window cannot be created.
GLFWwindow* CreateMainWindow();

// Runs frames until the window is to close. `per_frame` runs once per loop
// pass before the frame is drawn (the memory monitor's tick). In smoke mode
// the window closes after the first rendered frame.
void RunFrameLoop(GLFWwindow* window, bool smoke_exit, const std::function<void()>& per_frame);

// Shuts down the ImGui back-ends and contexts, destroys the window and
// terminates GLFW. Safe to call with null.
void DestroyMainWindow(GLFWwindow* window);
