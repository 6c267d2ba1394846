// Promotion refusals and failures: each leaves the night, the state row and
// the calibration tables exactly as they were.
#include "tests/store/calstate_fixture.h"

#include <functional>

using namespace calstate_test;
using nlohmann::json;

namespace {

// Checks how a stored candidate becomes a calibration with its stars and matches, and that a
// refused or failed promotion changes nothing. The order is fixed: record candidates, begin
// finalization, then promote with the expected base id, the expected root and a map from candidate
// id to cluster. Tests take a snapshot before the call and compare it afterwards, reading both
// from the database. The last two tests also follow promotions that succeed, after a storage
// failure and for a lens with radial distortion.
class PromotionTest : public CalibrationStateTest {
protected:
    CameraConfig camera;
    CalibrationSnapshot base;
    CameraAutoCalibrationNight night;
    // Used for both the candidate and its solution, because promotion requires the fit time to
    // equal the event time.
    double eventTime = kNightStart + 3600;

    void SetUp() override {
        camera = AddCamera();
        base = AddCalibratedCamera(camera);
        night = OpenNight(base, "2026-01-15");
    }

    // A failed ASSERT leaves only this helper, not the test that called it; the promotions that
    // follow would then report night_not_finalizing.
    void Finalize() { ASSERT_EQ(service.BeginNightFinalization(night.id, kNightStart + 36000, 0).status, 0); }

    // What a refused or failed promotion must leave untouched.
    struct Snapshot {
        int64_t calibrations, stars, matches;
        std::string nightState;
        int pending;
        std::vector<int> clusters;
    };
    // The braces fill the members by position, so their order must follow the declaration. The
    // cluster ids are added afterwards, one for each stored candidate of any night.
    Snapshot Take() {
        Snapshot s{Count("cameraCalibration"), Count("cameraCalibrationStar"),          Count("cameraCalibrationMatch"),
                   Night(night.id).state,      State(camera.id).pending_calibration_id, {}};
        for (const auto& c : Storage().GetAll(CameraAutoCalibrationCandidateTable()))
            s.clusters.push_back(c.cluster_id);
        return s;
    }
    // Compares member by member with the case name attached, so a failure tells which case left
    // something behind and where.
    void ExpectUnchanged(const Snapshot& before, const char* what) {
        const Snapshot after = Take();
        EXPECT_EQ(after.calibrations, before.calibrations) << what;
        EXPECT_EQ(after.stars, before.stars) << what;
        EXPECT_EQ(after.matches, before.matches) << what;
        EXPECT_EQ(after.nightState, before.nightState) << what;
        EXPECT_EQ(after.pending, before.pending) << what;
        EXPECT_EQ(after.clusters, before.clusters) << what;
    }
};

// The change is applied to a valid candidate before it is recorded; status and reason are what
// promotion must answer later.
struct PayloadCase {
    const char* what;
    std::function<void(CameraAutoCalibrationCandidate&)> change;
    int status;
    const char* reason;
};

}  // namespace

