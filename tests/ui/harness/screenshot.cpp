/*
 * Draws test content in the real GLFW window, feeds it simulated input and reads the pixels back.
 * Every path goes through DrawFrame, which renders without swapping so that Take can still read
 * the back buffer. RealWindow keeps the pointer, button and pending character between frames, and
 * ClickText finds its target in the draw data of the frame before, so something must have been
 * drawn first. UiLanguage is a global; it is switched for the drawing and then put back.
 */
#include "tests/ui/harness/screenshot.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <unordered_set>

#include "tests/ui/fallback_glyphs.h"
#include "tests/ui/harness/drawn_text.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/translation.h"
#include "ui/ui_language.h"

namespace {

void DrawFrame(GLFWwindow* window, const std::function<void()>& draw, const std::function<void(ImGuiIO&)>& input = {}) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    // After the GLFW backend has filled in its own input and before ImGui::NewFrame reads it;
    // earlier, the backend could overwrite these values, and later they would miss this frame.
    if (input) input(ImGui::GetIO());
    ImGui::NewFrame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::Begin("##shot", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kClearColor.x, kClearColor.y, kClearColor.z, kClearColor.w);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

void ResizeRealWindow(GLFWwindow* window, int width, int height) {
    glfwSetWindowSize(window, width, height);
    // The X server answers asynchronously; a bounded wait, never a failure.
    for (int i = 0; i < 100; ++i) {
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        if (w == width && h == height) return;
        // Also processes the pending events that carry the new size. An event ends the wait early,
        // so the 100 rounds wait about two seconds at most.
        glfwWaitEventsTimeout(0.02);
    }
}

RealWindow::RealWindow() {
    // May be null; Take then returns an empty Screenshot, which LooksRight rejects, and ClickText
    // returns false.
    window_ = CreateMainWindow();
    // Screenshots show the smallest common screen, where clipped controls
    // would show first.
    if (window_) ResizeRealWindow(window_, 1280, 720);
}

RealWindow::~RealWindow() {
    DestroyMainWindow(window_);
}

// Works in three stages: settle the layout, wait for `ready` if given, then draw one last frame
// and read it before it is swapped.
Screenshot RealWindow::Take(const std::string& name, int language, const std::function<void()>& draw,
                            const std::function<bool()>& ready) {
    Screenshot shot;
    if (!window_) return shot;
    const int saved = UiLanguage;
    UiLanguage = language;
    // The pointer stays where the last click left it.
    const auto pointer = [this](ImGuiIO& io) { io.MousePos = ImVec2(mouse_x_, mouse_y_); };
    // New windows and popups settle their sizes over the first frames.
    for (int i = 0; i < 3; ++i) {
        DrawFrame(window_, draw, pointer);
        glfwSwapBuffers(window_);
    }
    // Only a guard against work that never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Frames go on while waiting, so work that `draw` itself starts or collects can progress; the
    // short sleep leaves processor time to other threads.
    while (ready && !ready() && std::chrono::steady_clock::now() < deadline) {
        DrawFrame(window_, draw, pointer);
        glfwSwapBuffers(window_);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ready) {
        // Not fatal: the picture is still taken, which shows what the page looked like when time
        // ran out.
        EXPECT_TRUE(ready()) << name << ": not ready after two minutes";
    }
    // `ready` may have turned true after the last frame was drawn, so its result needs one more to
    // become visible.
    DrawFrame(window_, draw, pointer);
    UiLanguage = saved;

    glfwGetFramebufferSize(window_, &shot.width, &shot.height);
    std::vector<unsigned char> bottom_up(static_cast<size_t>(shot.width) * shot.height * 3);
    // Must come before the swap below, after which the back buffer's contents are undefined.
    glReadBuffer(GL_BACK);
    // Packs rows without padding, as the buffer size assumes. At a width of 1366 a row is 4098
    // bytes, which the default alignment of 4 would stretch to 4100 and so overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, shot.width, shot.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    const size_t row = static_cast<size_t>(shot.width) * 3;
    shot.rgb.resize(bottom_up.size());
    // OpenGL returns the bottom row first: at height 720, row 0 of the picture comes from row 719.
    for (int y = 0; y < shot.height; ++y) std::copy_n(&bottom_up[(shot.height - 1 - y) * row], row, &shot.rgb[y * row]);
    glfwSwapBuffers(window_);

    // The draw data still belongs to the frame just read, as no new one has begun. Text in the
    // main font is what this checks.
    shot.fallback_vertices = FallbackGlyphVertices(ImGui::GetDrawData(), ImGui::GetIO().Fonts->Fonts[0]);
    std::unordered_set<unsigned> colours;
    // Packs the three channels into one number, so the set holds one entry for each exact colour.
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        colours.insert(shot.rgb[i] << 16 | shot.rgb[i + 1] << 8 | shot.rgb[i + 2]);
    shot.distinct_colours = colours.size();

    std::filesystem::create_directories(VT_ARTIFACT_DIR);
    shot.path = std::string(VT_ARTIFACT_DIR) + "/" + name + (language ? "_zh.png" : "_en.png");
    // An empty path is how a failed write reaches LooksRight.
    if (!stbi_write_png(shot.path.c_str(), shot.width, shot.height, 3, shot.rgb.data(), static_cast<int>(row)))
        shot.path.clear();
    return shot;
}

// One frame with the stored input. Unlike Take and ClickText it does not test `window_`, so there
// must be a window.
void RealWindow::Frame(int language, const std::function<void()>& draw) {
    const int saved = UiLanguage;
    UiLanguage = language;
    DrawFrame(window_, draw, [this](ImGuiIO& io) {
        io.MousePos = ImVec2(mouse_x_, mouse_y_);
        io.MouseDown[0] = mouse_down_;
        // The cast keeps a byte above 127 from turning into a huge code point through sign
        // extension. Clearing `typed_` afterwards makes each character arrive once.
        if (typed_) io.AddInputCharacter(static_cast<unsigned char>(typed_));
        typed_ = 0;
    });
    glfwSwapBuffers(window_);
    UiLanguage = saved;
}

bool RealWindow::ClickText(const std::string& text, int language, const std::function<void()>& draw) {
    if (!window_) return false;
    const std::u32string wanted = Utf32(text);
    // As the headless harness finds it: a run equal to `text`, else one
    // holding it; among those the topmost (drawn last).
    std::optional<ImRect> exact, inside;
    for (const TextRun& run : ReadDrawnText(ImGui::GetDrawData(), ImGui::GetIO().Fonts->Fonts[0])) {
        const size_t at = run.text.find(wanted);
        if (at == std::u32string::npos) continue;
        (run.text.size() == wanted.size() ? exact : inside) = run.Bounds(at, wanted.size());
    }
    const std::optional<ImRect> found = exact ? exact : inside;
    if (!found) return false;
    // Stays set after the click, so a following Take shows the control hovered.
    mouse_x_ = (found->Min.x + found->Max.x) / 2;
    mouse_y_ = (found->Min.y + found->Max.y) / 2;
    Frame(language, draw);  // hover first, as a real pointer arrives before it presses
    mouse_down_ = true;
    Frame(language, draw);
    mouse_down_ = false;
    // ImGui buttons normally act on release, which this frame delivers; the next one draws what
    // the click changed, such as a popup that it opened.
    Frame(language, draw);
    Frame(language, draw);
    return true;
}

// Goes to whatever has the keyboard focus, so a text field is to be clicked first.
void RealWindow::Type(const std::string& ascii, int language, const std::function<void()>& draw) {
    for (char c : ascii) {
        typed_ = c;
        Frame(language, draw);
    }
}

std::string TextIn(int language, const char* key) {
    const int saved = UiLanguage;
    UiLanguage = language;
    // Copied into a string while the wanted language is still set.
    std::string text = Tr(key);
    UiLanguage = saved;
    return text;
}

::testing::AssertionResult LooksRight(const Screenshot& shot) {
    // The checks run from the most basic to the most specific, so a missing window is not reported
    // as a blank frame.
    if (shot.rgb.empty()) return ::testing::AssertionFailure() << "no frame read back";
    if (shot.path.empty()) return ::testing::AssertionFailure() << "the PNG was not written";
    if (shot.fallback_vertices > 0)
        return ::testing::AssertionFailure()
               << shot.path << ": " << shot.fallback_vertices / 4 << " characters drawn with the fallback glyph";
    // Counts exact colours, so a cleared window with nothing on it, which has one, falls far below
    // the limit.
    if (shot.distinct_colours < 16)
        return ::testing::AssertionFailure()
               << shot.path << ": a blank frame (" << shot.distinct_colours << " colours)";
    return ::testing::AssertionSuccess();
}

// The comparison is strict: a tolerance of 12 accepts a difference of 11 but not 12, and 0 matches
// nothing, not even the exact colour.
int CountPixelsNear(const Screenshot& shot, int r, int g, int b, int tolerance) {
    int n = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        if (std::abs(shot.rgb[i] - r) < tolerance && std::abs(shot.rgb[i + 1] - g) < tolerance &&
            std::abs(shot.rgb[i + 2] - b) < tolerance)
            ++n;
    return n;
}
