// Activation and cancellation refusals: each leaves the state row, the night
// and the camera's binding as they were.
#include "tests/store/calstate_fixture.h"

#include <fmt/format.h>

using namespace calstate_test;

namespace {

// One kind of damage done to a sound pending calibration, with the reason each operation must then
// report.
struct Case {
    const char* what;
    const char* setup;  // SQL run before the attempt; {0} is the camera id, {1} the pending id
    const char* activation;
    const char* cancellation;  // null: cancellation does not look that far
};

class ActivationTest : public CalibrationStateTest, public ::testing::WithParamInterface<Case> {
protected:
    CameraConfig camera;
    CalibrationSnapshot base;
    CameraAutoCalibrationNight night;
    int pendingId = -1;

    // Walks the regular path to a pending calibration: active base, open night, recorded
    // candidate, finalization, promotion. The order matters, since the candidate belongs to the
    // night and the promotion names the candidate, the base and its fingerprint.
    void SetUp() override {
        camera = AddCamera();
        base = AddCalibratedCamera(camera);
        night = OpenNight(base, "2026-01-15");
        const int candidate = Record(Candidate(night, 1, kNightStart + 60, base.root_fingerprint));
        ASSERT_EQ(service.BeginNightFinalization(night.id, kNightStart + 30000, 0).status, 0);
        const CalibrationPromotionResult r =
            service.PromoteCandidate(night.id, candidate, base.calibration_id, base.root_fingerprint, {});
        ASSERT_EQ(r.status, 0) << r.reason;
        pendingId = r.calibration_id;
    }

    // The camera row's active calibration; -2 when the row is gone.
    int BoundCalibration() {
        // -2 keeps a missing camera apart from a camera with no active calibration, which is -1.
        const std::optional<CameraConfig> row = service.GetCamera(camera.id);
        return row ? row->activeCalibrationId : -2;
    }
};

// Each row breaks one link: state row, pending id, calibration row, owning night or camera. In the
// row for another camera, `{0} + 1` is computed by the database, so camera 1 becomes 2.
const Case kCases[] = {
    {"no_state_row", "DELETE FROM camera_calibration_state WHERE camera_id = {0}", "calibration_state_not_found",
     "calibration_state_not_found"},
    {"nothing_pending", "UPDATE camera_calibration_state SET pending_calibration_id = -1", "no_pending_calibration",
     "no_pending_calibration"},
    {"pending_row_gone", "DELETE FROM cameraCalibration WHERE id = {1}", "pending_calibration_not_found", nullptr},
    {"pending_row_of_another_lineage", "UPDATE cameraCalibration SET root_fingerprint = 'x' WHERE id = {1}",
     "root_fingerprint_mismatch", nullptr},
    {"pending_row_of_another_camera", "UPDATE cameraCalibration SET camera_id = {0} + 1 WHERE id = {1}",
     "root_fingerprint_mismatch", nullptr},
    {"two_nights_promoted_it",
     "INSERT INTO camera_auto_calibration_night (camera_id, night_key, state, promoted_calibration_id) "
     "VALUES ({0}, 'twin', 'Pending', {1})",
     "pending_night_not_found", "pending_night_not_found"},
    {"its_night_closed", "UPDATE camera_auto_calibration_night SET state = 'FinalizedNoUpdate'",
     "pending_night_not_found", "pending_night_not_found"},
    // Binding comes after the state swap: the swap must be undone.
    {"camera_row_gone", "DELETE FROM camera WHERE id = {0}", "camera_not_found", nullptr},
};

}  // namespace

TEST_P(ActivationTest, RefusalRollsBackWhole) {
    const Case& c = GetParam();
    // The SQL is chosen at run time, hence fmt::runtime. Statements that use one placeholder or
    // none are fine, as fmt ignores surplus arguments.
    Storage().Exec(fmt::format(fmt::runtime(c.setup), camera.id, pendingId));
    // The baseline is taken after the damage, so that the comparison below sees just what the
    // refused calls changed.
    const int64_t nights = Count("camera_auto_calibration_night");
    const std::string nightState = Night(night.id).state;
    const std::optional<CameraCalibrationState> before = service.GetCalibrationState(camera.id);
    const int boundBefore = BoundCalibration();

    std::string why;
    const CalibrationSwitchResult r = service.ActivatePendingCalibration(camera.id, base.root_fingerprint, &why);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.calibration_id, -1);
    EXPECT_EQ(why, c.activation);
    // Runs on the state the refused activation left, so it also depends on that call having
    // changed nothing.
    if (c.cancellation) {
        EXPECT_FALSE(service.CancelPendingCalibration(camera.id, &why));
        EXPECT_EQ(why, c.cancellation);
    }

    const std::optional<CameraCalibrationState> after = service.GetCalibrationState(camera.id);
    // When the setup deleted the state row, it must still be absent: a refusal may not recreate
    // it.
    ASSERT_EQ(after.has_value(), before.has_value());
    if (after) {
        EXPECT_EQ(after->active_calibration_id, before->active_calibration_id);
        EXPECT_EQ(after->previous_calibration_id, before->previous_calibration_id);
        EXPECT_EQ(after->pending_calibration_id, before->pending_calibration_id);
    }
    EXPECT_EQ(Night(night.id).state, nightState);
    EXPECT_EQ(Count("camera_auto_calibration_night"), nights);
    // With the camera row deleted both sides are -2.
    EXPECT_EQ(BoundCalibration(), boundBefore);
}

// The case name becomes part of the test name, so it must consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ActivationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });
