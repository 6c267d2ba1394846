// Opens the real window under Xvfb, draws the main window in each language
// and reads the frame back into a PNG kept under the build tree.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/ui/fallback_glyphs.h"
#include "ui/draw_main_window.h"
#include "ui/main_window.h"
#include "ui/translation.h"
#include "ui/ui_language.h"
#include "ui/ui_scale.h"

namespace {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first

    const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Frame ReadBackBuffer(GLFWwindow* window) {
    Frame frame;
    glfwGetFramebufferSize(window, &frame.width, &frame.height);
    std::vector<unsigned char> bottom_up(static_cast<size_t>(frame.width) * frame.height * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame.width, frame.height, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    frame.rgb.resize(bottom_up.size());
    const size_t row = static_cast<size_t>(frame.width) * 3;
    for (int y = 0; y < frame.height; ++y)
        std::copy_n(&bottom_up[(frame.height - 1 - y) * row], row, &frame.rgb[y * row]);
    return frame;
}

void SavePng(const Frame& frame, const std::string& name) {
    std::filesystem::create_directories(VT_ARTIFACT_DIR);
    const std::string path = std::string(VT_ARTIFACT_DIR) + "/" + name;
    ASSERT_NE(stbi_write_png(path.c_str(), frame.width, frame.height, 3, frame.rgb.data(), frame.width * 3), 0) << path;
}

// Pixels in the rectangle whose brightest channel exceeds `level`.
int BrightPixels(const Frame& frame, int x0, int y0, int x1, int y1, int level) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = frame.At(x, y);
            if (p[0] > level || p[1] > level || p[2] > level) ++count;
        }
    return count;
}

size_t DistinctColours(const Frame& frame) {
    std::set<unsigned> colours;
    for (size_t i = 0; i < frame.rgb.size(); i += 3)
        colours.insert(frame.rgb[i] << 16 | frame.rgb[i + 1] << 8 | frame.rgb[i + 2]);
    return colours.size();
}

const ImFont* MainFont() {
    return ImGui::GetIO().Fonts->Fonts[0];
}

// A frame of the interface in which `extra` also runs, inside `window_name`.
void FrameWith(const char* window_name, void (*extra)()) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    DrawMainWindow();
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::SetNextWindowSize(ImVec2(400, 200));  // a new auto-sized window would skip its first frame
    ImGui::Begin(window_name);
    extra();
    ImGui::End();
    ImGui::Render();
}

struct LanguageCase {
    const char* tag;
    const char* lang;
    int32_t expected;
};
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.tag;
}

class MainWindowGuiTest : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", GetParam().lang, 1);
        window_ = CreateMainWindow();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override { DestroyMainWindow(window_); }

    Frame RenderAndRead() {
        RenderFrame(window_);
        glfwSwapBuffers(window_);
        RenderFrame(window_);
        return ReadBackBuffer(window_);
    }

    GLFWwindow* window_ = nullptr;
};

TEST_P(MainWindowGuiTest, MainWindowRendersWithoutFallbackGlyphs) {
    EXPECT_EQ(UiLanguage, GetParam().expected);
    const Frame frame = RenderAndRead();
    SavePng(frame, std::string("main_window_") + GetParam().tag + ".png");
    ASSERT_EQ(frame.width, 1280);
    ASSERT_EQ(frame.height, 800);
    EXPECT_EQ(FallbackGlyphVertices(ImGui::GetDrawData(), MainFont()), 0);

    // The navigation bar carries light text (title, page buttons, clock) on
    // its dark background; the page area is the dark window background.
    const int bar = static_cast<int>(3.2f * ImGui::GetFontSize());
    EXPECT_GT(BrightPixels(frame, 0, 0, frame.width, bar, 140), 500);
    const unsigned char* bar_background = frame.At(frame.width / 2, 3);
    EXPECT_NEAR(bar_background[0], 15, 2);
    EXPECT_NEAR(bar_background[1], 23, 2);
    EXPECT_NEAR(bar_background[2], 41, 2);
    EXPECT_GT(DistinctColours(frame), 20u);
}

