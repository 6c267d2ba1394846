// Camera state rows, incarnations, lineage roots, camera rows and
// invalidation.
#include "tests/store/calstate_fixture.h"

#include <cmath>
#include <limits>

using namespace calstate_test;

// The first call writes the row and the second finds it, so the arguments count for a new row
// alone. That is why the second call passes another active id and root, 9 and "abc".
TEST_F(CalibrationStateTest, StateRowIsMadeOnceWithAFreshIncarnation) {
    // A negative camera id is refused by exception, not by an error text, before the checks below
    // rely on any row.
    EXPECT_THROW(service.EnsureCalibrationState(-1, -1, ""), std::invalid_argument);
    const CameraCalibrationState first = service.EnsureCalibrationState(5, -1, "");
    EXPECT_EQ(first.camera_id, 5);
    EXPECT_EQ(first.active_calibration_id, -1);
    EXPECT_EQ(first.previous_calibration_id, -1);
    EXPECT_EQ(first.pending_calibration_id, -1);
    EXPECT_EQ(first.root_fingerprint, "");
    EXPECT_TRUE(IsLowerHex(first.incarnation_id, 32));
    EXPECT_TRUE(IsTimestampText(first.updated_at));
    // Had these arguments been applied, the active id would now be 9. It stays -1 and the
    // incarnation stays the same, so repeated ensures are harmless to an existing row.
    const CameraCalibrationState second = service.EnsureCalibrationState(5, 9, "abc");
    EXPECT_EQ(second.incarnation_id, first.incarnation_id);
    EXPECT_EQ(second.active_calibration_id, -1);
    // Another camera gets its own incarnation, so the value identifies one life of one camera's
    // row.
    EXPECT_NE(service.EnsureCalibrationState(6, -1, "").incarnation_id, first.incarnation_id);
}

TEST_F(CalibrationStateTest, EmptyIncarnationIsRepairedAndItsNightsAdopted) {
    // Rows as an older program left them: no incarnation anywhere.
    Storage().Exec("INSERT INTO camera_calibration_state (camera_id, active_calibration_id) VALUES (3, 12)");
    // Both nights share one key but belong to different cameras. Camera 4 is the control:
    // repairing camera 3 must not touch its night.
    Storage().Exec("INSERT INTO camera_auto_calibration_night (camera_id, night_key) VALUES (3, '2026-01-01')");
    Storage().Exec("INSERT INTO camera_auto_calibration_night (camera_id, night_key) VALUES (4, '2026-01-01')");
    // The active id -1 passed here must not replace the stored 12; the repair fills in the
    // incarnation and leaves the bindings alone.
    const CameraCalibrationState repaired = service.EnsureCalibrationState(3, -1, "");
    ASSERT_EQ(repaired.incarnation_id.size(), 32u);
    EXPECT_EQ(repaired.active_calibration_id, 12);
    // Read back from the table, so that an incarnation made up for the return value alone would
    // not pass.
    EXPECT_EQ(State(3).incarnation_id, repaired.incarnation_id);
    const auto nights = Storage().GetAll(CameraAutoCalibrationNightTable());
    ASSERT_EQ(nights.size(), 2u);
    // The rows are taken in insertion order: index 0 is camera 3's night, index 1 is camera 4's.
    EXPECT_EQ(nights[0].camera_incarnation_id, repaired.incarnation_id);
    EXPECT_EQ(nights[1].camera_incarnation_id, "");
    EXPECT_EQ(service.GetRecentNights(3, 10).size(), 1u);
}

// The row is keyed by the id the caller brings, 7 here, and a second ensure with that id keeps the
// first row's contents.
TEST_F(CalibrationStateTest, CameraRowTakesTheRecordsIdAndIsNotDuplicated) {
    CameraConfig camera;
    camera.id = 7;
    camera.name = "east";
    camera.detector_options = "{ \"k\" : 1 }";
    // A default CameraConfig has had no id assigned, and a row cannot be made from it.
    EXPECT_THROW(
        {
            CameraConfig bad;
            service.EnsureCameraRow(bad);
        },
        std::invalid_argument);
    service.EnsureCameraRow(camera);
    // The changed name is what tells "left alone" from "overwritten": the stored name must still
    // be "east" after the second call.
    camera.name = "renamed";
    service.EnsureCameraRow(camera);
    const auto rows = Storage().GetAll(CameraTable());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 7);
    EXPECT_EQ(rows[0].name, "east");
    // The options are stored as compact JSON, so the spaces in the input text are gone. Compare
    // stored options with the compact form, not with the text that was passed in.
    EXPECT_EQ(rows[0].detector_options, "{\"k\":1}");
}

