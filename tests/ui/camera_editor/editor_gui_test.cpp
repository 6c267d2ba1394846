// The camera editor on the real window, in English and Chinese: each tab
// over the fixture camera, a help tooltip and the mask maker.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/app_state.h"
#include "app/services.h"
#include "plugins/host/plugin_manager.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/camera_editor/camera_edit_state.h"
#include "ui/camera_editor/camera_help_table.h"
#include "ui/camera_editor/editor_state.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/camera_editor/mask_maker.h"
#include "ui/camera_editor/plugin_option_tooltip.h"
#include "imaging/image_helpers.h"
#include "ui/translation.h"

namespace {

class EditorScreens : public ::testing::Test {
protected:
    void SetUp() override {
        BaseFolder = dir / "vt";
        Plugins = std::make_unique<PluginManager>();
        Plugins->LoadDirectory(VT_ONESHOT_CAMERA_DIR);
        setenv("VT_FIXTURE_CAM_LISTINGS", (dir / "listings.json").c_str(), 1);
        std::ofstream(dir / "listings.json")
            << R"({"devices":{"text":"[{\"id\":\"bars\",\"name\":\"Colour bars\"}]"},)"
               R"("formats":{"text":"[{\"width\":320,\"height\":240,\"fps\":30,\"format\":\"BGR\"}]"},)"
               R"("controls":{"text":"{\"exposure\":{\"supported\":true,\"auto_supported\":true,\"min\":0.1,)"
               R"(\"max\":1000,\"step\":0.1,\"default\":33},\"gain\":{\"supported\":true,\"max\":100,\"default\":10}}"}})";
        SharedCameraEditorState() = CameraEditorShared{};
        edit.edited.id = 1;
        edit.edited.name = "roof";
        edit.edited.type = "ONESHOT";
        edit.edited.device = "bars";
        edit.edited.width = 320;
        edit.edited.height = 240;
        edit.edited.format = "BGR";
        edit.edited.dark = "/frames/dark.png";
        FillCameraEditBuffers(edit);
    }
    void TearDown() override {
        unsetenv("VT_FIXTURE_CAM_LISTINGS");
        Plugins.reset();
        BaseFolder.clear();
    }

    void DrawEditor(const char* tab) {
        ImGui::PushID(&edit.edited);
        const ImGuiID bar = ImGui::GetID("##cfg_tabs");
        ImGui::PopID();
        if (ImGuiTabBar* tabs = ImGui::GetCurrentContext()->TabBars.GetByKey(bar))
            tabs->NextSelectedTabId = ImHashStr(Tr(tab), 0, bar);
        DrawCameraConfigEditor(edit.edited, edit.nameText, edit.deviceText, edit.maskText, false, 0.7f * 800.0f,
                               nullptr);
    }

    TempDir dir;
    RealWindow window;
    CameraEditState edit;
};

TEST_F(EditorScreens, EveryTab) {
    for (const char* tab : {"Camera", "Detection", "Image", "Tracking", "Output", "Calibration", "Recalibration"}) {
        for (int language : {0, 1}) {
            const Screenshot shot =
                window.Take(std::string("camera_editor_") + tab, language, [&] { DrawEditor(tab); });
            EXPECT_TRUE(LooksRight(shot)) << tab << " " << language;
        }
    }
}

TEST_F(EditorScreens, Tooltips) {
    for (int language : {0, 1}) {
        PluginOptionSpec crf{"crf", "CRF", 1, "23", 0, 51, 1, "", 1};
        const Screenshot shot = window.Take("camera_editor_tooltip", language, [&] {
            DrawEditor("Camera");
            ImGui::SetNextWindowPos(ImVec2(420, 120));
            ShowHelpTooltip(LookupCameraHelp("Gain", language));
        });
        EXPECT_TRUE(LooksRight(shot)) << language;
        const Screenshot option = window.Take("plugin_option_tooltip", language, [&] {
            ImGui::SetNextWindowPos(ImVec2(40, 40));
            ShowHelpTooltip(PluginOptionTooltip("exporter-options", crf, language == 1));
        });
        EXPECT_TRUE(LooksRight(option)) << language;
    }
}

TEST_F(EditorScreens, MaskMaker) {
    MaskMakerState& maker = SharedCameraEditorState().maskMaker;
    MakeMaskImages(maker, edit.edited);
    ASSERT_TRUE(maker.statusText.empty()) << maker.statusText;
    PaintMaskCircle(maker.mask, 60, 60, 40, 0);
    for (int language : {0, 1}) {
        maker.openRequest = true;
        const Screenshot shot = window.Take("camera_editor_mask_maker", language, [&] { DrawEditor("Camera"); });
        EXPECT_TRUE(LooksRight(shot)) << language;
        ImGui::ClosePopupsOverWindow(nullptr, false);
    }
}

}  // namespace
