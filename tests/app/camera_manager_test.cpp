/*
 * Replaces cameras through ApplyCameraConfigChange and checks that the running list, the
 * selection, the configuration in memory, the database row and the output registry agree
 * afterwards. A test usually starts the stored camera with Run, applies a changed copy against the
 * record it replaces, and then looks at all of these places. A successful change swaps in a new
 * camera object, while a failed one must leave the old object listed and the stored data as it
 * was. Further tests cover calibration invalidation and reset, configuration paths, removal,
 * diagnostics and the loading of calibration snapshots.
 */
#include "app/camera_manager.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "records/app_config.h"
#include "app/camera_publish.h"
#include "app/mask_registry.h"
#include "app/memory_monitor.h"
#include "app/output_registry.h"
#include "tests/app/camera_rig.h"
#include "tests/support/log_capture.h"

namespace {

// One camera, East, is stored and configured but not started, so a test can choose between
// replacing a live camera and starting from none.
class CameraManager : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        // These must be set before StoreCamera, which writes the row and copies the record into
        // TheAppConfig. Later edits to east_ reach neither of them.
        east_.daytimeDetect = true;
        east_.calibRmsPx = 0.7;
        StoreCamera(east_, "East");
    }

    // Starts a camera for `config` as start-up does and lists it.
    std::shared_ptr<CamPlugin> Run(const CameraConfig& config, const std::string& config_path = "old.config") {
        auto camera = MakeCamPlugin(config, &GlobalMeteorQueue(), TheAppConfig.station,
                                    FindPluginEntry(Plugins->camera, config.type), &Plugins->detector);
        camera->ResetStopRequest();
        EXPECT_TRUE(camera->Start());
        // The path given here is what the tests later look up in CameraOutputs, to see whether an
        // apply kept or replaced it.
        PublishCameraMask(camera, config_path);
        return camera;
    }

    // Makes every later update of a camera row fail inside the database.
    void FreezeCameraRows() {
        // A second connection is enough because the trigger is kept in the database file and so
        // binds the application's connection too. Inserts and reads still work. Call this once per
        // test, as creating the same trigger again would fail.
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER frozen BEFORE UPDATE ON camera BEGIN SELECT RAISE(ABORT, 'camera rows are frozen'); END");
    }

    CameraConfig east_;
};

TEST_F(CameraManager, DetectorChangeKeepsCalibrationAndStoresTheRow) {
    auto old = Run(east_);
    SelectedCamera = old;
    CameraConfig changed = east_;
    // A detector setting leaves device, width and height alone, so calibration 5 stays valid. The
    // camera is still replaced by a new object.
    changed.brightThreshold = 40;
    std::string error;
    // The empty path argument means that no new configuration file is named, which is why
    // old.config is still expected at the end.
    ASSERT_TRUE(ApplyCameraConfigChange(changed, east_, "", &error)) << error;

    ASSERT_EQ(RuntimeCameras.size(), 1u);
    auto now = RuntimeCameras[0];
    EXPECT_NE(now, old);
    // The selection pointed to the replaced camera, so it has to move on to the new one.
    EXPECT_EQ(SelectedCamera, now);
    EXPECT_FALSE(old->Running());
    EXPECT_TRUE(now->Running());
    EXPECT_TRUE(now->Detecting());
    EXPECT_EQ(now->Config().brightThreshold, 40);
    EXPECT_EQ(changed.activeCalibrationId, 5);
    EXPECT_TRUE(changed.calibEnabled);

    const CameraConfig row = StoredRow(east_.id);
    EXPECT_EQ(row.brightThreshold, 40);
    EXPECT_EQ(row.activeCalibrationId, 5);
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras[0].brightThreshold, 40);
    // The running camera's registered file is kept.
    EXPECT_EQ(CameraOutputs().Find(east_.id)->config_path, "old.config");
}

