// Adding, editing and deleting cameras through the Live page's windows.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/camera_config_files.h"
#include "app/output_registry.h"
#include "tests/ui/pages/live/live_rig.h"

namespace {

// Drives the Live page's add, settings and delete windows with simulated clicks and typing, then
// checks that the places which know about cameras agree: the runtime list, the selection, the
// configuration list, the stored rows and the output registry. The tests type into the fields or
// write the window's edit directly, click OK, and read the state afterwards. The failure tests
// check what a refused step leaves behind, and the failed adds then confirm again with corrected
// input. Cameras are compared by pointer, so a replacement that carries the same name does not
// pass for the old object.
bool Listed(const std::shared_ptr<CamPlugin>& camera) {
    return std::find(RuntimeCameras.begin(), RuntimeCameras.end(), camera) != RuntimeCameras.end();
}

// Holds the steps the tests share. An ASSERT that fails inside a helper returns from that helper
// only, so the calling test runs on and may report follow-up failures.
class LiveCameras : public LiveRig {
protected:
    // Clicks into the editor's text field at `x` on the row of `label`, types
    // `text` and leaves the field with Enter.
    void TypeIntoRow(const std::string& label, float x, const std::string& text) {
        // When the label is drawn more than once, the last match is used. It supplies only the
        // height of the click; the caller gives the horizontal position, because the field lies
        // beside its label.
        const auto row = ui_.FindExactText(label);
        ASSERT_FALSE(row.empty()) << label;
        ui_.Click(ImVec2(x, row.back().GetCenter().y));
        ui_.TypeText(text.c_str());
        // The frames between typing and Enter let the field take in the characters before the key
        // that ends the edit.
        ui_.Frames(2);
        ui_.PressKey(GLFW_KEY_ENTER);
        ui_.Frame();
    }

    // Opens "AddCam" from the sidebar and puts `config` into the edit.
    void OpenAdd(const CameraConfig& config) {
        ui_.Frame();
        ASSERT_TRUE(ui_.ClickText(IconLabel(kIconAdd, "Add")));
        ASSERT_TRUE(ui_.WindowDrawn("AddCam"));
        // The window is opened first and its edit replaced afterwards, so what opening puts there
        // does not matter. The text buffers are then filled from the new edit so that both agree.
        Windows().edit.edited = config;
        FillCameraEditBuffers(Windows().edit);
    }
};

// Goes through the real text fields; the other tests here write the edit directly. One OK has to
// start the camera, select it, store its row and register its output.
TEST_F(LiveCameras, AddByTypingLeavesTheCameraRunningSelectedStoredAndRegistered) {
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconAdd, "Add")));
    ASSERT_TRUE(ui_.WindowDrawn("AddCam"));
    // The fields start where the type picker's text does; the device field
    // follows its refresh button "R".
    const auto type = ui_.FindText("ONESHOT");
    ASSERT_TRUE(type.has_value());
    // Twenty pixels right of where the picker's text starts is inside the Name field, since both
    // begin at the same column.
    TypeIntoRow("Name", type->Min.x + 20, "Roof");
    const auto refresh = ui_.FindExactText("R");
    ASSERT_FALSE(refresh.empty());
    TypeIntoRow("Device", refresh.back().Max.x + 40, "bars");
    EXPECT_EQ(Windows().edit.edited.name, "Roof");
    EXPECT_EQ(Windows().edit.edited.device, "bars");
    ASSERT_TRUE(ui_.ClickText("OK"));
    // Asserted, not just expected, because front() on an empty list is undefined.
    ASSERT_EQ(RuntimeCameras.size(), 1u);
    const std::shared_ptr<CamPlugin> camera = RuntimeCameras.front();
    EXPECT_TRUE(camera->Running());
    EXPECT_EQ(SelectedCamera, camera);
    EXPECT_FALSE(ui_.WindowDrawn("AddCam"));
    EXPECT_EQ(CameraRows(), 1);
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    // A camera without a stored row has id -1, so an id of 0 or more shows that the row was
    // written. The configuration list must carry the same id, or later edits and deletes would
    // miss the camera.
    EXPECT_GE(camera->Config().id, 0);
    EXPECT_EQ(TheAppConfig.cameras[0].id, camera->Config().id);
    const auto registered = CameraOutputs().FindLive(camera->Config().id);
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(registered->config_path, CameraConfigFilePath("Roof"));
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Roof"));
}

