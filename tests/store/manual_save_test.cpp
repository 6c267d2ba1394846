// Manual saves and imports of a camera's own calibration; rollback refusals.
#include "tests/store/calstate_fixture.h"

using namespace calstate_test;

namespace {

// Checks what SaveManualCalibration and RollbackCalibration return and what they leave in the
// SQLite tables. SetUp adds one uncalibrated camera, and tests that need an earlier calibration
// add it through AddCalibratedCamera. The refusal tests then make a call that has to fail and
// compare the reason text, the row counts, the calibration state and the caller's own objects with
// their values from before. A refused call must leave both the database and the passed-in camera
// and snapshot as they were, so those objects are filled with telltale values or copied first.
class ManualSaveTest : public CalibrationStateTest {
protected:
    CameraConfig camera;
    void SetUp() override { camera = AddCamera(); }

    // Calls the service with empty lists for the stars and for the argument after them. With
    // target left null the fixture's own camera is passed and takes up the new binding, so later
    // calls in the same test start from it. Pass a copy as target when the test has to compare the
    // camera before and after.
    bool Save(const CameraCalibration& row, const CalibrationSnapshot& snap, CalibrationSnapshot* out,
              std::string* reason, CameraConfig* target = nullptr) {
        return service.SaveManualCalibration(target ? *target : camera, row, snap, {}, {}, out, reason);
    }
};

}  // namespace

TEST_F(ManualSaveTest, InvalidRequestsTouchNothing) {
    const SkyFitSolution s = BaseSolution();
    CalibrationSnapshot out;
    std::string reason;
    CalibrationSnapshot zeroWidth = SnapshotOf(camera.id, s);
    zeroWidth.width = 0;
    // Goes with the row and snapshot that both carry -1. The ids do not contradict each other in
    // that case, so the refusal comes from the missing id and not from a mismatch.
    CameraConfig unsaved;
    struct Case {
        const char* what;
        CameraCalibration row;
        CalibrationSnapshot snap;
        CalibrationSnapshot* out;
        CameraConfig* target;
    };
    // Each case spoils one part of an otherwise matching request. The two "another camera" cases
    // shift the id by one in the row or in the snapshot alone, so both have to be compared with
    // the camera. The first case passes no out pointer, which must be noticed before anything is
    // written.
    const Case cases[] = {
        {"no out snapshot", ManualRow(camera.id, s), SnapshotOf(camera.id, s), nullptr, nullptr},
        {"width 0", ManualRow(camera.id, s), zeroWidth, &out, nullptr},
        {"calibration of another camera", ManualRow(camera.id + 1, s), SnapshotOf(camera.id, s), &out, nullptr},
        {"snapshot of another camera", ManualRow(camera.id, s), SnapshotOf(camera.id + 1, s), &out, nullptr},
        {"camera without id", ManualRow(-1, s), SnapshotOf(-1, s), &out, &unsaved},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Save(c.row, c.snap, c.out, &reason, c.target)) << c.what;
        EXPECT_EQ(reason, "invalid_manual_calibration") << c.what;
    }
    EXPECT_EQ(Count("cameraCalibration"), 0);
    // The same out object went through the cases in turn, so one early write to it would still
    // show here.
    EXPECT_EQ(out.calibration_id, -1);
}

TEST_F(ManualSaveTest, UnusableSolutionLeavesTheDatabaseAsItWas) {
    const CalibrationSnapshot first = AddCalibratedCamera(camera);
    const CameraCalibrationState before = State(camera.id);
    const CameraAutoCalibrationNight night = OpenNight(first, "2026-01-15");
    SkyFitSolution unsolved = BaseSolution();
    unsolved.converged = false;  // no root fingerprint for it
    // A copy, so that a change made by the service would differ from the untouched fixture camera
    // below.
    CameraConfig target = camera;
    CalibrationSnapshot out;
    std::string reason;
    EXPECT_FALSE(Save(ManualRow(camera.id, unsolved), SnapshotOf(camera.id, unsolved), &out, &reason, &target));
    EXPECT_EQ(reason, "invalid_manual_calibration");
    EXPECT_EQ(Count("cameraCalibration"), 1);
    // An unchanged incarnation and a night still "Collecting" show that the refusal came before
    // the old lineage was ended.
    EXPECT_EQ(State(camera.id).incarnation_id, before.incarnation_id);
    EXPECT_EQ(Night(night.id).state, "Collecting");
    EXPECT_EQ(target.activeCalibrationId, camera.activeCalibrationId);
    EXPECT_EQ(out.calibration_id, -1);

    CameraConfig missing = camera;
    // Config, row and snapshot agree on 500, so the request is well formed and fails at the camera
    // lookup, with a reason of its own.
    missing.id = 500;
    EXPECT_FALSE(Save(ManualRow(500, BaseSolution()), SnapshotOf(500, BaseSolution()), &out, &reason, &missing));
    EXPECT_EQ(reason, "camera_not_found");
    EXPECT_EQ(Count("cameraCalibration"), 1);
}

