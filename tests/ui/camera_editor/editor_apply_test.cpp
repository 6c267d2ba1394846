// A record edited in the camera editor, applied to the running camera: the
// fixture camera then delivers frames of the picked format, and the
// configuration and the stored row hold the edited values.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/camera_publish.h"
#include "tests/app/camera_rig.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/camera_editor/camera_edit_state.h"
#include "ui/camera_editor/editor_state.h"

namespace {

class EditorApplyTest : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        setenv("VT_FIXTURE_CAM_LISTINGS", (dir_ / "listings.json").c_str(), 1);
        std::ofstream(dir_ / "listings.json")
            << R"({"devices":{"text":"[{\"id\":\"bars\",\"name\":\"Bars\"}]"},)"
               R"("formats":{"text":"[{\"width\":32,\"height\":24,\"fps\":30,\"format\":\"BGR\"},)"
               R"({\"width\":64,\"height\":48,\"fps\":30,\"format\":\"BGR\"}]"}})";
        SharedCameraEditorState().discovery = CaptureDiscoveryState{};
        east_.name = "East";
        east_.type = "ONESHOT";
        east_.device = "bars";
        east_.width = 32;
        east_.height = 24;
        east_.format = "BGR";
        east_.daytimeDetect = true;
        {
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            DataBaseInstance->InsertCamera(east_);
        }
        TheAppConfig.cameras.push_back(east_);
        auto camera = MakeCamPlugin(east_, &GlobalMeteorQueue(), TheAppConfig.station,
                                    FindPluginEntry(Plugins->camera, east_.type), &Plugins->detector);
        camera->ResetStopRequest();
        ASSERT_TRUE(camera->Start());
        PublishCameraMask(camera, "east.config");
        SelectedCamera = camera;
    }

    void TearDown() override {
        unsetenv("VT_FIXTURE_CAM_LISTINGS");
        CameraRig::TearDown();
    }

    // The size of the next frame the running camera delivers; 0x0 on a time-out.
    static std::pair<int, int> NextFrameSize() {
        for (int i = 0; i < 200; ++i) {
            if (!RuntimeCameras.empty() && RuntimeCameras[0])
                if (auto frame = RuntimeCameras[0]->TakePreview()) return {frame->width, frame->height};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {0, 0};
    }

    CameraConfig east_;
};

TEST_F(EditorApplyTest, EditedFormatAndDetectorFieldReachTheCamera) {
    EXPECT_EQ(NextFrameSize(), std::make_pair(32, 24));
    CameraEditState edit;
    PrepareCameraEdit(edit, east_);
    UiHarness ui(ImVec2(1100, 1000));
    ui.SetDrawInWindow([&] {
        DrawCameraConfigEditor(edit.edited, edit.nameText, edit.deviceText, edit.maskText, false, 880.0f, nullptr);
    });
    ui.Frames(3);
    ASSERT_TRUE(ui.ClickText("32x24 @30fps (BGR)"));
    ASSERT_TRUE(ui.ClickText("64x48 @30fps (BGR)"));
    ASSERT_TRUE(ui.ClickText("Detection"));
    ASSERT_TRUE(ui.ClickText("15")) << "brightThreshold";
    ui.SetCtrl(true);
    ui.PressKey(GLFW_KEY_A);
    ui.SetCtrl(false);
    ui.TypeText("40");
    ui.PressKey(GLFW_KEY_ENTER);
    ASSERT_EQ(edit.edited.width, 64);
    ASSERT_EQ(edit.edited.brightThreshold, 40);

    std::string error;
    ASSERT_TRUE(ApplyCameraConfigChange(edit.edited, east_, edit.configPath, &error)) << error;
    // Frames from before the swap may still be in the slot.
    std::pair<int, int> size = NextFrameSize();
    if (size != std::make_pair(64, 48)) size = NextFrameSize();
    EXPECT_EQ(size, std::make_pair(64, 48));
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras[0].width, 64);
    EXPECT_EQ(TheAppConfig.cameras[0].brightThreshold, 40);
    AppConfig stored;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        DataBaseInstance->LoadConfigRows(stored);
    }
    ASSERT_EQ(stored.cameras.size(), 1u);
    EXPECT_EQ(stored.cameras[0].brightThreshold, 40);
}

}  // namespace