// One refused add: what to enter, and the text that must appear as the reason. The label becomes
// part of the test's name, so it may hold only letters, digits and underscores.
struct FailedAdd {
    const char* label;
    const char* name;
    const char* device;
    const char* trigger;  // refused camera-row statement, or null
    const char* reason;
};

class LiveFailedAdd : public LiveCameras, public ::testing::WithParamInterface<FailedAdd> {};

TEST_P(LiveFailedAdd, LeavesNoRowNoCameraAndSaysWhy) {
    const FailedAdd& c = GetParam();
    // This camera is the one the duplicate cases collide with. It must also come through every
    // refusal as the selected camera.
    const std::shared_ptr<CamPlugin> first = AddRunning("Roof", "bars");
    // Set up after the first camera is added, so that only the add under test meets the refusal.
    if (c.trigger) RefuseCameraRows(c.trigger, "camera rows are read-only");
    OpenAdd(FixtureCamera(c.name, c.device));
    ASSERT_TRUE(ui_.ClickText("OK"));

    EXPECT_TRUE(ui_.WindowDrawn("AddErr"));
    EXPECT_TRUE(ui_.HasText("Fail to Add Camera"));
    EXPECT_TRUE(ui_.HasText(c.reason)) << Windows().addError;
    // One row means that only Roof is stored: a row written before the failure has been taken
    // back.
    EXPECT_EQ(CameraRows(), 1);
    EXPECT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(SelectedCamera, first);
    // The edit must still count as a new camera. Had it kept the id of the row that was taken
    // back, the next OK would refer to a row that no longer exists.
    EXPECT_EQ(Windows().edit.edited.id, -1);

    // The window stays for a correction; confirming again inserts once.
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_TRUE(ui_.WindowDrawn("AddCam"));
    // The trigger's name is built from the statement, so "UPDATE" drops refuse_UPDATE. It has to
    // go before the retry, which would otherwise be refused for the same reason.
    if (c.trigger) Sql(std::string("DROP TRIGGER refuse_") + c.trigger);
    // Garden on gray clashes with neither the name Roof nor the device bars, so the same
    // correction suits every case.
    Windows().edit.edited.name = "Garden";
    Windows().edit.edited.device = "gray";
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_FALSE(ui_.WindowDrawn("AddCam"));
    // Two rows are Roof and Garden; a third would be a leftover of the first attempt.
    EXPECT_EQ(CameraRows(), 2);
    EXPECT_EQ(RuntimeCameras.size(), 2u);
    EXPECT_EQ(TheAppConfig.cameras.size(), 2u);
}

// Every case starts with Roof on bars already running. Roof on gray therefore clashes by name
// alone and Garden on bars by device alone. The last case refuses only UPDATE, which is enough to
// fail the add because adding a camera also updates its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveFailedAdd,
    ::testing::Values(FailedAdd{"duplicate_name", "Roof", "gray", nullptr, "duplicate name"},
                      FailedAdd{"duplicate_device", "Garden", "bars", nullptr, "duplicate device"},
                      FailedAdd{"empty_name", "", "gray", nullptr, "camera name empty"},
                      FailedAdd{"failed_start", "Garden", "fail-start", nullptr, "camera did not start"},
                      FailedAdd{"persistence", "Garden", "gray", "UPDATE", "camera rows are read-only"}),
    [](const auto& info) { return std::string(info.param.label); });

// A capture start that throws, as a thread that cannot be created does.
PluginStatus StartThrows(void*, FrameCallback, void*) {
    // The text "thread start" becomes part of what(), and the test looks for it in the message
    // shown to the user.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread start");
}

