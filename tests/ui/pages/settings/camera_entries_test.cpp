// The camera entries of the Settings page over the real camera manager and
// the fixture camera: "Save Camera" replaces the running camera and stores
// its row, a failed save restores what the camera runs with, and the
// navigation lists, names and drops cameras.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "app/camera_publish.h"
#include "app/published_app_config.h"
#include "tests/app/camera_rig.h"
#include "tests/support/log_capture.h"
#include "tests/ui/pages/settings/settings_driver.h"

namespace {

// Each test starts from one stored, published and running camera whose entry is open in the
// Settings page. The tests change TheAppConfig, and where needed the page's text buffers, in place
// of typing, then click "Save Camera". They compare the places that must agree afterwards: the
// running camera, its database row, the editing record and the page's snapshot. The navigation
// tests further down need no camera rig and only fill the camera list.
class CameraEntries : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        // This comes first because it fills east_, from which the plug-in below is built and whose
        // id the tests use to find the row.
        StoreCamera(east_, "East");
        PublishAppConfig();
        auto camera = MakeCamPlugin(east_, &GlobalMeteorQueue(), TheAppConfig.station,
                                    FindPluginEntry(Plugins->camera, "ONESHOT"), &Plugins->detector);
        camera->ResetStopRequest();
        ASSERT_TRUE(camera->Start());
        PublishCameraMask(camera, "east.config");
        // A fatal failure in SetUp makes the framework skip the test body, so RuntimeCameras[0]
        // can be used there without a check.
        ASSERT_EQ(RuntimeCameras.size(), 1u);
        // Errors left from set-up are dropped, since the tests compare this text exactly,
        // including with the empty string.
        LastDatabaseError.clear();
        page_.Settle();
        ASSERT_TRUE(page_.ui.ClickText("East"));
    }

    CameraConfig east_;
    SettingsDriver page_;
};

TEST_F(CameraEntries, SaveRestartsTheCameraWithTheEditedRecord) {
    // Holding the old camera lets the test ask whether it still runs after it has been replaced in
    // the list.
    const auto old = RuntimeCameras[0];
    TheAppConfig.cameras[0].brightThreshold = 40;  // as the editor writes it
    ASSERT_TRUE(page_.ui.ClickText("Save Camera"));

    ASSERT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_NE(RuntimeCameras[0], old);
    EXPECT_TRUE(RuntimeCameras[0]->Running());
    EXPECT_FALSE(old->Running());
    EXPECT_EQ(RuntimeCameras[0]->Config().brightThreshold, 40);
    EXPECT_EQ(StoredRow(east_.id).brightThreshold, 40);
    // The row started with calibration 5. Only the threshold was edited, so the save must leave it
    // alone.
    EXPECT_EQ(StoredRow(east_.id).activeCalibrationId, 5) << "no device change, calibration kept";
    EXPECT_EQ(page_.state.camera.snapshot.brightThreshold, 40);
    EXPECT_EQ(PublishedAppConfig()->cameras[0].brightThreshold, 40);
    EXPECT_EQ(LastDatabaseError, "");
}

TEST_F(CameraEntries, FailedStartRestoresRecordAndBuffers) {
    const auto old = RuntimeCameras[0];
    TheAppConfig.cameras[0].device = "fail-start";
    TheAppConfig.cameras[0].brightThreshold = 40;
    // The device and name fields are edited in character buffers apart from the record, so both
    // copies are changed to show that both are restored.
    std::strcpy(page_.state.camera.device, "fail-start");
    std::strcpy(page_.state.camera.name, "Typed");
    LogCapture log;
    ASSERT_TRUE(page_.ui.ClickText("Save Camera"));

    EXPECT_EQ(TheAppConfig.cameras[0].device, "bgr");
    EXPECT_NE(TheAppConfig.cameras[0].brightThreshold, 40);
    EXPECT_STREQ(page_.state.camera.device, "bgr");
    EXPECT_STREQ(page_.state.camera.name, "East");
    // The message uses the record's name, not "Typed", which was only in the buffer.
    EXPECT_EQ(LastDatabaseError, "Failed to restart camera 'East'");
    EXPECT_NE(log.Text().find("error|SettingsPanel save camera failed: Failed to restart camera 'East'"),
              std::string::npos)
        << log.Text();
    ASSERT_EQ(RuntimeCameras.size(), 1u);
    // A failed save puts the same object back and starts it again, while a successful save
    // installs a new one.
    EXPECT_EQ(RuntimeCameras[0], old);
    EXPECT_TRUE(old->Running()) << "the previous camera runs again";
    EXPECT_EQ(StoredRow(east_.id).device, "bgr");
}

