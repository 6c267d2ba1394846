// Every control of the camera windows, the file-detection configuration and
// the Mask Maker can be reached on the screens stations use: drawn whole and
// on the screen, at once or after scrolling the region that holds it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "plugins/host/plugin_registry.h"
#include "tests/ui/harness/screens.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/camera_editor/editor_state.h"
#include "ui/camera_editor/mask_maker.h"
#include "ui/pages/live/camera_windows.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/pages/file_detection/file_detection_page.h"
#include "ui/translation.h"

namespace {

class ControlsReach : public ::testing::TestWithParam<Screen> {
protected:
    ControlsReach() : ui(GetParam().size, GetParam().language) { ui.SetUiScale(GetParam().scale); }

    // The wheel turns where an operator would turn it: over the editor's
    // rows (just under the open tab's label), over the middle of the window
    // and just above its bottom edge (the window itself).
    std::vector<ImVec2> ScrollPoints() const {
        std::vector<ImVec2> points;
        const float f = ImGui::GetFontSize();
        if (tab) {
            if (const std::optional<ImRect> label = ui.FindUnclippedText(Tr(tab)))
                points.emplace_back(label->GetCenter().x, label->Max.y + 2.0f * f);
        }
        if (const std::optional<ImRect> popup = ui.TopPopupRect()) {
            const ImVec2 centre = popup->GetCenter();
            points.push_back(centre);
            points.emplace_back(centre.x, popup->Max.y - 0.5f * f);
        }
        return points;
    }

    void ExpectReachable(const std::vector<const char*>& labels) {
        for (const char* label : labels)
            EXPECT_TRUE(ui.ScrollToUnclipped(Tr(label), ScrollPoints()))
                << '"' << label << "\" out of reach on " << ScreenName(GetParam());
    }

    void OpenTab(const char* label) {
        ASSERT_TRUE(ui.ScrollToUnclipped(Tr(label), {})) << "tab " << label << " on " << ScreenName(GetParam());
        ui.ClickText(Tr(label));
        ui.Frames(3);
        tab = label;
    }

    // Keeps the window `title` open and drawn by `draw`, on its first tab.
    void ShowCameraWindow(const char* title, void (*draw)(CameraWindowsState&), CameraWindowsState& state) {
        ui.SetDrawInWindow([this, title, draw, &state] {
            if (!ImGui::IsPopupOpen(Tr(title))) ImGui::OpenPopup(Tr(title));
            draw(state);
        });
        ui.Frames(4);
        tab = "Camera";
    }

    const char* tab = nullptr;  // the editor's open tab
    UiHarness ui;
};

TEST_P(ControlsReach, AddCameraWindow) {
    CameraWindowsState state;
    PrepareCameraAdd(state.edit);
    ShowCameraWindow("AddCam", DrawAddCameraWindow, state);
    ExpectReachable(
        {"Load Config...", "Save Config...", "Apply station from config", "Test Stream", "Test Write", "OK", "Cancel"});

    // Both tests report a line each under the buttons.
    state.edit.streamText = "stream opened";
    state.edit.writeText = "ok";
    ui.Frames(3);
    ExpectReachable({"Test Write", "OK", "Cancel"});

    OpenTab("Detection");
    ExpectReachable({"timeLimit", "linkAngleThresh", "OK"});
    OpenTab("Recalibration");
    ExpectReachable({"Queue capacity", "OK", "Cancel"});
}

TEST_P(ControlsReach, CameraSettingsWindow) {
    CameraWindowsState state;
    PrepareCameraEdit(state.edit, CameraConfig());
    state.edit.streamText = "stream opened";
    state.edit.writeText = "ok";
    ShowCameraWindow("Camera Settings", DrawCameraSettingsWindow, state);
    ExpectReachable({"Load Config...", "Apply station from config", "Test Stream", "Test Write", "OK", "Cancel"});
    OpenTab("Tracking");
    ExpectReachable({"hitSuppressThreshold", "OK"});
}

TEST_P(ControlsReach, FileDetectionConfiguration) {
    VideoReaderRegistry no_readers;
    FileDetectionPageState page;
    page.initialised = true;
    page.list = std::make_unique<MeteorListState>(no_readers);
    page.use_file_creation_time = false;
    page.custom_output = true;
    ui.SetDrawInWindow([&] {
        page.popup_request = page.popup_request || !ImGui::IsPopupOpen("##fd_cfg");
        DrawFileDetectionPage(page);
    });
    ui.Frames(4);
    tab = "Detection";
    ExpectReachable({"timeLimit", "linkAngleThresh", "Use File Creation Time", "Start Date", "Browse", "Close"});
    OpenTab("Image");
    ExpectReachable({"flat", "Close"});
}

TEST_P(ControlsReach, FileDetectionHeader) {
    VideoReaderRegistry no_readers;
    FileDetectionPageState page;
    page.initialised = true;
    page.list = std::make_unique<MeteorListState>(no_readers);
    ui.SetDrawInWindow([&] { DrawFileDetectionPage(page); });
    ui.Frames(4);
    ExpectReachable({"Config...", "Add Folder", "Add Files"});
}

TEST_P(ControlsReach, MaskMakerOfAFullHdCamera) {
    CameraConfig record;
    record.width = 1920;
    record.height = 1080;
    char mask[kCameraMaskBufferSize] = {};
    MaskMakerState& maker = SharedCameraEditorState().maskMaker;
    MakeMaskImages(maker, record);  // no camera: a gray picture of the camera's size
    maker.openRequest = true;
    ui.SetDrawInWindow([&] { DrawMaskMakerPopup(maker, record, mask); });
    ui.Frames(4);
    ExpectReachable({"Refresh Frame", "Invert", "Save Mask...", "Close"});
    maker = MaskMakerState();
}

INSTANTIATE_TEST_SUITE_P(Screens, ControlsReach, ::testing::ValuesIn(kStationScreens),
                         [](const auto& info) { return ScreenName(info.param); });

}  // namespace