TEST_P(MainWindowGuiTest, AboutPopupRendersWithoutFallbackGlyphs) {
    RenderFrame(window_);
    glfwSwapBuffers(window_);
    // Opened by its identifier from inside the main window, as the About button does.
    FrameWith("##main_win", [] { ImGui::OpenPopup(Tr("About")); });
    const Frame frame = RenderAndRead();
    SavePng(frame, std::string("about_") + GetParam().tag + ".png");
    EXPECT_TRUE(ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId));
    EXPECT_EQ(FallbackGlyphVertices(ImGui::GetDrawData(), MainFont()), 0);
    // The modal dims the window behind it; the popup itself holds bright text.
    EXPECT_GT(BrightPixels(frame, frame.width / 4, frame.height / 4, frame.width * 3 / 4, frame.height * 3 / 4, 140),
              300);
}

// Every page through the real main window on the smallest common screen, as
// an operator sees it (artifacts page_<page>_<en|zh>.png, looked at when the
// layout changes).
TEST_P(MainWindowGuiTest, EveryPageRendersAt1280x720) {
    glfwSetWindowSize(window_, 1280, 720);
    for (int i = 0; i < 100; ++i) {  // the X server answers asynchronously; bounded
        int w = 0, h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        if (w == 1280 && h == 720) break;
        glfwWaitEventsTimeout(0.02);
    }
    const struct {
        Page page;
        const char* name;
    } pages[] = {{Page::kLive, "live"},
                 {Page::kLatest, "latest"},
                 {Page::kHistory, "history"},
                 {Page::kStatistics, "statistics"},
                 {Page::kFileDetection, "file_detection"},
                 {Page::kSettings, "settings"}};
    for (const auto& p : pages) {
        CurrentPage = p.page;
        for (int i = 0; i < 3; ++i) {
            RenderFrame(window_);
            glfwSwapBuffers(window_);
        }
        const Frame frame = RenderAndRead();
        SavePng(frame, std::string("page_") + p.name + "_" + GetParam().tag + ".png");
        EXPECT_EQ(frame.height, 720) << p.name;
        EXPECT_EQ(FallbackGlyphVertices(ImGui::GetDrawData(), MainFont()), 0) << p.name;
        EXPECT_GT(DistinctColours(frame), 20u) << p.name;
    }
    CurrentPage = Page::kLive;
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowGuiTest,
                         ::testing::Values(LanguageCase{"en", "en_US.UTF-8", 0}, LanguageCase{"zh", "zh_CN.UTF-8", 1}),
                         [](const auto& info) { return std::string(info.param.tag); });

TEST(MainWindowGui, FallbackCheckSeesMissingCharacters) {
    GLFWwindow* window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    FrameWith("probe", [] { ImGui::TextUnformatted("\u0E01\u0E02"); });  // Thai: not in the atlas
    EXPECT_GT(FallbackGlyphVertices(ImGui::GetDrawData(), MainFont()), 0);
    DestroyMainWindow(window);
}

TEST(MainWindowGui, PendingScaleIsAppliedBetweenFramesOfTheLoop) {
    GLFWwindow* window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(UiScale, 1.0f);  // Xvfb reports a content scale of 1
    EXPECT_FLOAT_EQ(MainFont()->FontSize, 16.0f);
    RenderFrame(window);
    glfwSwapBuffers(window);
    const ImTextureID before = ImGui::GetIO().Fonts->TexID;

    SetPendingUiScale(1.25f);
    int passes = 0;
    RunFrameLoop(window, true, [&] { ++passes; });
    EXPECT_EQ(passes, 1) << "smoke mode closes after the first frame";
    EXPECT_TRUE(glfwWindowShouldClose(window));
    EXPECT_FLOAT_EQ(UiScale, 1.25f);
    EXPECT_FLOAT_EQ(PendingUiScale, 0.0f);
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 20.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, 10.0f);
    // The rebuilt atlas was uploaded again, and the frame drew from it.
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, ImTextureID{});
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, before);
    EXPECT_EQ(FallbackGlyphVertices(ImGui::GetDrawData(), MainFont()), 0);
    DestroyMainWindow(window);
}

TEST(MainWindowGui, LoopGoesOnAfterAFrameThrows) {
    GLFWwindow* window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    LogCapture log;
    int passes = 0;
    RunFrameLoop(window, false, [&] {
        if (++passes == 1) throw std::runtime_error("monitor tick failed");
        if (passes == 3) glfwSetWindowShouldClose(window, GLFW_TRUE);
    });
    EXPECT_EQ(passes, 3) << "the loop ran on until the window was closed";
    EXPECT_EQ(log.With("error|"), (std::vector<std::string>{"GUI frame failed: monitor tick failed"}));
    DestroyMainWindow(window);
}

}  // namespace