TEST_F(CameraEntries, DeviceChangedBeforeSwitchingEntriesStillResetsCalibration) {
    TheAppConfig.cameras[0].device = "gray";
    ASSERT_TRUE(page_.ui.ClickText("System"));
    ASSERT_TRUE(page_.ui.ClickText("East"));
    // The snapshot now holds "gray" like the record, so comparing those two would show no device
    // change. The reset checked below must therefore not depend on the snapshot, since the camera
    // still runs with "bgr".
    EXPECT_EQ(page_.state.camera.snapshot.device, "gray") << "reloaded with the edit";
    ASSERT_TRUE(page_.ui.ClickText("Save Camera"));

    EXPECT_EQ(LastDatabaseError, "");
    EXPECT_EQ(RuntimeCameras[0]->Config().device, "gray");
    EXPECT_EQ(TheAppConfig.cameras[0].activeCalibrationId, -1);
    EXPECT_FALSE(TheAppConfig.cameras[0].calibEnabled);
    EXPECT_EQ(StoredRow(east_.id).activeCalibrationId, -1);
    EXPECT_EQ(StoredRow(east_.id).device, "gray");
}

class SettingsNavigation : public ::testing::TestWithParam<int> {
protected:
    // The configuration is global, so it is emptied before and after to keep cameras from leaking
    // between tests.
    void SetUp() override { TheAppConfig = AppConfig(); }
    void TearDown() override { TheAppConfig = AppConfig(); }
};

TEST_P(SettingsNavigation, ListsNamesAndDropsCameras) {
    const bool chinese = GetParam() == 1;
    SettingsDriver page(GetParam());
    page.Settle();
    EXPECT_TRUE(page.ui.HasText(chinese ? "系统" : "System"));
    EXPECT_FALSE(page.ui.HasText(chinese ? "全部相机" : "Cameras")) << "no heading without cameras";

    // Two equal names and an empty one: the unnamed camera at index 2 is shown by its position
    // counted from one, as "Cam 3".
    for (const char* name : {"North", "North", ""}) {
        CameraConfig c;
        c.name = name;
        TheAppConfig.cameras.push_back(c);
    }
    page.ui.Frame();
    EXPECT_TRUE(page.ui.HasText(chinese ? "全部相机" : "Cameras"));
    EXPECT_EQ(page.ui.FindExactText("North").size(), 2u);
    EXPECT_TRUE(page.ui.HasText(chinese ? "相机 3" : "Cam 3"));

    // Two cameras of one name stay two entries.
    page.ui.Click(page.ui.FindExactText("North")[1].GetCenter());
    // The selection is a zero-based index into the camera list, and -1 stands for System. The
    // second "North" gives 1, so entries are told apart by position and not by name.
    EXPECT_EQ(page.state.selection, 1);

    // The selected camera removed elsewhere: back to System.
    TheAppConfig.cameras.resize(1);
    page.ui.Frames(2);
    // With one camera left only index 0 is valid, so the old selection 1 falls back to System and
    // not to the remaining camera.
    EXPECT_EQ(page.state.selection, -1);
    EXPECT_TRUE(page.ui.HasText(chinese ? "站点信息" : "Station Info"));
}

// The parameter is the language given to the driver: 0 for English, 1 for Chinese.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsNavigation, ::testing::Values(0, 1));

}  // namespace