TEST_F(LiveCameras, AStartThatThrowsTakesTheRowBackAndSaysWhy) {
    const std::shared_ptr<CamPlugin> first = AddRunning("Roof", "bars");
    // A copy of the working entry with only its type and start function changed, so the add gets
    // as far as the start before it fails. The original entry keeps its own start, which the retry
    // below relies on.
    CameraPluginEntry throwing = Plugins->camera.at("ONESHOT");
    throwing.type = "THROWING";
    throwing.table.start = StartThrows;
    Plugins->camera.emplace("THROWING", throwing);
    CameraConfig config = FixtureCamera("Garden", "gray");
    config.type = "THROWING";
    OpenAdd(config);
    ASSERT_TRUE(ui_.ClickText("OK"));

    EXPECT_TRUE(ui_.WindowDrawn("AddErr"));
    // Only the text given to the exception is looked for, because what() also carries the error
    // code's description, whose wording depends on the platform.
    EXPECT_NE(Windows().addError.find("thread start"), std::string::npos) << Windows().addError;
    EXPECT_EQ(CameraRows(), 1);
    EXPECT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(SelectedCamera, first);
    EXPECT_EQ(Windows().edit.edited.id, -1);

    // A second OK with a camera that starts adds exactly one row.
    ASSERT_TRUE(ui_.ClickText("OK"));
    // ONESHOT still has its normal start, so switching the type is the whole correction.
    Windows().edit.edited.type = "ONESHOT";
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_FALSE(ui_.WindowDrawn("AddCam"));
    EXPECT_EQ(CameraRows(), 2);
    EXPECT_EQ(RuntimeCameras.size(), 2u);
}

// A default configuration has an empty type, and the message quotes it as it is.
TEST_F(LiveCameras, AddWithoutAnyCameraPluginNamesTheEmptyType) {
    Plugins->camera.clear();
    OpenAdd(CameraConfig());
    // Name and device are filled in because an empty one is refused with a reason of its own,
    // which would hide the missing plugin.
    Windows().edit.edited.name = "Roof";
    Windows().edit.edited.device = "bars";
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_TRUE(ui_.HasText("No plugin for camera type ''"));
    EXPECT_EQ(CameraRows(), 0);
}

// Applying settings builds a new camera object instead of changing the running one. The list, the
// selection and the configuration must all move to the replacement.
TEST_F(LiveCameras, SettingsOkSwapsTheCameraAndKeepsItSelected) {
    const std::shared_ptr<CamPlugin> old = AddRunning("Roof", "bars");
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconGear, "Edit")));
    ASSERT_TRUE(ui_.WindowDrawn("Camera Settings"));
    EXPECT_EQ(Windows().edit.edited.name, "Roof");
    Windows().edit.edited.minLength = 17.0f;
    ASSERT_TRUE(ui_.ClickText("OK"));

    EXPECT_FALSE(ui_.WindowDrawn("Camera Settings"));
    ASSERT_TRUE(SelectedCamera);
    // The test still holds the old pointer, so the old object stays alive and the new one cannot
    // have been given the same address.
    EXPECT_NE(SelectedCamera, old);
    EXPECT_FLOAT_EQ(SelectedCamera->Config().minLength, 17.0f);
    EXPECT_TRUE(Listed(SelectedCamera));
    EXPECT_FALSE(Listed(old));
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_FLOAT_EQ(TheAppConfig.cameras[0].minLength, 17.0f);
}

// A device that cannot be opened must leave the very same camera object selected and running, not
// a rebuilt one.
TEST_F(LiveCameras, FailingApplyShowsItsReasonAndKeepsTheCamera) {
    const std::shared_ptr<CamPlugin> old = AddRunning("Roof", "bars");
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconGear, "Edit")));
    Windows().edit.edited.device = "fail-open";
    ASSERT_TRUE(ui_.ClickText("OK"));

    EXPECT_TRUE(ui_.WindowDrawn("ParamErr"));
    EXPECT_TRUE(ui_.HasText("Fail to Change Camera Settings"));
    // The wording of the reason is left open; it has to exist and be the text on the screen.
    EXPECT_FALSE(Windows().paramError.empty());
    EXPECT_TRUE(ui_.HasText(Windows().paramError));
    EXPECT_EQ(SelectedCamera, old);
    EXPECT_TRUE(old->Running());
    // This OK closes the error window only. The settings stay open for a correction.
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_TRUE(ui_.WindowDrawn("Camera Settings"));
}

