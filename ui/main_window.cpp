/*
 * Opens a GLFW window with an OpenGL 3.3 core context and ImGui on top, draws frames into it and
 * takes it down in reverse order. CreateMainWindow comes first, RunFrameLoop then blocks until the
 * window is flagged to close, and DestroyMainWindow ends the session. A scale change reported for
 * the window is only parked in PendingUiScale, and the loop applies it on a later pass. A
 * file-level flag records whether the ImGui back-ends are up, so that teardown also works after a
 * start that failed half-way.
 */
#include "ui/main_window.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/draw_main_window.h"
#include "ui/frame_guard.h"
#include "ui/layer_cache.h"
#include "ui/pages/page_states.h"
#include "ui/imgui_compat.h"
#include "ui/theme.h"
#include "ui/ui_host.h"
#include "ui/ui_language.h"
#include "ui/ui_scale.h"

namespace {
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
constexpr int kMinWindowWidth = 1024;
constexpr int kMinWindowHeight = 640;
// Upper bound on the wait for input: with no events the loop still turns about 33 times a second.
constexpr double kEventWaitSeconds = 0.03;
constexpr auto kIconifiedSleep = std::chrono::milliseconds(100);

// Set once both back-ends are up. DestroyMainWindow tests it, since a back-end that was never
// initialised must not be shut down.
bool backends_initialised = false;
}  // namespace

void GlfwErrorCallback(int error, const char* description) {
    std::fprintf(stderr, "GLFW Error %d: %s\n", error, description ? description : "");
}

void OnWindowContentScale(GLFWwindow*, float xscale, float yscale) {
    if (const auto request = ContentScaleRequest(ConfiguredFontScale(), xscale, yscale)) PendingUiScale = *request;
}

GLFWwindow* CreateMainWindow() {
    UiLanguage = ChooseUiLanguageFromEnvironment();
    spdlog::info("UI language: {}", UiLanguage ? "zh" : "en");

    // Installed before glfwInit, which GLFW allows, so that a failing initialisation is reported
    // too.
    glfwSetErrorCallback(GlfwErrorCallback);
    if (!glfwInit()) return nullptr;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // Where screen coordinates are pixels, the window grows with the monitor's scale: at 1.5,
    // 1280x800 becomes 1920x1200.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);

    float monitor_x = 1.0f;
    float monitor_y = 1.0f;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &monitor_x, &monitor_y);
    // Goes into the log only; the applied scale comes from the window, which may sit on another
    // monitor.
    const float monitor_scale = ClampUiScale(monitor_x);

    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, "Vantor", nullptr, nullptr);
    if (!window) return nullptr;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwSetWindowSizeLimits(window, kMinWindowWidth, kMinWindowHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);

    // Header and linked library must agree on version and data layout.
    if (!IMGUI_CHECKVERSION()) {
        spdlog::error("CreateMainWindow: ImGui version mismatch, header={}, linked={}", IMGUI_VERSION,
                      ImGui::GetVersion());
        glfwDestroyWindow(window);
        return nullptr;
    }
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    imgui_compat::EnableDocking(io);
    // Null keeps ImGui from reading or writing its layout file.
    io.IniFilename = nullptr;

    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    SetLayerRenderer(&OpenGlLayerRenderer());
    backends_initialised = true;

    glfwSetWindowContentScaleCallback(window, OnWindowContentScale);

    float window_x = 1.0f;
    float window_y = 1.0f;
    glfwGetWindowContentScale(window, &window_x, &window_y);
    const float window_scale = ClampUiScale(window_x);
    const float font_scale = ConfiguredFontScale();
    // A configured font scale above zero overrides the display; zero or less means automatic.
    const bool manual = font_scale > 0.0f;
    const float applied = manual ? ClampUiScale(font_scale) : window_scale;
    ApplyUiScale(applied);
    spdlog::info("Display scale: monitor={:.2f}, window={:.2f}, applied={:.2f}{}", monitor_scale, window_scale, applied,
                 manual ? " (manual)" : " (auto)");
    return window;
}

void RenderFrame(GLFWwindow* window) {
    // The back-ends go first: they supply the display size, time and input that ImGui::NewFrame
    // reads.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    DrawMainWindow();
    ImGui::Render();
    int width = 0;
    int height = 0;
    // glViewport needs pixels, and on dense displays the framebuffer is larger than the window's
    // size in screen coordinates.
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kClearColor.x, kClearColor.y, kClearColor.z, kClearColor.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void RunFrameLoop(GLFWwindow* window, bool smoke_exit, const std::function<void()>& per_frame) {
    if (!window) return;
    bool smoke_done = false;
    while (!glfwWindowShouldClose(window)) {
        glfwWaitEventsTimeout(kEventWaitSeconds);
        // Stays false when the pass throws or the window is minimised, so smoke mode waits for a
        // frame that was really swapped.
        bool rendered = false;
        RunFrameGuarded([&] {
            // Ahead of the minimised test, so the tick goes on while nothing is drawn.
            if (per_frame) per_frame();
            if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
                // No buffer swap paces the loop while minimised; the sleep holds it to ten passes
                // a second at most.
                std::this_thread::sleep_for(kIconifiedSleep);
                return;
            }
            // Fonts and style change only here, between frames.
            if (const auto scale = TakePendingUiScale()) ApplyUiScale(*scale);
            RenderFrame(window);
            glfwSwapBuffers(window);
            rendered = true;
        });
        if (rendered && smoke_exit && !smoke_done) {
            spdlog::info("GUI smoke frame rendered; shutting down cleanly");
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            smoke_done = true;
        }
    }
}

void CloseMainWindow(GLFWwindow* window) {
    if (window) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void JoinPageWorkers() {
    if (PageState.calibration) JoinAutoSolve(PageState.calibration->autosolve);
}

void DestroyMainWindow(GLFWwindow* window) {
    // The calibration page holds a texture and may run AutoSolve on the solver.
    PageState.calibration.reset();
    if (backends_initialised) {
        // Layers still kept by the pages go with the context.
        SetLayerRenderer(nullptr);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        backends_initialised = false;
    }
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
    UiScale = 0.0f;
}
