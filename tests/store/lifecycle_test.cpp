// One camera's calibration life over a real database: manual save, a night
// opened by its key, candidates, finalisation, promotion, report, activation,
// rollback, a cancelled second night and a new lineage by a second manual save.
#include "tests/store/calstate_fixture.h"

#include <cmath>

using namespace calstate_test;

// Follows one camera through states that build on each other, so the order of the blocks matters.
// Status 0 means the call was accepted; 3 appears where the night is in the wrong state for the
// call. The ids of each step are kept and compared with the rows read later.
TEST_F(CalibrationStateTest, ManualSaveThenNightPromotionActivationAndRollback) {
    // Manual save: the calibration, its stars and matches, the state row and the camera binding.
    CameraConfig camera = AddCamera();
    const SkyFitSolution solution = BaseSolution();
    // Two stars, of which only the second has a match, linked by obs_id 2.
    std::vector<CameraCalibrationStar> stars(2);
    stars[0].id = 77;  // ignored: the database gives ids
    stars[0].obs_id = 1;
    stars[1].obs_id = 2;
    std::vector<CameraCalibrationMatch> matches(1);
    matches[0].obs_id = 2;
    matches[0].catalog_id = 4711;
    matches[0].calibration_id = 999;  // ignored: the new calibration's id is used
    CalibrationSnapshot base;
    // Set beforehand to show that a successful call clears the text and does not just leave it
    // alone.
    std::string reason = "stale";
    ASSERT_TRUE(service.SaveManualCalibration(camera, ManualRow(camera.id, solution), SnapshotOf(camera.id, solution),
                                              stars, matches, &base, &reason));
    EXPECT_EQ(reason, "");
    ASSERT_GE(base.calibration_id, 0);
    EXPECT_TRUE(IsLowerHex(base.root_fingerprint, 16));
    EXPECT_TRUE(camera.calibEnabled);
    // The save changes the caller's camera record in place, so it already points to the new
    // calibration without being read again.
    EXPECT_EQ(camera.activeCalibrationId, base.calibration_id);
    EXPECT_EQ(camera.calibScaleX, 120.0);
    EXPECT_EQ(db.GetCalibrationStars(base.calibration_id).size(), 2u);
    ASSERT_EQ(db.GetCalibrationMatches(base.calibration_id).size(), 1u);
    EXPECT_EQ(db.GetCalibrationMatches(base.calibration_id)[0].catalog_id, 4711);
    const CameraCalibration baseRow = db.GetCalibration(base.calibration_id);
    EXPECT_EQ(baseRow.root_fingerprint, base.root_fingerprint);
    // Nineteen characters is the length of "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ(baseRow.created_at.size(), 19u);
    CameraCalibrationState state = State(camera.id);
    EXPECT_EQ(state.active_calibration_id, base.calibration_id);
    // In the state row -1 means no calibration. After a first manual save there is nothing to go
    // back to and nothing waiting.
    EXPECT_EQ(state.previous_calibration_id, -1);
    EXPECT_EQ(state.pending_calibration_id, -1);
    EXPECT_EQ(state.root_fingerprint, base.root_fingerprint);
    EXPECT_TRUE(IsLowerHex(state.incarnation_id, 32));

    // The night is named by its evening and opened once.
    StationCfg station;  // 23 N, 110 E, UTC+8
    const NightKeyResult key = NightKey(kNightStart, station);
    ASSERT_TRUE(key.in_night);
    ASSERT_EQ(key.key, "2026-01-15");
    const CameraAutoCalibrationNight night = OpenNight(base, key.key);
    EXPECT_EQ(night.state, "Collecting");
    EXPECT_EQ(night.camera_incarnation_id, state.incarnation_id);
    EXPECT_EQ(night.base_calibration_id, base.calibration_id);
    // Opening again with a start ten minutes later returns the same row: the key decides which
    // night it is, not the start time.
    EXPECT_EQ(OpenNight(base, key.key, kNightStart + 600).id, night.id);

    // Candidates: two qualified, one rejected whose payload is dropped.
    const double t1 = kNightStart + 3600;
    const double t2 = kNightStart + 1800;
    const int first = Record(Candidate(night, 11, t1, base.root_fingerprint));
    const int second = Record(Candidate(night, 12, t2, base.root_fingerprint));
    // Built with full payloads like the others, so the empty texts below are the service's doing.
    // The quality text is kept even for a rejected candidate.
    CameraAutoCalibrationCandidate rejected = Candidate(night, 13, t1, base.root_fingerprint);
    rejected.status = "Rejected";
    rejected.reject_reason = "too_few_stars";
    const int third = Record(rejected);
    const CameraAutoCalibrationCandidate storedRejected = Storage().Get(CameraAutoCalibrationCandidateTable(), third);
    EXPECT_EQ(storedRejected.solution_json, "");
    EXPECT_EQ(storedRejected.details_json, "");
    EXPECT_EQ(storedRejected.quality_json, R"({"score":0.9})");
    CameraAutoCalibrationNight counted = Night(night.id);
    // Each candidate counts once as processed and once by outcome: 3 is 2 qualified plus 1
    // rejected.
    EXPECT_EQ(counted.processed_count, 3);
    EXPECT_EQ(counted.qualified_count, 2);
    EXPECT_EQ(counted.rejected_count, 1);

    // The night ends; drops are counted before and at finalisation.
    EXPECT_EQ(service.RecordQueueDrop(night.id, 4).status, 0);
    // The last argument is added to the drops already counted: 4 and 1 give the 5 expected in the
    // row.
    const CalibrationStateResult finalizing = service.BeginNightFinalization(night.id, kNightStart + 36000, 1);
    EXPECT_EQ(finalizing.status, 0);
    EXPECT_EQ(finalizing.reason, "");
    CameraAutoCalibrationNight ended = Night(night.id);
    EXPECT_EQ(ended.state, "Finalizing");
    EXPECT_EQ(ended.queue_drop_count, 5);
    EXPECT_EQ(ended.ended_at, kNightStart + 36000);
    // Once the night is finalizing, its drop count is closed, so drops still to be counted have to
    // go in with the finalisation call.
    const CalibrationStateResult lateDrop = service.RecordQueueDrop(night.id, 1);
    EXPECT_EQ(lateDrop.status, 3);
    EXPECT_EQ(lateDrop.reason, "night_not_collecting");

    // Qualified candidates come in event-time order.
    const std::vector<CameraAutoCalibrationCandidate> qualified = service.GetQualifiedCandidates(night.id, 4097);
    ASSERT_EQ(qualified.size(), 2u);
    // The second candidate's event is 1800 s earlier, so it comes first despite its later
    // recording.
    EXPECT_EQ(qualified[0].id, second);
    EXPECT_EQ(qualified[1].id, first);

    // Promotion: a pending calibration that keeps the lineage.
    const CalibrationPromotionResult promoted = service.PromoteCandidate(
        night.id, first, base.calibration_id, base.root_fingerprint, {{first, 0}, {second, 1}});
    ASSERT_EQ(promoted.status, 0) << promoted.reason;
    EXPECT_EQ(promoted.reason, "");
    const CameraCalibration pending = db.GetCalibration(promoted.calibration_id);
    // Set by the promotion and not copied from the base, whose model name came from its distortion
    // type.
    EXPECT_EQ(pending.model, "pointing_only");
    EXPECT_EQ(pending.auto_generated, 1);
    EXPECT_EQ(pending.parent_calibration_id, base.calibration_id);
    EXPECT_EQ(pending.root_fingerprint, base.root_fingerprint);
    EXPECT_EQ(pending.source_kind, "event_stack");
    EXPECT_EQ(pending.source_event_id, 11);
    // Comes from the candidate's event time, not from the base, whose reference lies a day before
    // the night.
    EXPECT_EQ(pending.ref_time, t1);
    // The candidate's roll of 0.21 rad is about 12.03 degrees; the base's 0.2 would give 11.46.
    EXPECT_DOUBLE_EQ(pending.roll_deg, 0.21 * 180.0 / 3.141592653589793);
    EXPECT_DOUBLE_EQ(pending.center_ra, 1.251);
    EXPECT_EQ(pending.scale_x, 120.0);
    EXPECT_EQ(pending.quality_json, R"({"score":0.9})");
    // Compared as parsed JSON, so key order and spacing do not matter. Only the inner solution is
    // stored, without the fingerprint wrapper of the candidate's text.
    EXPECT_EQ(nlohmann::json::parse(pending.params_json), WriteSolutionJson(CandidateSolution(t1)));
    const auto promotedStars = db.GetCalibrationStars(promoted.calibration_id);
    ASSERT_EQ(promotedStars.size(), 3u);
    // Stars keep the order of the details array 3, 5, 8, so index 1 is the locked observation 5.
    EXPECT_EQ(promotedStars[1].obs_id, 5);
    EXPECT_EQ(promotedStars[1].locked, 1);
    // Exact comparison works here because 0.75 has an exact binary form.
    EXPECT_EQ(promotedStars[1].quality, 0.75f);
    const auto promotedMatches = db.GetCalibrationMatches(promoted.calibration_id);
    ASSERT_EQ(promotedMatches.size(), 2u);
    // The first match in the details has no weight and gets 1.0; the second keeps its 0.5.
    EXPECT_EQ(promotedMatches[0].weight, 1.0);
    EXPECT_EQ(promotedMatches[1].weight, 0.5);
    EXPECT_EQ(Storage().Get(CameraAutoCalibrationCandidateTable(), second).cluster_id, 1);
    EXPECT_EQ(State(camera.id).pending_calibration_id, promoted.calibration_id);
    CameraAutoCalibrationNight pendingNight = Night(night.id);
    EXPECT_EQ(pendingNight.state, "Pending");
    EXPECT_EQ(pendingNight.selected_candidate_id, first);
    EXPECT_EQ(pendingNight.promoted_calibration_id, promoted.calibration_id);

    // The first promotion moved the night to "Pending", so a repeat is refused and cannot create a
    // second calibration.
    const CalibrationPromotionResult again = service.PromoteCandidate(night.id, first, -1, "", {});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.reason, "night_not_finalizing");
    // A report result can be stored after the promotion; it has its own column and does not depend
    // on the night still being finalizing.
    EXPECT_EQ(service.RecordReportResult(night.id, "/data/report.html", "generated").status, 0);
    EXPECT_EQ(Night(night.id).report_status, "generated");

    // No rollback while a calibration waits.
    std::string why;
    // The waiting calibration was derived from the active one, so switching the active one under
    // it is refused until it is activated or cancelled.
    EXPECT_FALSE(service.RollbackCalibration(camera.id, &why).applied);
    EXPECT_EQ(why, "pending_calibration_exists");

    // Activation at the next night.
    CalibrationSwitchResult activated = service.ActivatePendingCalibration(camera.id, "", &why);
    EXPECT_FALSE(activated.applied);
    EXPECT_EQ(why, "root_fingerprint_mismatch");
    activated = service.ActivatePendingCalibration(camera.id, base.root_fingerprint, &why);
    ASSERT_TRUE(activated.applied) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(activated.calibration_id, promoted.calibration_id);
    state = State(camera.id);
    // The three slots shift together: pending becomes active, active becomes previous, and pending
    // returns to -1.
    EXPECT_EQ(state.active_calibration_id, promoted.calibration_id);
    EXPECT_EQ(state.previous_calibration_id, base.calibration_id);
    EXPECT_EQ(state.pending_calibration_id, -1);
    // Activation works by camera id, so the local `camera` still has the binding from the manual
    // save; the stored row has to be read.
    const CameraConfig bound = *service.GetCamera(camera.id);
    EXPECT_EQ(bound.activeCalibrationId, promoted.calibration_id);
    EXPECT_EQ(bound.calibModel, "pointing_only");
    EXPECT_DOUBLE_EQ(bound.calibCenterRa, 1.251);
    EXPECT_EQ(Night(night.id).state, "Activated");
    // The pending slot was emptied by the activation, so a repeated call finds nothing and reports
    // that with its own reason.
    EXPECT_EQ(service.ActivatePendingCalibration(camera.id, base.root_fingerprint, &why).applied, false);
    EXPECT_EQ(why, "no_pending_calibration");

    // Rollback toggles between the two newest calibrations of the lineage.
    CalibrationSwitchResult rolled = service.RollbackCalibration(camera.id, &why);
    ASSERT_TRUE(rolled.applied) << why;
    EXPECT_EQ(rolled.calibration_id, base.calibration_id);
    EXPECT_EQ(service.GetCamera(camera.id)->activeCalibrationId, base.calibration_id);
    rolled = service.RollbackCalibration(camera.id, &why);
    ASSERT_TRUE(rolled.applied);
    EXPECT_EQ(rolled.calibration_id, promoted.calibration_id);
    EXPECT_EQ(State(camera.id).previous_calibration_id, base.calibration_id);
    // Activation and rollback stay within one lineage, so the incarnation id the night was opened
    // with still holds.
    EXPECT_EQ(State(camera.id).incarnation_id, night.camera_incarnation_id);
}