TEST_F(CameraManager, DeviceChangeClearsCalibrationEverywhere) {
    Calibrations->Put(CalibrationSnapshot{});
    auto old = Run(east_);
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type.
    for (auto change : {+[](CameraConfig& c) { c.device = "gray"; }, +[](CameraConfig& c) { c.width = 40; },
                        +[](CameraConfig& c) { c.height = 30; }}) {
        // Each pass starts from the result of the one before, so the second already has device
        // gray and calibration -1. It is a copy because the apply rewrites the entry in
        // TheAppConfig.
        CameraConfig current = TheAppConfig.cameras[0];
        CameraConfig changed = current;
        // Calibration is switched on again in every pass; otherwise the later passes would find it
        // cleared already and prove nothing.
        changed.calibEnabled = true;
        changed.activeCalibrationId = 5;
        change(changed);
        std::string error;
        ASSERT_TRUE(ApplyCameraConfigChange(changed, current, "new.config", &error)) << error;
        EXPECT_FALSE(changed.calibEnabled);
        // The caller's own record is updated as well, so what it holds after the call matches the
        // stored row.
        EXPECT_EQ(changed.activeCalibrationId, -1);
        EXPECT_EQ(changed.calibRmsPx, 0.0);
        const CameraConfig row = StoredRow(east_.id);
        EXPECT_EQ(row.device, changed.device);
        EXPECT_EQ(row.activeCalibrationId, -1);
        EXPECT_FALSE(row.calibEnabled);
        EXPECT_EQ(TheAppConfig.cameras[0].activeCalibrationId, -1);
        ASSERT_EQ(RuntimeCameras.size(), 1u);
        EXPECT_TRUE(RuntimeCameras[0]->Detecting());
        EXPECT_EQ(RuntimeCameras[0]->Config().activeCalibrationId, -1);
        EXPECT_EQ(CameraOutputs().Find(east_.id)->config_path, "new.config");
    }
}

TEST_F(CameraManager, FailedStartLeavesOldCameraRunningAndNothingChanged) {
    auto old = Run(east_);
    SelectedCamera = old;
    // The second pass relies on the first having put everything back: it applies against the same
    // east_ and expects the same camera object.
    for (const char* device : {"fail-open", "fail-start"}) {
        CameraConfig changed = east_;
        changed.device = device;
        std::string error;
        EXPECT_FALSE(ApplyCameraConfigChange(changed, east_, "", &error));
        EXPECT_EQ(error, "Failed to restart camera 'East'");
        ASSERT_EQ(RuntimeCameras.size(), 1u);
        // Comparing pointers shows that the original object went on, not a new camera made from
        // the old settings.
        EXPECT_EQ(RuntimeCameras[0], old);
        EXPECT_TRUE(old->Running());
        EXPECT_EQ(SelectedCamera, old);
        EXPECT_EQ(TheAppConfig.cameras[0].device, "bgr");
        EXPECT_EQ(StoredRow(east_.id).device, "bgr");
        EXPECT_EQ(StoredRow(east_.id).activeCalibrationId, 5);
        EXPECT_EQ(CameraOutputs().Find(east_.id)->config_path, "old.config");
    }
}

