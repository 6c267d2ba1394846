#pragma once
// The window, the frame loop and the user interface, as start-up drives them.
#include <functional>

struct GLFWwindow;

// Chooses the interface language, opens the main window with its GL context,
// ImGui and fonts at the display scale. Returns null when GLFW or the window
// cannot be created.
GLFWwindow* CreateMainWindow();

// Runs frames until the window is to close. `per_frame` runs once per loop
// pass before the frame is drawn (the memory monitor's tick). An exception
// from a pass is logged and the loop goes on with the next. In smoke mode
// the window closes after the first rendered frame.
void RunFrameLoop(GLFWwindow* window, bool smoke_exit, const std::function<void()>& per_frame);

// Asks the frame loop to end after the current pass, as the close button does.
void CloseMainWindow(GLFWwindow* window);

// Shuts down the ImGui back-ends and contexts, destroys the window and
// terminates GLFW. Safe to call with null.
void DestroyMainWindow(GLFWwindow* window);

// Waits for work the pages still run on threads of their own (AutoSolve), so
// that the plug-ins it calls can be unloaded afterwards. Safe at any time.
void JoinPageWorkers();

// One frame of the interface drawn into the back buffer, not yet swapped:
// the frame loop's drawing step, also used to take screenshots.
void RenderFrame(GLFWwindow* window);

// Writes "GLFW Error %d: %s\n" to the standard error stream.
void GlfwErrorCallback(int error, const char* description);

// Content-scale callback: requests the new scale unless a manual font scale
// is configured.
void OnWindowContentScale(GLFWwindow* window, float xscale, float yscale);