TEST_F(PromotionTest, RefusedPayloadsAndInvariantsLeaveNothingBehind) {
    // Edits the typed solution before it is written as JSON, so the document stays well formed and
    // only its values are wrong. The returned function outlives this call, so edit is captured by
    // value.
    auto withSolution = [this](std::function<void(SkyFitSolution&)> edit) {
        return [this, edit](CameraAutoCalibrationCandidate& c) {
            SkyFitSolution s = CandidateSolution(eventTime);
            edit(s);
            c.solution_json = SolutionDocument(s, base.root_fingerprint).dump();
        };
    };
    // Edits the finished JSON, for shapes the typed solution cannot express, such as a missing key
    // or a count given as text.
    auto withDocument = [this](std::function<void(json&)> edit) {
        return [this, edit](CameraAutoCalibrationCandidate& c) {
            json doc = SolutionDocument(CandidateSolution(eventTime), base.root_fingerprint);
            edit(doc);
            c.solution_json = doc.dump();
        };
    };
    // Does the same for the details, which hold the observations and the matches that refer to
    // them by id.
    auto withDetails = [](std::function<void(json&)> edit) {
        return [edit](CameraAutoCalibrationCandidate& c) {
            json details = Details();
            edit(details);
            c.details_json = details.dump();
        };
    };
    // Violations of solver invariants are readable payloads that disagree with the base or the
    // candidate; the comparison is exact, so even the next representable scale is refused. Invalid
    // payloads cannot be read as a consistent document. The id 4294967299 is 2^32 + 3: cut to 32
    // bits it would become 3, an id already in use here, and the error would go unnoticed.
    const PayloadCase cases[] = {
        {"scale differs by one ulp",
         withSolution([](SkyFitSolution& s) { s.pointing.scale_x = std::nextafter(s.pointing.scale_x, 1e9); }), 1,
         "solver_invariant_violation"},
        {"photometry differs", withSolution([](SkyFitSolution& s) { s.mag_lev += 0.01; }), 1,
         "solver_invariant_violation"},
        {"fit time is not the event time", withSolution([](SkyFitSolution& s) { s.pointing.ref_time_unix += 1; }), 1,
         "solver_invariant_violation"},
        {"not converged", withSolution([](SkyFitSolution& s) { s.converged = false; }), 1,
         "solver_invariant_violation"},
        {"other lineage", withDocument([](json& d) { d["root_fingerprint"] = "0123456789abcdef"; }), 1,
         "solver_invariant_violation"},
        {"other image size", [](CameraAutoCalibrationCandidate& c) { c.image_width = 1280; }, 1,
         "solver_invariant_violation"},
        {"pointing-only solution with coefficients", withDocument([](json& d) {
             // The two numbers become a JSON array. The type stays as it was, so the document
             // gives coefficients to a type that takes none.
             d["solution"]["distortion"]["params"] = {0.1, 0.2};
         }),
         1, "invalid_candidate_payload"},
        {"distortion type unknown", withDocument([](json& d) { d["solution"]["distortion"]["type"] = 9; }), 1,
         "invalid_candidate_payload"},
        {"missing pointing key", withDocument([](json& d) { d["solution"]["pointing"].erase("roll_rad"); }), 1,
         "invalid_candidate_payload"},
        {"count given as text", withDocument([](json& d) { d["solution"]["inliers"] = "44"; }), 1,
         "invalid_candidate_payload"},
        {"no lineage in the document", withDocument([](json& d) { d.erase("root_fingerprint"); }), 1,
         "invalid_candidate_payload"},
        {"solution is not JSON", [](CameraAutoCalibrationCandidate& c) { c.solution_json = "{\"pointing\":"; }, 1,
         "invalid_candidate_payload"},
        {"two observations share an id", withDetails([](json& d) { d["observations"][1]["id"] = 3; }), 1,
         "invalid_candidate_payload"},
        {"match of no observation", withDetails([](json& d) { d["matches"][0]["obs_id"] = 4; }), 1,
         "invalid_candidate_payload"},
        {"observation id beyond 32 bits", withDetails([](json& d) { d["observations"][0]["id"] = 4294967299.0; }), 1,
         "invalid_candidate_payload"},
        {"negative catalogue id", withDetails([](json& d) { d["matches"][1]["catalog_id"] = -2; }), 1,
         "invalid_candidate_payload"},
        {"observations not an array", withDetails([](json& d) { d["observations"] = json::object(); }), 1,
         "invalid_candidate_payload"},
    };
    for (const PayloadCase& c : cases) {
        CameraAutoCalibrationCandidate candidate = Candidate(night, 1, eventTime, base.root_fingerprint);
        c.change(candidate);
        candidate.night_id = night.id;
        const int id = Record(candidate);
        // Recording accepts all of these: it looks at the presence of the documents, and their
        // content is judged only at promotion.
        ASSERT_GE(id, 0) << c.what;
    }
    Finalize();
    const std::vector<CameraAutoCalibrationCandidate> stored = Storage().GetAll(CameraAutoCalibrationCandidateTable());
    // Case i is paired with stored row i, which relies on the rows coming back in insertion order;
    // a different count would shift the pairs, so the test stops here.
    ASSERT_EQ(stored.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Snapshot before = Take();
        // Base, root and cluster map are all valid, so the refusal comes from the payload. A
        // cluster id of 2 written before the refusal would show in the snapshot.
        const CalibrationPromotionResult r = service.PromoteCandidate(night.id, stored[i].id, base.calibration_id,
                                                                      base.root_fingerprint, {{stored[i].id, 2}});
        EXPECT_EQ(r.status, cases[i].status) << cases[i].what;
        EXPECT_EQ(r.reason, cases[i].reason) << cases[i].what;
        EXPECT_EQ(r.calibration_id, -1) << cases[i].what;
        ExpectUnchanged(before, cases[i].what);
    }
}

