// The Settings page on the real window, in English and Chinese: the System
// pane at the top and scrolled to its last sections, and a camera entry.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/app_state.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/pages/settings/settings_page.h"

namespace {

// Scrolls the page's content region to its end.
void ScrollContentToEnd() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The content region is a child window, and ImGui builds a child's name from its parent's name
    // and its own id, so the id is looked for as a part of the name. While ScrollMax.y is still
    // zero, 1e6 is requested instead, and ImGui clamps the request to the real end once it knows
    // the content height.
    for (ImGuiWindow* window : g.Windows)
        if (std::string(window->Name).find("##set_content") != std::string::npos)
            ImGui::SetScrollY(window, window->ScrollMax.y > 0.0f ? window->ScrollMax.y : 1e6f);
}

class SettingsScreenshots : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // The page edits this global directly, so each test starts from defaults and adds just
        // what the pictures need. The negative detConf shows classification switched off.
        TheAppConfig = AppConfig();
        TheAppConfig.data = "/srv/vt/data";
        TheAppConfig.detConf = -1.0f;
        CameraConfig east;
        east.id = 1;
        east.name = "East";
        east.type = "LIBAV";
        east.device = "rtsp://camera.local/stream";
        TheAppConfig.cameras.push_back(east);
        // A second entry with nothing but default values follows the filled one in the list.
        TheAppConfig.cameras.push_back(CameraConfig());
    }
    void TearDown() override { TheAppConfig = AppConfig(); }
};

TEST_P(SettingsScreenshots, SystemPaneAndCameraEntry) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);

    SettingsPageState top;
    const Screenshot top_shot = window.Take("settings_system", language, [&] { DrawSettingsPanel(top); });
    EXPECT_TRUE(LooksRight(top_shot));

    SettingsPageState scrolled;
    int frames = 0;
    const Screenshot scrolled_shot = window.Take("settings_system_scrolled", language, [&] {
        DrawSettingsPanel(scrolled);
        // The first frame only lays the page out. From the second frame on the scroll is requested
        // again each time, so it still reaches the end if the content height changes.
        if (++frames > 1) ScrollContentToEnd();
    });
    EXPECT_TRUE(LooksRight(scrolled_shot));

    SettingsPageState camera;
    // Index 0 is the entry named East, the first one pushed in SetUp.
    camera.selection = 0;
    const Screenshot camera_shot = window.Take("settings_camera", language, [&] { DrawSettingsPanel(camera); });
    EXPECT_TRUE(LooksRight(camera_shot));
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

}  // namespace