TEST_F(ManualSaveTest, RepeatedImportReusesTheStoredImport) {
    const SkyFitSolution s = BaseSolution();
    CalibrationSnapshot imported;
    std::string reason;
    ASSERT_TRUE(Save(ManualRow(camera.id, s, "config_import"), SnapshotOf(camera.id, s), &imported, &reason)) << reason;
    const std::string incarnation = State(camera.id).incarnation_id;

    CalibrationSnapshot again;
    CameraConfig fresh = camera;
    // Switched off in the copy so that finding it on again proves the reuse path also fills in the
    // caller's camera, not just the snapshot.
    fresh.calibEnabled = false;
    ASSERT_TRUE(Save(ManualRow(camera.id, s, "config_import"), SnapshotOf(camera.id, s), &again, &reason, &fresh));
    EXPECT_EQ(again.calibration_id, imported.calibration_id);
    EXPECT_EQ(again.root_fingerprint, imported.root_fingerprint);
    EXPECT_TRUE(fresh.calibEnabled);
    EXPECT_EQ(fresh.activeCalibrationId, imported.calibration_id);
    EXPECT_EQ(Count("cameraCalibration"), 1);
    // Reuse keeps the running lineage: no second row and no new incarnation.
    EXPECT_EQ(State(camera.id).incarnation_id, incarnation);

    // A manual calibration is never reused: it stores a row of its own.
    ASSERT_TRUE(Save(ManualRow(camera.id, s, "manual"), SnapshotOf(camera.id, s), &again, &reason));
    EXPECT_NE(again.calibration_id, imported.calibration_id);
    EXPECT_EQ(Count("cameraCalibration"), 2);
}

TEST_F(ManualSaveTest, ImportOverAManualCalibrationStoresANewRow) {
    CalibrationSnapshot manual = AddCalibratedCamera(camera);
    CalibrationSnapshot imported;
    std::string reason;
    // Reuse needs an earlier import. The active calibration here is a manual one, so the import
    // gets its own row, and its source kind is read back from the table.
    ASSERT_TRUE(Save(ManualRow(camera.id, BaseSolution(), "config_import"), SnapshotOf(camera.id, BaseSolution()),
                     &imported, &reason));
    EXPECT_NE(imported.calibration_id, manual.calibration_id);
    EXPECT_EQ(db.GetCalibration(imported.calibration_id).source_kind, "config_import");
}

TEST_F(ManualSaveTest, ImportWithoutRootIsRefusedAndLeavesTheCallersRecords) {
    // An imported row stored by an older program, active, without a root.
    CameraCalibration old = ManualRow(camera.id, BaseSolution(), "config_import");
    // Inserted straight into the table, past the service, so neither a root fingerprint nor a
    // calibration state is created along with it. The id is then bound to the camera by hand.
    old.id = static_cast<int>(Storage().Insert(CameraCalibrationTable(), old));
    camera.activeCalibrationId = old.id;
    db.UpdateCamera(camera);

    CameraConfig target = camera;
    // This value, the 4.0 below and the snapshot id 77 are markers. A partly carried out save
    // would overwrite at least one of them with the values of the import.
    target.calibEnabled = false;
    target.calibRmsPx = 4.0;
    CalibrationSnapshot out;
    out.calibration_id = 77;
    std::string reason;
    EXPECT_FALSE(Save(ManualRow(camera.id, BaseSolution(), "config_import"), SnapshotOf(camera.id, BaseSolution()),
                      &out, &reason, &target));
    EXPECT_EQ(reason, "existing_config_import_has_no_root");
    EXPECT_FALSE(target.calibEnabled);
    EXPECT_EQ(target.calibRmsPx, 4.0);
    EXPECT_EQ(out.calibration_id, 77);
    EXPECT_EQ(Count("cameraCalibration"), 1);
    // The refusal must not create a state row for the camera as a side effect.
    EXPECT_FALSE(service.GetCalibrationState(camera.id));
}

