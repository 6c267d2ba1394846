// Candidate rows as task processing stores them, and read back for the
// night consensus.
#include "recalibration/candidate_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "astro/skyfit_json.h"
#include "recalibration/event_recalibration_service.h"

namespace {

using nlohmann::json;

// The 64-pixel width and the root fingerprint are set here because the tests look for both in the
// stored row.
EventRecalibrationTask Task() {
    EventRecalibrationTask task;
    task.request.camera_id = 3;
    task.request.event_id = 41;
    task.request.event_time = 1765750000.5;
    task.request.image_path = "/x/event.png";
    task.request.gray = Image(64, 48, ImageFormatGray8);
    task.base.root_fingerprint = "0123456789abcdef";
    return task;
}

// An accepted result with three matches but a single residual, so the row builder has to cope with
// matches that have none. Tests alter a copy to get their rejections.
EventRecalibrationProcessResult Solved() {
    EventRecalibrationProcessResult r;
    r.analysis.accepted = true;
    r.analysis.reason = 0;
    r.analysis.background_median = 31.25;
    r.solve.accepted = true;
    r.solve.solution.pointing.ra0_rad = 1.5;
    for (int i = 1; i <= 3; ++i) {
        StarObservation o;
        o.id = i;
        r.solve.observations.push_back(o);
        // Catalogue ids run from 101 to 103 against observation ids 1 to 3, so swapping the two
        // would show.
        r.solve.matches.push_back(StarMatch{i, 100 + i, 1.0, 9.0, 9.0});
    }
    r.solve.residuals.push_back(StarResidual{0.5, -0.5, 0.7, 77.0});  // fewer residuals than matches
    r.solve.figures.inlier_count = 2;
    r.solve.figures.validation_rms_px = 0.4;
    return r;
}

TEST(CandidateRecord, QualifiedRowCarriesSolutionAndDetails) {
    const EventRecalibrationTask task = Task();
    // The last argument is an overriding reason; 0 leaves the verdict to the solve, which is
    // accepted here.
    const CameraAutoCalibrationCandidate c = BuildCandidateRecord(task, task.base, 9, Solved(), 0);
    EXPECT_EQ(c.status, "Qualified");
    EXPECT_TRUE(c.reject_reason.empty());
    EXPECT_EQ(c.night_id, 9);
    EXPECT_EQ(c.image_width, 64);
    EXPECT_EQ(c.detected_star_count, 3);
    EXPECT_EQ(c.match_count, 3);
    EXPECT_EQ(c.cluster_id, -1);
    // The text is compared whole, so key order and number format count too: nlohmann's json sorts
    // keys by name, and reason 0 is written as "none".
    EXPECT_EQ(c.quality_json,
              R"({"accepted":true,"background_mad":0.0,"background_median":31.25,"masked_fraction":0.0,)"
              R"("reason":"none","saturated_fraction":0.0})");
    const json solution = json::parse(c.solution_json);
    // The fingerprint is stored beside the solution, not inside it, and reading the row back
    // depends on it.
    EXPECT_EQ(solution.at("root_fingerprint"), "0123456789abcdef");
    EXPECT_EQ(solution.at("solution"), WriteSolutionJson(Solved().solve.solution));
    const json matches = json::parse(c.details_json).at("matches");
    ASSERT_EQ(matches.size(), 3u);
    // The third member of the residual, 0.7, is the one written as residual_px.
    EXPECT_EQ(matches[0].at("residual_px"), 0.7);
    EXPECT_EQ(matches[0].at("catalog_id"), 101);
    EXPECT_EQ(matches[2].at("residual_dx"), 0.0);  // no residual of that index
    EXPECT_FALSE(matches[2].contains("residual"));
}

TEST(CandidateRecord, RejectionsNameTheirReason) {
    struct Case {
        const char* name;
        bool solve_accepted;
        RecalibrationReason solve_reason;
        RecalibrationReason override_reason;
        const char* reject_reason;
    };
    // A nonzero override decides the reason whatever the solve said: 24 rejects an accepted solve,
    // and 25 replaces the solve's own 19. Code 99 has no name of its own and falls back to
    // solver_failed.
    const Case cases[] = {
        {"solve refused", false, 14, 0, "too_few_matches"},
        {"qualified but stale", true, 0, 24, "finalization_timeout"},
        {"stopping", false, 19, 25, "shutdown_cancelled"},
        {"unknown code", false, 99, 0, "solver_failed"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EventRecalibrationProcessResult r = Solved();
        r.solve.accepted = k.solve_accepted;
        r.solve.reason = k.solve_reason;
        const EventRecalibrationTask task = Task();
        const CameraAutoCalibrationCandidate c = BuildCandidateRecord(task, task.base, 9, r, k.override_reason);
        EXPECT_EQ(c.status, "Rejected");
        EXPECT_EQ(c.reject_reason, k.reject_reason);
        // A rejected row drops solution and match details but keeps the frame quality, which
        // exists whether or not the solve succeeded.
        EXPECT_TRUE(c.solution_json.empty());
        EXPECT_TRUE(c.details_json.empty());
        EXPECT_FALSE(c.quality_json.empty());
    }
}

TEST(CandidateRecord, ConsensusCandidateRaisesCountsAndNeedsItsRoot) {
    const EventRecalibrationTask task = Task();
    CameraAutoCalibrationCandidate row = BuildCandidateRecord(task, task.base, 9, Solved(), 0);
    row.id = 5;
    // The stored counts contradict each other. Reading raises them from the inliers upwards: 4
    // inliers lift the matches from 1 to 4, which lift the eligible stars from 2 to 4, so the cell
    // ratio is 4 / 4 = 1.
    row.detected_star_count = 2;  // below the matches
    row.match_count = 1;          // below the inliers
    row.inlier_count = 4;
    const NightConsensusCandidate c = MakeNightConsensusCandidate(row);
    EXPECT_EQ(c.id, 5);
    EXPECT_EQ(c.figures.match_count, 4);
    EXPECT_EQ(c.figures.eligible_star_count, 4);
    EXPECT_EQ(c.figures.cell_eligible_counts[0], 4);
    EXPECT_EQ(c.figures.cell_match_ratios[0], 1.0);
    EXPECT_EQ(c.root_fingerprint, "0123456789abcdef");
    EXPECT_EQ(c.solution.pointing.ra0_rad, 1.5);

    // A solution whose root is absent, or is a number instead of text, must throw and not yield a
    // candidate with an empty root.
    json document = json::parse(row.solution_json);
    document.erase("root_fingerprint");
    row.solution_json = document.dump();
    EXPECT_ANY_THROW(MakeNightConsensusCandidate(row));
    document["root_fingerprint"] = 7;
    row.solution_json = document.dump();
    EXPECT_ANY_THROW(MakeNightConsensusCandidate(row));
}

// The sum is held between 0 and INT_MAX: INT_MAX + 1 stays at the top without signed overflow, and
// -5 + 1 = -4 becomes 0.
TEST(CandidateRecord, SaturatingAddStaysInRange) {
    EXPECT_EQ(SaturatingAdd(INT_MAX, 1), INT_MAX);
    EXPECT_EQ(SaturatingAdd(-5, 1), 0);
    EXPECT_EQ(SaturatingAdd(2, 3), 5);
}

}  // namespace