// The stream is briefly down during an apply: the old camera cannot come
// back at once, so it is retried on the lost-stream schedule, shown as
// reconnecting, and runs again once the device is free.
TEST_F(CameraManager, OldCameraThatCannotRestartIsRetriedUntilItRuns) {
    const std::string gate = dir_ / "busy";
    // Changed after StoreCamera, so the gate is in the record handed to Run and to the apply,
    // while the stored row still says bgr.
    east_.device = "bgr;gate=" + gate;
    LogCapture log;  // installed before the camera's thread logs
    // The rig's TearDown switches this off again before it ends the retries.
    AppRunning = true;
    auto old = Run(east_);
    // Written after Run, so the first start succeeds and the restart during the rollback is the
    // one that finds the device taken.
    std::ofstream(gate) << "the device is taken now";
    CameraConfig changed = east_;
    changed.device = "fail-start";
    std::string error;
    EXPECT_FALSE(ApplyCameraConfigChange(changed, east_, "", &error));
    EXPECT_EQ(error, "Failed to restart camera 'East'");
    EXPECT_THAT(log.Lines(), ::testing::Contains("error|Failed to restart camera " + std::to_string(east_.id) +
                                                 " after replacement rollback"));
    EXPECT_FALSE(old->Running());
    EXPECT_TRUE(old->Reconnecting());
    // Retried, it still counts as a camera that runs: Pause offered, counted in the header.
    EXPECT_TRUE(old->Detecting());
    ASSERT_EQ(RuntimeCameras.size(), 1u);  // kept
    EXPECT_EQ(RuntimeCameras[0], old);
    // The pause is set on the waiting camera, and the retry that later starts it must not switch
    // detection back on.
    old->SetDetecting(false);  // paused while it waits

    std::filesystem::remove(gate);
    // The log announces the first retry after 2 s, so 30 s leaves room for several. A steady clock
    // keeps the limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The retry clears the reconnecting state just after the start returns.
    while ((!old->Running() || old->Reconnecting()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(old->Running()) << "not restarted within 30 s of the device coming back";
    EXPECT_FALSE(old->Reconnecting());
    EXPECT_FALSE(old->Detecting()) << "the pause chosen while it was retried holds";
    EXPECT_THAT(log.Lines(), ::testing::Contains("warning|Failed to start camera 'East'; reconnecting in 2s"));

    // A later apply takes the camera off the schedule before replacing it.
    CameraConfig gain = east_;
    gain.gain = 4;
    ASSERT_TRUE(ApplyCameraConfigChange(gain, east_, "", &error)) << error;
    ASSERT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_TRUE(RuntimeCameras[0]->Running());
}

TEST_F(CameraManager, CameraTypeFallsBackToFirstPlugin) {
    CameraConfig changed = east_;
    changed.type = "";
    std::string error;
    ASSERT_TRUE(ApplyCameraConfigChange(changed, east_, "", &error)) << error;
    // The type that was chosen is written back into the caller's record, so the empty string does
    // not stay there.
    EXPECT_EQ(changed.type, "ONESHOT");

    // Running cameras point into the registry: stop them before emptying it.
    for (const auto& camera : RuntimeCameras) camera->Stop(false);
    RuntimeCameras.clear();
    // The selection shares ownership of the camera, so clearing the list alone would keep it alive
    // beyond its plug-in entry.
    SelectedCamera.reset();
    Plugins->camera.clear();
    CameraConfig again = TheAppConfig.cameras[0];
    again.type = "";
    // With no plug-in registered there is no first one to fall back to, so the empty type fails
    // just as an unknown one does.
    EXPECT_FALSE(ApplyCameraConfigChange(again, TheAppConfig.cameras[0], "", &error));
    EXPECT_EQ(error, "No plugin for camera type ''");
    again.type = "GONE";
    EXPECT_FALSE(ApplyCameraConfigChange(again, TheAppConfig.cameras[0], "", &error));
    EXPECT_EQ(error, "No plugin for camera type 'GONE'");
}

TEST_F(CameraManager, WithoutRunningCameraTheNewOneIsStartedAndListed) {
    CameraConfig changed = east_;
    changed.id = -1;  // takes the replaced record's id
    changed.gain = 9;
    std::string error;
    ASSERT_TRUE(ApplyCameraConfigChange(changed, east_, "", &error)) << error;
    EXPECT_EQ(changed.id, east_.id);
    ASSERT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_TRUE(RuntimeCameras[0]->Running());
    // Nothing was selected before, so the camera that was just started becomes the selection.
    EXPECT_EQ(SelectedCamera, RuntimeCameras[0]);
    EXPECT_EQ(StoredRow(east_.id).gain, 9);
    // With neither a path argument nor a registered file, the path is built from the camera's
    // name.
    EXPECT_EQ(CameraOutputs().Find(east_.id)->config_path, BaseFolder + "/configs/East.config");
}

TEST_F(CameraManager, SelectionOfAnotherCameraIsKept) {
    // The copy starts with East's id, and InsertCamera then gives it the id of its own row.
    CameraConfig west = east_;
    west.name = "West";
    west.device = "gray";
    {
        // The lock is held for the insert alone. A std::mutex cannot be locked twice by one
        // thread, and the calls below work with the database too.
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        DataBaseInstance->InsertCamera(west);
    }
    auto e = Run(east_);
    auto w = Run(west);
    SelectedCamera = w;
    CameraConfig changed = east_;
    changed.gain = 3;
    std::string error;
    ASSERT_TRUE(ApplyCameraConfigChange(changed, east_, "", &error)) << error;
    EXPECT_EQ(SelectedCamera, w);
    ASSERT_EQ(RuntimeCameras.size(), 2u);
    EXPECT_EQ(RuntimeCameras[0], w);  // the replaced entry went, the new one is appended
    EXPECT_NE(RuntimeCameras[1], e);
    EXPECT_TRUE(w->Running());
}

struct RollbackCase {
    const char* label;
    // The value -2 is a marker for the real id of the stored camera, which is known only once the
    // test runs. The value -1 is used as it stands.
    int32_t old_id;
    int32_t new_id;
    std::string error;
};

TEST_F(CameraManager, RefusedInvalidationRollsBackAfterTheNewCameraStarted) {
    const RollbackCase cases[] = {
        {"replaced record without id", -1, -1, "invalid_camera_invalidation"},
        {"new record with another id", -2, 99, "replacement_camera_id_mismatch"},
    };
    auto old = Run(east_);
    for (const RollbackCase& test : cases) {
        SCOPED_TRACE(test.label);
        CameraConfig replaced = east_;
        replaced.id = test.old_id == -2 ? east_.id : test.old_id;
        CameraConfig changed = east_;
        changed.id = test.new_id;
        // A new device makes the old calibration invalid, and that step is the one that refuses
        // these ids. With ids 99 and East's own, for example, the result is a mismatch.
        changed.device = "gray";
        // Empties the record of calls left by Run or by the previous case, so the sequence checked
        // below belongs to this apply alone.
        TakeLedger();
        std::string error;
        EXPECT_FALSE(ApplyCameraConfigChange(changed, replaced, "", &error));
        EXPECT_EQ(error, test.error);
        // The new camera is made (c), the old one stopped and closed (t l), the
        // new one opened and started (o s), then stopped and closed again (t l),
        // the old one reopened and restarted (o s) and the new one destroyed (d).
        EXPECT_EQ(TakeLedger(), "ctlostlosd");
        ASSERT_EQ(RuntimeCameras.size(), 1u);
        EXPECT_EQ(RuntimeCameras[0], old);
        EXPECT_TRUE(old->Running());
        EXPECT_EQ(StoredRow(east_.id).device, "bgr");
        EXPECT_EQ(StoredRow(east_.id).activeCalibrationId, 5);
        EXPECT_EQ(TheAppConfig.cameras[0].device, "bgr");
    }
}

TEST_F(CameraManager, DatabaseFailureRollsBackWithItsMessage) {
    // The default logger is swapped only while no camera thread logs.
    LogCapture log;
    auto old = Run(east_);
    // The freeze comes after the start, so the running camera is in place and the apply's own row
    // update is what fails.
    FreezeCameraRows();
    CameraConfig changed = east_;
    changed.gain = 50;
    std::string error;
    EXPECT_FALSE(ApplyCameraConfigChange(changed, east_, "", &error));
    EXPECT_THAT(error, ::testing::HasSubstr("camera rows are frozen"));
    ASSERT_EQ(RuntimeCameras.size(), 1u);
    EXPECT_EQ(RuntimeCameras[0], old);
    EXPECT_TRUE(old->Running());
    // The configuration in memory must not run ahead of the database: the gain stays 0, although
    // 50 was asked for.
    EXPECT_EQ(TheAppConfig.cameras[0].gain, 0);
    EXPECT_THAT(LastDatabaseError, ::testing::StartsWith("UpdateCamera: "));
    // Stopped here and not left to TearDown, because log goes out of scope first and the camera's
    // thread must not be logging by then.
    old->RequestStop();
    old->Stop(false);
}

TEST_F(CameraManager, RemovedCameraLeavesListAndRegistriesButKeepsRunning) {
    auto camera = Run(east_);
    Image mask(4, 4, ImageFormatGray8);
    ASSERT_TRUE(MaskSnapshots().Publish(east_.id, mask, 4));
    RemoveRuntimeCamera(camera);
    // A null camera is accepted and changes nothing.
    RemoveRuntimeCamera(nullptr);
    EXPECT_TRUE(RuntimeCameras.empty());
    EXPECT_FALSE(CameraOutputs().Find(east_.id).has_value());
    EXPECT_EQ(MaskSnapshots().Get(east_.id), nullptr);
    EXPECT_TRUE(camera->Running());
    // TearDown stops the cameras it finds in RuntimeCameras, and this one is no longer there.
    camera->Stop(false);
    EXPECT_EQ(TheAppConfig.cameras.size(), 1u);
}

TEST_F(CameraManager, ConfigPathPrefersArgumentThenRegistryThenName) {
    CameraConfig c = east_;
    EXPECT_EQ(CameraConfigPathFor(c, "given.config"), "given.config");
    EXPECT_EQ(CameraConfigPathFor(c), BaseFolder + "/configs/East.config");
    RegisterCameraOutput(c, "registered.config");
    EXPECT_EQ(CameraConfigPathFor(c), "registered.config");
    // Without a valid id the registered path no longer applies, and the empty name is replaced by
    // camera.
    c.id = -1;
    c.name = "";
    EXPECT_EQ(CameraConfigPathFor(c), BaseFolder + "/configs/camera.config");
    CameraOutputs().EraseLive(east_.id);
}

TEST_F(CameraManager, UpsertReplacesTheSameCameraOrAppends) {
    CameraConfig same = east_;
    same.gain = 4;
    UpsertCameraConfig(same);
    CameraConfig other;
    other.name = "North";
    // North matches no listed record, so it goes behind East, which was updated in place.
    UpsertCameraConfig(other);
    ASSERT_EQ(TheAppConfig.cameras.size(), 2u);
    EXPECT_EQ(TheAppConfig.cameras[0].gain, 4);
    EXPECT_EQ(TheAppConfig.cameras[1].name, "North");
}

TEST_F(CameraManager, PersistWithoutDatabaseSucceeds) {
    database_->Withdraw();
    std::string error;
    // Having no database counts as success, not as an error, so a caller can go on with the
    // configuration in memory.
    EXPECT_TRUE(PersistCameraConfig(east_, &error));
    database_->Install();
}

TEST(CalibrationInvalidation, BadArgumentsCallNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case breaks one rule: the id must not be -1, the reason must not be empty, and the time
    // must be finite and above zero.
    struct Case {
        int32_t id;
        std::string reason;
        double time;
    } cases[] = {{-1, "camera_replaced", 1e9}, {3, "", 1e9},
                 {3, "camera_replaced", 0.0},  {3, "camera_replaced", -5.0},
                 {3, "camera_replaced", nan},  {3, "camera_replaced", std::numeric_limits<double>::infinity()}};
    for (const Case& test : cases) {
        CalibrationStore store;
        CalibrationSnapshot snapshot;
        snapshot.camera_id = 3;
        store.Put(snapshot);
        std::string error;
        EXPECT_FALSE(
            InvalidateCameraCalibrationBasis(nullptr, nullptr, &store, test.id, test.reason, test.time, &error));
        EXPECT_EQ(error, "invalid_camera_invalidation");
        // The snapshot is still there, so the arguments were refused before the store was touched.
        EXPECT_NE(store.Get(3), nullptr);
    }
    CalibrationStore store;
    CalibrationSnapshot snapshot;
    snapshot.camera_id = 3;
    store.Put(snapshot);
    // Starts with old text to show that a successful call empties the error.
    std::string error = "stale";
    // The same null pointers are passed as above, which shows that the refusals came from the id,
    // the reason or the time.
    EXPECT_TRUE(InvalidateCameraCalibrationBasis(nullptr, nullptr, &store, 3, "camera_deleted", 1e9, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(store.Get(3), nullptr);
}

TEST(CalibrationReset, ClearsEveryCalibrationField) {
    CameraConfig c;
    c.calibEnabled = true;
    c.activeCalibrationId = 2;
    c.calibModel = "poly";
    // Every number starts away from zero, so a field that the reset skipped would show up below.
    c.calibRmsPx = c.calibCenterRa = c.calibCenterDec = c.calibRollDeg = c.calibScaleX = c.calibScaleY = 1.0;
    c.embeddedCalibration.enabled = c.embeddedCalibration.has_solution = true;
    c.embeddedCalibration.version = 3;
    ResetCameraCalibration(&c);
    ResetCameraCalibration(nullptr);
    EXPECT_FALSE(c.calibEnabled);
    EXPECT_EQ(c.activeCalibrationId, -1);
    EXPECT_EQ(c.calibModel, "");
    for (double v : {c.calibRmsPx, c.calibCenterRa, c.calibCenterDec, c.calibRollDeg, c.calibScaleX, c.calibScaleY})
        EXPECT_EQ(v, 0.0);
    // The embedded version goes back to 1, not to 0 like the other numbers.
    EXPECT_EQ(c.embeddedCalibration.version, 1);
    EXPECT_FALSE(c.embeddedCalibration.Usable());
}

}  // namespace

namespace {

TEST_F(CameraManager, DiagnosticsListQueuesAndEveryCamera) {
    auto east = Run(east_);
    CameraConfig west = east_;
    west.id = 12;
    west.name = "West";
    west.device = "gray";
    west.detector_type = "DETX";  // not registered: the camera keeps no plug-in back-end
    west.color = true;
    // West is made but not started, so its line can be checked word for word, with fps=0 and 0/8
    // frames. East is running, so its changing figures are matched by pattern.
    auto w = MakeCamPlugin(west, &GlobalMeteorQueue(), TheAppConfig.station,
                           FindPluginEntry(Plugins->camera, "ONESHOT"), &Plugins->detector);
    w->SetDetecting(false);
    RuntimeCameras.push_back(w);
    // A null entry must not stop the listing, and it is counted in cameras=3.
    RuntimeCameras.push_back(nullptr);

    const std::vector<std::string> lines = CollectDiagnostics();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("queues meteor=[0-9]+ cameras=3"));
    const std::string id = std::to_string(east_.id);
    EXPECT_THAT(lines, ::testing::Contains(::testing::MatchesRegex(
                           "cam name=East id=" + id +
                           " cam_type=ONESHOT detector=builtin color=0 detecting=1 fps=[0-9.e+-]+ frame_q=[0-8]/8 "
                           "pending=0 resolution=32x24 tracking=[0-9]+ moving=[0-9]+")));
    EXPECT_THAT(lines, ::testing::Contains(
                           "cam name=West id=12 cam_type=ONESHOT detector=DETX color=1 detecting=0 fps=0 frame_q=0/8 "
                           "pending=0 resolution=32x24 tracking=n/a moving=n/a"));
    // Each camera's own memory lines follow its line.
    EXPECT_THAT(lines, ::testing::Contains(::testing::StartsWith("cam mem cfg ")));
    RuntimeCameras.pop_back();
}

}  // namespace

namespace {

TEST_F(CameraManager, CalibrationSnapshotAtStart) {
    CalibrationSnapshot cached;
    cached.camera_id = east_.id;
    // Without an active or usable embedded calibration any cached one goes.
    CameraConfig plain = east_;
    // Having no active calibration is a normal state, so the cached snapshot is dropped without a
    // log line.
    plain.activeCalibrationId = -1;
    Calibrations->Put(cached);
    LogCapture log;
    LoadCalibrationSnapshot(plain);
    EXPECT_EQ(Calibrations->Get(east_.id), nullptr);
    EXPECT_TRUE(log.Lines().empty());

    // An active calibration the database does not hold fails and is reported.
    Calibrations->Put(cached);
    // The record names calibration 5, but no such calibration was stored. The cached snapshot goes
    // too, so an outdated one is not used in its place.
    LoadCalibrationSnapshot(east_);
    EXPECT_EQ(Calibrations->Get(east_.id), nullptr);
    EXPECT_EQ(LastDatabaseError, "LoadCalibrationSnapshot: calibration_not_found");
    EXPECT_THAT(log.Lines(), ::testing::Contains(::testing::StartsWith("error|LoadCalibrationSnapshot: ")));

    // Without a database nothing happens.
    Calibrations->Put(cached);
    database_->Withdraw();
    LoadCalibrationSnapshot(east_);
    database_->Install();
    // The snapshot stays here, unlike after a failed lookup, because without a database there is
    // nothing to check it against.
    EXPECT_NE(Calibrations->Get(east_.id), nullptr);
}

}  // namespace