// The device is taken during an apply that fails: the old camera is retried.
// Until it is back it shows as a running camera (Pause, counted in the
// header, a green dot) and the editor shows the settings it kept, not the refused ones.
TEST_F(LiveCameras, AFailedApplyUnderARetriedCameraShowsWhatWasKept) {
    // The device counts as taken while this file exists. It is absent when the camera is added, so
    // the first start succeeds.
    const std::string gate = dir_ / "busy";
    AppRunning = true;
    const std::shared_ptr<CamPlugin> old = AddRunning("Roof", "bgr;gate=" + gate);
    ui_.Frame();
    // Created once the camera runs, so that it blocks the way back to the old settings. The
    // temporary stream is closed at the end of the statement, so the file is in place before the
    // apply starts.
    std::ofstream(gate) << "the device is taken now";
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconGear, "Edit")));
    // This device fails the new settings, while the gate file fails the return to the old ones.
    // Both are needed to leave the old camera being retried.
    Windows().edit.edited.device = "fail-start";
    Windows().edit.edited.minLength = 17.0f;
    ASSERT_TRUE(ui_.ClickText("OK"));

    ASSERT_TRUE(old->Reconnecting());
    EXPECT_TRUE(ui_.HasText("Fail to Change Camera Settings"));
    EXPECT_TRUE(ui_.HasText("The camera keeps its previous settings."));
    // The refused fail-start and 17 must be gone from the editor, or the next OK would apply them
    // again unnoticed.
    EXPECT_EQ(Windows().edit.edited.device, "bgr;gate=" + gate);
    EXPECT_NE(Windows().edit.edited.minLength, 17.0f);
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_TRUE(ui_.WindowDrawn("Camera Settings"));
    EXPECT_TRUE(ui_.HasText("Reconnecting"));
    EXPECT_TRUE(old->Detecting()) << "counted in the header, a green dot in the sidebar";
    EXPECT_TRUE(ui_.HasText(IconLabel(kIconPause, "Pause")));
    EXPECT_FALSE(ui_.HasText(IconLabel(kIconPlay, "Resume")));
    // Frees the device again before the fixture is torn down.
    std::filesystem::remove(gate);
}

// An empty device is refused before the running camera is touched. The message is the one for a
// failed add, although the settings window was used.
TEST_F(LiveCameras, SettingsOkWithAnEmptyDeviceRefusesAsAnAdd) {
    const std::shared_ptr<CamPlugin> old = AddRunning("Roof", "bars");
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconGear, "Edit")));
    Windows().edit.edited.device.clear();
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_TRUE(ui_.HasText("Fail to Add Camera"));
    EXPECT_EQ(SelectedCamera, old);
    EXPECT_EQ(old->Config().device, "bars");
}

// Deletion starts from a right-click in the sidebar, so the camera in question need not be the
// selected one.
class LiveDelete : public LiveCameras {
protected:
    // Right-clicks `name` in the sidebar and chooses Delete.
    void AskToDelete(const std::string& name) {
        // Draws the sidebar once so that cameras added just before have a row to click.
        ui_.Frame();
        const auto row = SidebarText(name);
        ASSERT_TRUE(row.has_value());
        RightClick(row->GetCenter());
        ASSERT_TRUE(ui_.ClickText(IconLabel(kIconBin, "Delete")));
        // The confirmation is left open; the test itself decides what to click in it.
        ASSERT_TRUE(ui_.WindowDrawn("Delete Camera"));
    }
};

TEST_F(LiveDelete, ConfirmedDeleteForgetsTheRightClickedCamera) {
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    const std::shared_ptr<CamPlugin> garden = AddRunning("Garden", "gray");
    // Roof is selected while Garden is deleted, so a delete that went by the selection would
    // remove the wrong camera and be noticed.
    SelectedCamera = roof;
    AskToDelete("Garden");
    EXPECT_TRUE(ui_.HasText("Confirm to delete camera Garden ?"));
    ASSERT_TRUE(ui_.ClickText("OK"));

    EXPECT_FALSE(ui_.WindowDrawn("Delete Camera"));
    EXPECT_FALSE(Listed(garden));
    // The test's own pointer keeps the object alive after it has left the list, so its state can
    // still be read.
    EXPECT_FALSE(garden->Running());
    EXPECT_EQ(CameraRows(), 1);
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras[0].name, "Roof");
    EXPECT_FALSE(CameraOutputs().FindLive(garden->Config().id).has_value());
    ui_.Frame();
    // Read after a further frame, when the page has been drawn without the window: the right-click
    // on Garden must not have cost Roof its selection.
    EXPECT_EQ(SelectedCamera, roof);
}