TEST_F(PromotionTest, RefusedRequestsByNightCandidateTokenAndState) {
    const int good = Record(Candidate(night, 1, eventTime, base.root_fingerprint));
    const int other = Record(Candidate(night, 2, eventTime + 60, base.root_fingerprint));
    CameraAutoCalibrationCandidate rejected = Candidate(night, 3, eventTime, base.root_fingerprint);
    rejected.status = "Rejected";
    const int rejectedId = Record(rejected);

    const Snapshot collecting = Take();
    // The request is otherwise acceptable, so status 3 comes from the night still collecting.
    CalibrationPromotionResult r = service.PromoteCandidate(night.id, good, -1, "", {});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.reason, "night_not_finalizing");
    ExpectUnchanged(collecting, "collecting");
    Finalize();

    struct RequestCase {
        const char* what;
        int night_id, candidate_id, base_id;
        std::string root;
        std::unordered_map<int, int> clusters;
        int status;
        const char* reason;
    };
    // Each request has one thing wrong; -1 and an empty root skip the comparison with the caller's
    // values. An empty cluster map is allowed, but one with entries must include the promoted
    // candidate, name only qualified candidates and hold no negative cluster.
    const RequestCase cases[] = {
        {"negative night", -1, good, -1, "", {}, 1, "invalid_promotion_request"},
        {"negative candidate", night.id, -1, -1, "", {}, 1, "invalid_promotion_request"},
        {"no such night", night.id + 100, good, -1, "", {}, 2, "night_not_found"},
        {"no such candidate", night.id, good + 100, -1, "", {}, 2, "candidate_not_found"},
        {"rejected candidate", night.id, rejectedId, -1, "", {}, 3, "candidate_not_qualified"},
        {"other base", night.id, good, base.calibration_id + 1, "", {}, 4, "finalization_token_changed"},
        {"other root", night.id, good, -1, "fedcba9876543210", {}, 4, "finalization_token_changed"},
        {"clusters without the promoted one", night.id, good, -1, "", {{other, 0}}, 1, "invalid_cluster_assignment"},
        {"cluster of a rejected candidate",
         night.id,
         good,
         -1,
         "",
         {{good, 0}, {rejectedId, 0}},
         1,
         "invalid_cluster_assignment"},
        {"negative cluster", night.id, good, -1, "", {{good, -3}}, 1, "invalid_cluster_assignment"},
    };
    for (const RequestCase& c : cases) {
        const Snapshot before = Take();
        r = service.PromoteCandidate(c.night_id, c.candidate_id, c.base_id, c.root, c.clusters);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        ExpectUnchanged(before, c.what);
    }

    // A camera whose lineage moved on since the night opened.
    ASSERT_EQ(service.PromoteCandidate(night.id, good, -1, "", {}).status, 0);
    // The promotion above closed the night and changed the camera's calibration state. Setting the
    // night back by SQL gets past the state check, so the changed lineage is what the next call
    // meets.
    Storage().Exec("UPDATE \"camera_auto_calibration_night\" SET \"state\" = 'Finalizing' WHERE \"id\" = " +
                   std::to_string(night.id));
    // The caller's comparisons are skipped again, yet the call is refused: the camera's state is
    // checked against the night whatever the caller passes.
    r = service.PromoteCandidate(night.id, other, -1, "", {});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.reason, "calibration_state_changed");
}

