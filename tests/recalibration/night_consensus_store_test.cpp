// A night's candidates recorded as rows of a real database, read back as the
// consensus takes them, and the choice promoted with its cluster numbers.
#include <gtest/gtest.h>

#include <map>

#include "consensus_night.h"
#include "recalibration/night_consensus.h"
#include "tests/store/calstate_fixture.h"

namespace {

// Gives these tests their own suite name; the service, the storage and the row helpers come from
// the base fixture.
class NightConsensusStoreTest : public calstate_test::CalibrationStateTest {};

TEST_F(NightConsensusStoreTest, ChoiceIsPromotedWithTheClusterNumbers) {
    namespace cn = consensus_night;
    CameraConfig camera = AddCamera();
    CalibrationSnapshot wanted = cn::Base();
    // The snapshot and the row must both name the camera just stored.
    wanted.camera_id = camera.id;
    CameraCalibration row = calstate_test::ManualRow(camera.id, wanted.solution);
    row.image_width = cn::kWidth;
    row.image_height = cn::kHeight;
    CalibrationSnapshot base;
    std::string reason;
    // The save fills base. Its calibration id and fingerprint are needed again at promotion, so
    // the test cannot continue without it.
    ASSERT_TRUE(service.SaveManualCalibration(camera, row, wanted, {}, {}, &base, &reason)) << reason;
    const CameraAutoCalibrationNight night = OpenNight(base, "2025-12-14", cn::kNightStart);

    // Four agree, two sit 15 px away.
    const double turns[] = {0.0, 0.02, 0.0, 0.0, 0.02, 0.0};
    std::map<int, NightConsensusCandidate> made;  // by event id
    for (int k = 0; k < 6; ++k) {
        const int event_id = 50 + k;
        // The id is 0 for now, as the database gives out the real one. The RMS falls from 0.50 for
        // event 50 to 0.45 for event 55.
        NightConsensusCandidate c =
            cn::Candidate(base, 0, event_id, cn::kNightStart + 600.0 * (k + 1), turns[k], 0.5 - 0.01 * k);
        // The consensus refuses candidates whose fingerprint differs from that of the base.
        c.root_fingerprint = base.root_fingerprint;
        CameraAutoCalibrationCandidate r =
            calstate_test::Candidate(night, event_id, c.event_time, base.root_fingerprint);
        r.image_width = c.image_width;
        r.image_height = c.image_height;
        r.solution_json = calstate_test::SolutionDocument(c.solution, base.root_fingerprint).dump();
        r.validation_rms_px = c.figures.validation_rms_px;
        r.validation_p90_px = c.figures.validation_p90_px;
        r.validation_max_px = c.figures.validation_max_px;
        r.inlier_count = c.figures.inlier_count;
        r.match_count = c.figures.match_count;
        r.detected_star_count = c.figures.eligible_star_count;
        r.grid_cell_count = c.figures.grid_cell_count;
        Record(r);
        made[event_id] = c;
    }
    // The night moves to Finalizing before its candidates are read, and promotion later returns it
    // to Pending.
    ASSERT_EQ(service.BeginNightFinalization(night.id, cn::kNightStart + 36000.0, 0).status, 0);
    EXPECT_EQ(Night(night.id).state, "Finalizing");

    // The rows give ids, events, times and figures; the solutions are the
    // ones written into them.
    std::vector<NightConsensusCandidate> candidates;
    for (const CameraAutoCalibrationCandidate& r : service.GetQualifiedCandidates(night.id, 4096)) {
        NightConsensusCandidate c = made.at(r.event_id);
        // Without the stored id all six candidates would share id 0, and duplicate ids make the
        // consensus reject the list.
        c.id = r.id;
        c.event_time = r.event_time;
        c.image_width = r.image_width;
        c.image_height = r.image_height;
        c.figures.validation_rms_px = r.validation_rms_px;
        candidates.push_back(c);
    }
    ASSERT_EQ(candidates.size(), 6u);

    const NightConsensusResult result =
        SelectNightConsensus(candidates, base, cn::Station(), EventRecalibrationConfig{});
    ASSERT_EQ(result.reason, "selected");
    // Row ids are not known in advance, so the expected one is looked up by event. Events 50, 52,
    // 53 and 55 agree, and the last has the lowest RMS of them.
    int expected_choice = -1;  // the smallest RMS of the agreeing four: event 55
    for (const NightConsensusCandidate& c : candidates) {
        if (c.event_id == 55) expected_choice = c.id;
    }
    EXPECT_EQ(result.selected_candidate_id, expected_choice);

    // The base's id and fingerprint go along with the choice, and cluster_ids carries the numbers
    // to be written to the rows.
    const CalibrationPromotionResult promoted = service.PromoteCandidate(
        night.id, result.selected_candidate_id, base.calibration_id, base.root_fingerprint, result.cluster_ids);
    ASSERT_EQ(promoted.status, 0) << promoted.reason;
    EXPECT_EQ(Night(night.id).state, "Pending");
    for (const auto& r : Storage().GetAll(CameraAutoCalibrationCandidateTable())) {
        // The four unturned candidates form cluster 0 and the two turned ones cluster 1. Every
        // stored row is checked, not just the chosen one.
        const int expected = turns[r.event_id - 50] == 0.0 ? 0 : 1;
        EXPECT_EQ(r.cluster_id, expected) << r.event_id;
        EXPECT_EQ(result.cluster_ids.at(r.id), expected);
    }
}

}  // namespace