TEST_F(CalibrationStateTest, CancelledPendingStaysStoredAndManualSaveStartsANewLineage) {
    CameraConfig camera = AddCamera();
    const CalibrationSnapshot base = AddCalibratedCamera(camera);
    // Kept now because the later manual save replaces it in the state row.
    const std::string oldIncarnation = State(camera.id).incarnation_id;

    // A promoted night, then cancelled by the operator.
    const CameraAutoCalibrationNight night = OpenNight(base, "2026-01-15");
    const int candidate = Record(Candidate(night, 1, kNightStart + 100, base.root_fingerprint));
    // Needed before the promotion, which is accepted only for a night that is finalizing.
    ASSERT_EQ(service.BeginNightFinalization(night.id, kNightStart + 30000, 0).status, 0);
    const CalibrationPromotionResult promoted =
        service.PromoteCandidate(night.id, candidate, base.calibration_id, base.root_fingerprint, {});
    ASSERT_EQ(promoted.status, 0) << promoted.reason;
    std::string why = "stale";
    ASSERT_TRUE(service.CancelPendingCalibration(camera.id, &why));
    EXPECT_EQ(why, "");
    EXPECT_EQ(Night(night.id).state, "FinalizedNoUpdate");
    EXPECT_EQ(Night(night.id).final_reason, "pending_cancelled");
    EXPECT_EQ(State(camera.id).pending_calibration_id, -1);
    // Cancelling only takes the calibration out of the pending slot. Its stars stay in the
    // database and can still be read by its id.
    EXPECT_EQ(db.GetCalibrationStars(promoted.calibration_id).size(), 3u);
    EXPECT_FALSE(service.CancelPendingCalibration(camera.id, &why));
    EXPECT_EQ(why, "no_pending_calibration");

    // Two open nights of the old incarnation, then a new manual calibration.
    const CameraAutoCalibrationNight collecting = OpenNight(base, "2026-01-16", kNightStart + 86400);
    const CameraAutoCalibrationNight finalizing = OpenNight(base, "2026-01-17", kNightStart + 2 * 86400);
    ASSERT_EQ(service.BeginNightFinalization(finalizing.id, kNightStart + 2 * 86400 + 30000, 0).status, 0);
    SkyFitSolution refit = BaseSolution();
    // A scale of 118 in place of 120 makes this a different calibration, and its fingerprint must
    // then differ from the first one.
    refit.pointing.scale_x = 118.0;
    CalibrationSnapshot fresh;
    ASSERT_TRUE(service.SaveManualCalibration(camera, ManualRow(camera.id, refit), SnapshotOf(camera.id, refit), {}, {},
                                              &fresh, &why))
        << why;
    EXPECT_NE(fresh.root_fingerprint, base.root_fingerprint);
    const CameraCalibrationState state = State(camera.id);
    // The new incarnation id separates rows of the old lineage from those that follow, although
    // the camera id stays the same.
    EXPECT_NE(state.incarnation_id, oldIncarnation);
    EXPECT_TRUE(IsLowerHex(state.incarnation_id, 32));
    EXPECT_EQ(state.active_calibration_id, fresh.calibration_id);
    // The earlier calibration is not kept as previous, so a rollback cannot cross from one lineage
    // into another.
    EXPECT_EQ(state.previous_calibration_id, -1);
    EXPECT_EQ(state.root_fingerprint, fresh.root_fingerprint);
    for (int id : {collecting.id, finalizing.id}) {
        EXPECT_EQ(Night(id).state, "FinalizedNoUpdate");
        EXPECT_EQ(Night(id).final_reason, "manual_calibration_saved");
        // The collecting night never went through finalisation, so its end time can only come from
        // the manual save.
        EXPECT_GT(Night(id).ended_at, 0.0);
    }
    // This night was already closed, so the manual save must leave its earlier reason in place.
    EXPECT_EQ(Night(night.id).final_reason, "pending_cancelled");
    EXPECT_FALSE(service.RollbackCalibration(camera.id, &why).applied);
    EXPECT_EQ(why, "no_previous_calibration");

    // The same key opens a new night under the new incarnation.
    const CameraAutoCalibrationNight reopened = OpenNight(fresh, "2026-01-16", kNightStart + 86400);
    // Key and start are those of the closed night, yet a new row appears: a night is found by its
    // incarnation as well as its key.
    EXPECT_NE(reopened.id, collecting.id);
    EXPECT_EQ(reopened.state, "Collecting");
    EXPECT_EQ(reopened.camera_incarnation_id, state.incarnation_id);
    // Only the reopened night counts; the three earlier ones are all in "FinalizedNoUpdate".
    EXPECT_EQ(service.GetOpenNights(camera.id, 10).size(), 1u);
}