TEST_F(PromotionTest, StorageFailureMidwayLeavesNoPartialRows) {
    const int good = Record(Candidate(night, 1, eventTime, base.root_fingerprint));
    const int other = Record(Candidate(night, 2, eventTime + 60, base.root_fingerprint));
    Finalize();
    // The second match insert fails: cluster ids, the calibration, its stars
    // and its first match are already written by then.
    Storage().Exec(
        "CREATE TRIGGER fail_second_match BEFORE INSERT ON \"cameraCalibrationMatch\" "
        "WHEN NEW.\"catalog_id\" = 1002 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Taken after finalization and after the trigger is in place, so the failed promotion is the
    // only thing between the two snapshots.
    const Snapshot before = Take();
    const CalibrationPromotionResult failed =
        service.PromoteCandidate(night.id, good, base.calibration_id, base.root_fingerprint, {{good, 0}, {other, 1}});
    EXPECT_EQ(failed.status, 5);
    EXPECT_EQ(failed.reason, "promotion_persistence_failed");
    EXPECT_EQ(failed.calibration_id, -1);
    ExpectUnchanged(before, "failed promotion");
    // Not part of the snapshot, so it is checked on its own: a failed promotion must not leave the
    // night pointing at the candidate.
    EXPECT_EQ(Night(night.id).selected_candidate_id, -1);

    // Nothing is left half-open: the same promotion succeeds once the fault is gone.
    Storage().Exec("DROP TRIGGER fail_second_match");
    // The arguments are the same as before, which also shows that the night is still Finalizing
    // and the base unchanged.
    const CalibrationPromotionResult ok =
        service.PromoteCandidate(night.id, good, base.calibration_id, base.root_fingerprint, {{good, 0}, {other, 1}});
    ASSERT_EQ(ok.status, 0) << ok.reason;
    EXPECT_EQ(db.GetCalibrationMatches(ok.calibration_id).size(), 2u);
    // The map assigns clusters to candidates other than the promoted one, and those are stored by
    // the same promotion.
    EXPECT_EQ(Storage().Get(CameraAutoCalibrationCandidateTable(), other).cluster_id, 1);
}

TEST_F(PromotionTest, RadialModelIsNamedAndStoredFromACanonicalCandidate) {
    // A second lineage whose lens has five radial terms.
    SkyFitSolution radial = BaseSolution();
    radial.distortion.type = 2;
    radial.distortion.params = {0.5, 0.5, 0.0, 0.0, 0.0, 1e-3, 2e-6};
    // Normalised before it is stored as the base. The candidate is copied from the same value, so
    // its distortion equals the base exactly.
    radial.distortion.Normalize(0.0, 0.0);
    CameraConfig lens = AddCamera("lens");
    const CalibrationSnapshot lensBase = AddCalibratedCamera(lens, radial);
    // The key equals that of the night from SetUp; the two belong to different cameras and are
    // separate nights.
    const CameraAutoCalibrationNight lensNight = OpenNight(lensBase, "2026-01-15");
    // Only the pointing and its time move. Scale, photometry and distortion stay equal to the
    // base, since a difference there can be refused as an invariant violation.
    SkyFitSolution moved = radial;
    moved.pointing.ra0_rad += 0.002;
    moved.pointing.ref_time_unix = eventTime;
    CameraAutoCalibrationCandidate c = Candidate(lensNight, 5, eventTime, lensBase.root_fingerprint);
    // Puts the radial solution and this camera's root in place of the document that the helper
    // supplied.
    c.solution_json = SolutionDocument(moved, lensBase.root_fingerprint).dump();
    const int id = Record(c);
    // Called directly because Finalize acts on the night from SetUp, not on this one.
    ASSERT_EQ(service.BeginNightFinalization(lensNight.id, kNightStart + 36000, 0).status, 0);
    const CalibrationPromotionResult r =
        service.PromoteCandidate(lensNight.id, id, lensBase.calibration_id, lensBase.root_fingerprint, {});
    ASSERT_EQ(r.status, 0) << r.reason;
    // The model name is derived from the promoted solution: distortion type 2 with these seven
    // parameters is stored as radial5.
    EXPECT_EQ(db.GetCalibration(r.calibration_id).model, "radial5");
}