TEST_F(LiveDelete, DeletingTheOnlyCameraLeavesTheHint) {
    AddRunning("Roof", "bars");
    AskToDelete("Roof");
    ASSERT_TRUE(ui_.ClickText("OK"));
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("No cameras. Add one from the sidebar."));
    EXPECT_TRUE(RuntimeCameras.empty());
}

// Without a database both cameras have id -1, so the id cannot tell them apart. A delete that
// matched by id would take both configurations.
TEST_F(LiveDelete, CamerasWithoutRowsAreDeletedOneByOne) {
    database_->Withdraw();
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    const std::shared_ptr<CamPlugin> garden = AddRunning("Garden", "gray");
    ASSERT_EQ(roof->Config().id, -1);
    ASSERT_EQ(garden->Config().id, -1);
    AskToDelete("Garden");
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_FALSE(Listed(garden));
    EXPECT_TRUE(Listed(roof));
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras[0].name, "Roof");
    // The database is put back for the fixture's teardown.
    database_->Install();
}

TEST_F(LiveDelete, RefusedInvalidationKeepsTheCameraAndShowsWhyWithOnlyOk) {
    // Both cameras are added before updates are refused, since an add needs an update of the row
    // as well.
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    const std::shared_ptr<CamPlugin> garden = AddRunning("Garden", "gray");
    // Dropping the calibration basis rewrites the camera row.
    RefuseCameraRows("UPDATE", "camera rows are read-only");
    AskToDelete("Garden");
    ASSERT_TRUE(ui_.ClickText("OK"));
    ui_.Frame();  // the window fits its new content

    EXPECT_TRUE(ui_.WindowDrawn("Delete Camera"));
    EXPECT_TRUE(ui_.HasText(Windows().deleteError));
    EXPECT_FALSE(Windows().deleteError.empty());
    // With the reason shown there is nothing left to confirm, so the window offers just the OK
    // that closes it.
    EXPECT_FALSE(ui_.HasText("Cancel"));
    EXPECT_TRUE(Listed(garden));
    EXPECT_TRUE(garden->Running());
    EXPECT_EQ(CameraRows(), 2);
    EXPECT_EQ(TheAppConfig.cameras.size(), 2u);
    // This OK must not try the delete again; both cameras are still listed after it.
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_FALSE(ui_.WindowDrawn("Delete Camera"));
    EXPECT_TRUE(Listed(roof));
    EXPECT_TRUE(Listed(garden));
}

TEST_F(LiveDelete, DatabaseFailureShowsItsReasonAndKeepsTheNextCamera) {
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    const std::shared_ptr<CamPlugin> garden = AddRunning("Garden", "gray");
    // Only DELETE is refused here, so the update for the calibration basis goes through and the
    // failure comes later than in the test above, when the camera has already been stopped.
    RefuseCameraRows("DELETE", "camera rows are kept");
    AskToDelete("Garden");
    ASSERT_TRUE(ui_.ClickText("OK"));

    // Stopped and forgotten before the row failed; the row stays.
    EXPECT_FALSE(Listed(garden));
    EXPECT_EQ(CameraRows(), 2);
    EXPECT_TRUE(ui_.WindowDrawn("Delete Camera"));
    EXPECT_TRUE(ui_.HasText("camera rows are kept"));
    // The next selected camera is not offered for deletion.
    EXPECT_FALSE(ui_.HasText("Confirm to delete camera Roof ?"));
    // Garden is gone from the list by now, so an OK that still deleted would hit Roof. It must
    // only close the window.
    ASSERT_TRUE(ui_.ClickText("OK"));
    EXPECT_FALSE(ui_.WindowDrawn("Delete Camera"));
    EXPECT_TRUE(Listed(roof));
    EXPECT_TRUE(roof->Running());
}

}  // namespace