// The successful save comes first and sets the scene for the refusals: from then on the formal
// calibration has a root and is the camera's active one.
TEST_F(CalibrationStateTest, RootLineageIsRecordedOnceAndGuarded) {
    CameraConfig camera = AddCamera();
    CameraCalibration formal = ManualRow(camera.id, BaseSolution());
    // The id given by the insert is copied back into the record, because SaveRootLineage is handed
    // the record and must find the stored row through it.
    formal.id = static_cast<int>(Storage().Insert(CameraCalibrationTable(), formal));
    CameraCalibration automatic = ManualRow(camera.id, BaseSolution(), "event_stack");
    automatic.auto_generated = 1;
    automatic.id = static_cast<int>(Storage().Insert(CameraCalibrationTable(), automatic));

    std::string error = "stale";
    // An empty root is refused before anything is written, which the successful save of the same
    // record just below depends on.
    EXPECT_FALSE(service.SaveRootLineage(formal, "", &error));
    EXPECT_EQ(error, "invalid_root_lineage");
    ASSERT_TRUE(service.SaveRootLineage(formal, "00112233aabbccdd", &error)) << error;
    // The text still held "invalid_root_lineage" from the refused call, so this shows that a
    // success clears it.
    EXPECT_EQ(error, "");
    // Inserted without an incarnation; the next ensure repairs that.
    EXPECT_EQ(State(camera.id).incarnation_id, "");
    // Saving the root also made the state row and bound this calibration as the active one.
    EXPECT_EQ(State(camera.id).active_calibration_id, formal.id);
    EXPECT_EQ(db.GetCalibration(formal.id).root_fingerprint, "00112233aabbccdd");
    // Saving the same root again succeeds, so a caller may repeat the step; only a different root
    // is a mismatch.
    EXPECT_TRUE(service.SaveRootLineage(formal, "00112233aabbccdd", &error));

    struct Case {
        const char* what;
        CameraCalibration record;
        std::string root;
        const char* error;
    };
    // This copy keeps the id of a stored calibration and changes the camera alone. The id by
    // itself is therefore not enough: the row must also belong to the camera named in the record.
    CameraCalibration foreign = formal;
    foreign.camera_id = camera.id + 1;
    const Case cases[] = {
        {"another root", formal, "ffffffffffffffff", "root_fingerprint_mismatch"},
        {"automatic without root", automatic, "00112233aabbccdd", "automatic_calibration_has_no_root"},
        {"calibration of another camera", foreign, "00112233aabbccdd", "calibration_not_found"},
    };
    // The cases can share one database because a refusal changes nothing, and the message names
    // the case that failed.
    for (const Case& c : cases) {
        EXPECT_FALSE(service.SaveRootLineage(c.record, c.root, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    // Not the active calibration: refused and the root write rolled back.
    CameraCalibration other = ManualRow(camera.id, BaseSolution());
    // This record is stored, belongs to the camera and brings a well-formed root. Only the state
    // row, which names the formal calibration as active, stands in its way.
    other.id = static_cast<int>(Storage().Insert(CameraCalibrationTable(), other));
    EXPECT_FALSE(service.SaveRootLineage(other, "00112233aabbccdd", &error));
    EXPECT_EQ(error, "calibration_state_changed");
    EXPECT_EQ(db.GetCalibration(other.id).root_fingerprint, "");
}

// The steps build on each other: one open night must survive the refused calls, be closed by the
// accepted one, and then give way to a new night under the same key.
TEST_F(CalibrationStateTest, InvalidationEndsTheIncarnationAndUnbindsTheCamera) {
    CameraConfig camera = AddCamera();
    const CalibrationSnapshot base = AddCalibratedCamera(camera);
    const CameraAutoCalibrationNight night = OpenNight(base, "2026-01-15");
    // Kept now because the state row is deleted further down, and the next incarnation has to be
    // compared with this one.
    const std::string incarnation = State(camera.id).incarnation_id;

    struct Case {
        const char* what;
        int camera_id;
        std::string reason;
        double time;
        const char* text;
    };
    // NaN makes every ordered comparison false, so a plain test for time <= 0 would let it
    // through. It needs a case of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CameraConfig mismatch = camera;
    mismatch.id = camera.id + 1;
    const Case refused[] = {
        {"negative camera", -1, "replaced", 1e9, "invalid_camera_invalidation"},
        {"no reason", camera.id, "", 1e9, "invalid_camera_invalidation"},
        {"time zero", camera.id, "replaced", 0.0, "invalid_camera_invalidation"},
        {"negative time", camera.id, "replaced", -5.0, "invalid_camera_invalidation"},
        {"time NaN", camera.id, "replaced", nan, "invalid_camera_invalidation"},
    };
    for (const Case& c : refused) {
        const CalibrationStateResult r = service.InvalidateCamera(c.camera_id, c.reason, c.time);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.reason, c.text) << c.what;
    }
    // Camera, reason and time are all acceptable here, which leaves the replacement's differing id
    // as the sole ground for refusal.
    CalibrationStateResult r = service.InvalidateCamera(camera.id, "replaced", 1e9, &mismatch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.reason, "replacement_camera_id_mismatch");
    // The night is still open after six refused calls, so none of them did part of the work.
    EXPECT_EQ(Night(night.id).state, "Collecting");

    // A replacement for a camera whose row is gone: nothing happens.
    CameraConfig ghost;
    ghost.id = 99;
    service.EnsureCalibrationState(99, -1, "");
    // Camera 99 gets a state row and an open night but no camera row. The night would show it if
    // the call closed nights before finding the camera missing.
    const CameraAutoCalibrationNight ghostNight = service.GetOrCreateNight(99, "2026-01-15", -1, "", "", 0, 1.0);
    r = service.InvalidateCamera(99, "replaced", 1e9, &ghost);
    // Status 2 sets a missing row apart from the unacceptable arguments above, which give 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.reason, "replacement_camera_not_found");
    EXPECT_EQ(Night(ghostNight.id).state, "Collecting");
    // Without a replacement there is no camera row to update, so a camera with no rows at all
    // counts as success.
    EXPECT_EQ(service.InvalidateCamera(12345, "gone", 1e9).status, 0);

    // The real one: open nights of this incarnation closed, state gone, camera unbound.
    CameraConfig replacement = camera;
    replacement.name = "new lens";
    // The replacement claims a ready calibration of its own. The checks on the stored row show
    // that none of it is carried over and the camera starts unbound.
    replacement.embeddedCalibration.enabled = true;
    replacement.embeddedCalibration.has_solution = true;
    replacement.camera_plugin_options = "not json";
    r = service.InvalidateCamera(camera.id, "camera_replaced", 1.5e9, &replacement);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(Night(night.id).state, "FinalizedNoUpdate");
    EXPECT_EQ(Night(night.id).final_reason, "camera_replaced");
    // The end time is the one passed in, 1.5e9, not the clock's.
    EXPECT_EQ(Night(night.id).ended_at, 1.5e9);
    std::string error = "stale";
    // The starting text "stale" matters: false with an empty error means the row is absent, while
    // false with a text means the read failed.
    EXPECT_FALSE(service.GetCalibrationState(camera.id, &error));
    EXPECT_EQ(error, "");
    const CameraConfig stored = *service.GetCamera(camera.id);
    EXPECT_EQ(stored.name, "new lens");
    EXPECT_FALSE(stored.calibEnabled);
    EXPECT_EQ(stored.activeCalibrationId, -1);
    EXPECT_EQ(stored.calibModel, "");
    EXPECT_EQ(stored.calibScaleX, 0.0);
    EXPECT_EQ(stored.camera_plugin_options, "not json");  // refused, kept for repair

    // A new life: new incarnation, and the same key opens a new night.
    EXPECT_NE(service.EnsureCalibrationState(camera.id, -1, "").incarnation_id, incarnation);
    const CameraAutoCalibrationNight reopened = OpenNight(base, "2026-01-15");
    EXPECT_NE(reopened.id, night.id);
    EXPECT_EQ(reopened.state, "Collecting");
}

TEST_F(CalibrationStateTest, ReadsReportMissingRows) {
    std::string error;
    EXPECT_FALSE(service.GetCamera(404, &error));
    EXPECT_EQ(error, "camera_not_found");
    EXPECT_FALSE(service.GetCalibration(404, &error));
    EXPECT_EQ(error, "calibration_not_found");
    // A missing state row is an ordinary condition and leaves the error empty, unlike a missing
    // camera or calibration, which is named.
    EXPECT_FALSE(service.GetCalibrationState(404, &error));
    EXPECT_EQ(error, "");
}

// Both the database and the mutex are null, so each operation has to notice this before locking or
// reading, and report it in its usual way instead of crashing.
TEST_F(CalibrationStateTest, WithoutADatabaseEveryOperationFailsSoftly) {
    CalibrationStateService detached(nullptr, nullptr);
    EXPECT_EQ(detached.RecordQueueDrop(1, 1).status, 5);
    EXPECT_EQ(detached.RecordQueueDrop(1, 1).reason, "queue_drop_persistence_failed");
    std::string why;
    // The wording is left open here; the caller is only promised some text.
    EXPECT_FALSE(detached.RollbackCalibration(1, &why).applied);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(detached.GetCamera(1, &why));
    EXPECT_FALSE(why.empty());
}