TEST_F(ManualSaveTest, ManualSaveFailingLateKeepsTheOldLineage) {
    const CalibrationSnapshot first = AddCalibratedCamera(camera);
    const CameraCalibrationState before = State(camera.id);
    const CameraAutoCalibrationNight night = OpenNight(first, "2026-01-15");
    // The binding of the camera row is the last write; make it fail.
    Storage().Exec("CREATE TRIGGER refuse_binding BEFORE UPDATE ON camera BEGIN SELECT RAISE(ABORT, 'locked'); END");
    CameraConfig target = camera;
    CalibrationSnapshot out;
    std::string reason;
    SkyFitSolution refit = BaseSolution();
    refit.pointing.scale_x = 119.0;
    // Three stars, so that star rows surviving the failed save would show in the count below.
    std::vector<CameraCalibrationStar> stars(3);
    EXPECT_FALSE(service.SaveManualCalibration(target, ManualRow(camera.id, refit), SnapshotOf(camera.id, refit), stars,
                                               {}, &out, &reason));
    // Tests for a leading "locked" only, because the storage layer may add text after the
    // trigger's message.
    EXPECT_EQ(reason.rfind("locked", 0), 0u) << reason;  // the storage error passed through
    // ABORT undoes just the failing UPDATE and leaves the transaction open. One calibration row
    // and no star rows therefore mean that the earlier writes of the save were rolled back with
    // it.
    EXPECT_EQ(Count("cameraCalibration"), 1);
    EXPECT_EQ(Count("cameraCalibrationStar"), 0);
    const CameraCalibrationState after = State(camera.id);
    EXPECT_EQ(after.incarnation_id, before.incarnation_id);
    EXPECT_EQ(after.active_calibration_id, first.calibration_id);
    EXPECT_EQ(Night(night.id).state, "Collecting");
    EXPECT_EQ(target.activeCalibrationId, first.calibration_id);
}

TEST_F(ManualSaveTest, RollbackRefusals) {
    std::string why;
    // No calibration has been saved yet, so there is no state row to roll back.
    EXPECT_FALSE(service.RollbackCalibration(camera.id, &why).applied);
    EXPECT_EQ(why, "calibration_state_not_found");
    const CalibrationSnapshot first = AddCalibratedCamera(camera);
    CameraCalibrationState state = State(camera.id);

    struct Case {
        const char* what;
        int previous;
        const char* reason;
    };
    CameraCalibration otherLineage = ManualRow(camera.id, BaseSolution());
    // The row exists and belongs to this camera; the root fingerprint is what sets it apart from
    // the active lineage.
    otherLineage.root_fingerprint = "9999999999999999";
    const int otherId = static_cast<int>(Storage().Insert(CameraCalibrationTable(), otherLineage));
    const Case cases[] = {
        {"right after a manual save", -1, "no_previous_calibration"},
        {"previous row gone", 4040, "previous_calibration_not_found"},
        {"previous of another lineage", otherId, "root_fingerprint_mismatch"},
    };
    for (const Case& c : cases) {
        // The state read once above is written back with a different previous id, so the active
        // calibration stays the first one in every round and the three cases do not build on each
        // other.
        state.previous_calibration_id = c.previous;
        Storage().Update(CameraCalibrationStateTable(), state);
        const CalibrationSwitchResult r = service.RollbackCalibration(camera.id, &why);
        EXPECT_FALSE(r.applied) << c.what;
        EXPECT_EQ(r.calibration_id, -1) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
        EXPECT_EQ(State(camera.id).active_calibration_id, first.calibration_id) << c.what;
    }
}
