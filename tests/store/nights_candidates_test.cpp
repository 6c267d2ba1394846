// Night counters, transitions and lists; candidate recording and its checks;
// report results.
#include "tests/store/calstate_fixture.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

using namespace calstate_test;

namespace {

// Takes one night through its life in the service: opening, counting drops, recording candidates,
// finalizing and reporting. SetUp stores a camera, its base calibration and a night opened on that
// base; a test then forces a state by SQL, calls the service and compares the result with the
// stored rows. Status 0 means done, 1 a bad request, 2 no such night, 3 a wrong state, 4 a camera,
// base or root that does not match, 5 a failed write or notification and 6 a validity check that
// did not pass. The night member is a copy from the opening, so current values are read again with
// Night(night.id).
class NightTest : public CalibrationStateTest {
protected:
    CameraConfig camera;
    CalibrationSnapshot base;
    CameraAutoCalibrationNight night;

    void SetUp() override {
        // The order matters: the calibration belongs to the camera, and the night is opened on the
        // calibration.
        camera = AddCamera();
        base = AddCalibratedCamera(camera);
        night = OpenNight(base, "2026-01-15");
    }

    // Writes past the service, so a test can reach states and counter values directly. The text
    // goes into the UPDATE as SQL, so string values need their own quotes, and the night member is
    // not refreshed.
    void SetNight(const std::string& assignments) {
        Storage().Exec("UPDATE camera_auto_calibration_night SET " + assignments +
                       " WHERE id = " + std::to_string(night.id));
    }
};

}  // namespace

TEST_F(NightTest, OpeningNeedsACameraAndAKey) {
    // Bad arguments raise an exception here, while the other night operations report them as a
    // status and a reason.
    EXPECT_THROW(service.GetOrCreateNight(-1, "2026-01-15", -1, "", "", 0, 1.0), std::invalid_argument);
    EXPECT_THROW(service.GetOrCreateNight(camera.id, "", -1, "", "", 0, 1.0), std::invalid_argument);
    EXPECT_EQ(night.solver_type, "fixture");
    EXPECT_EQ(night.solver_api_minor, 1);
    EXPECT_EQ(night.started_at, kNightStart);
    // A new night has -1 for no selected candidate and 0.0 for not ended.
    EXPECT_EQ(night.selected_candidate_id, -1);
    EXPECT_EQ(night.ended_at, 0.0);
    // A closed night is still the night of its key.
    SetNight("state = 'FinalizedNoUpdate'");
    EXPECT_EQ(OpenNight(base, "2026-01-15").id, night.id);
}

TEST_F(NightTest, QueueDropsAreCountedWithinRange) {
    EXPECT_EQ(service.RecordQueueDrop(night.id, -1).reason, "invalid_queue_drop_request");
    EXPECT_EQ(service.RecordQueueDrop(-1, 1).reason, "invalid_queue_drop_request");
    // Zero drops is a valid request; only negative counts are refused.
    EXPECT_EQ(service.RecordQueueDrop(night.id, 0).status, 0);
    EXPECT_EQ(service.RecordQueueDrop(night.id, 5).status, 0);
    EXPECT_EQ(service.RecordQueueDrop(night.id, 2147483647).status, 0);
    // 5 + 2147483647 does not fit in 32 bits, so the counter stops at the maximum instead of
    // wrapping to a negative number.
    EXPECT_EQ(Night(night.id).queue_drop_count, 2147483647);
    const CalibrationStateResult missing = service.RecordQueueDrop(night.id + 50, 1);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.reason, "night_not_found");
}

TEST_F(NightTest, FinalizationBegunTwiceKeepsTheFirstEndTime) {
    EXPECT_EQ(service.BeginNightFinalization(night.id, 0.0, 0).reason, "invalid_finalization_request");
    EXPECT_EQ(service.BeginNightFinalization(night.id, 5.0, -1).reason, "invalid_finalization_request");
    ASSERT_EQ(service.BeginNightFinalization(night.id, kNightStart + 100, 2).status, 0);
    // Repeating the call on a Finalizing night succeeds: the first end time stays, but the drops
    // are added, 2 + 3 = 5.
    ASSERT_EQ(service.BeginNightFinalization(night.id, kNightStart + 900, 3).status, 0);
    const CameraAutoCalibrationNight n = Night(night.id);
    EXPECT_EQ(n.state, "Finalizing");
    EXPECT_EQ(n.ended_at, kNightStart + 100);
    EXPECT_EQ(n.queue_drop_count, 5);
    SetNight("state = 'Pending'");
    const CalibrationStateResult pending = service.BeginNightFinalization(night.id, kNightStart + 900, 1);
    EXPECT_EQ(pending.status, 3);
    EXPECT_EQ(pending.reason, "night_not_collecting");
}

TEST_F(NightTest, ClosingWithoutUpdateOnlyFromCollectingOrFinalizing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with everything, so a plain test for a time at or below zero would let it
    // through.
    EXPECT_EQ(service.FinalizeNightWithoutUpdate(night.id, "x", nan).reason, "invalid_finalize_without_update_request");
    SetNight("state = 'Pending'");
    const CalibrationStateResult pending = service.FinalizeNightWithoutUpdate(night.id, "no_consensus", 2e9);
    EXPECT_EQ(pending.status, 3);
    EXPECT_EQ(pending.reason, "night_not_open");
    EXPECT_EQ(Night(night.id).state, "Pending");
    EXPECT_EQ(Night(night.id).ended_at, 0.0);
    SetNight("state = 'Finalizing'");
    // An empty reason is accepted. Finalizing was set by SQL, so ended_at is still 0.0 and takes
    // the time given here.
    ASSERT_EQ(service.FinalizeNightWithoutUpdate(night.id, "", 2e9).status, 0);
    EXPECT_EQ(Night(night.id).state, "FinalizedNoUpdate");
    EXPECT_EQ(Night(night.id).ended_at, 2e9);
}

TEST_F(NightTest, ListsAreNewestFirstAndBounded) {
    // Nights are written directly so the many rows cost one transaction.
    const std::string incarnation = State(camera.id).incarnation_id;
    Storage().Transaction([&] {
        for (int i = 0; i < 130; ++i) {
            CameraAutoCalibrationNight n = night;
            n.night_key = fmt::format("k{}", i);
            // Integer division gives rows 0 and 1 the same start, rows 2 and 3 the next, and so
            // on, so the order must also be settled by id.
            n.started_at = kNightStart - 86400.0 * (i / 2);  // pairs share a start
            // Thirteen of the 130 rows, those with i = 9, 19 and so on to 129, are Activated and
            // must not count as open.
            n.state = i % 10 == 9 ? "Activated" : "Collecting";
            Storage().Insert(CameraAutoCalibrationNightTable(), n);
        }
        return true;
    });
    const auto open = service.GetOpenNights(camera.id, 500);
    // 117 inserted nights plus the one from SetUp are open, 118 in all, so the request for 500 is
    // cut to 100.
    EXPECT_EQ(open.size(), 100u);
    const auto recent = service.GetRecentNights(camera.id, 1000);
    // The 130 inserted rows and the night from SetUp, in whatever state: recent nights are not
    // filtered by it.
    ASSERT_EQ(recent.size(), 131u);
    for (size_t i = 1; i < recent.size(); ++i) {
        // Newest start first, and for equal starts the higher id first.
        const bool ordered = recent[i - 1].started_at > recent[i].started_at ||
                             (recent[i - 1].started_at == recent[i].started_at && recent[i - 1].id > recent[i].id);
        ASSERT_TRUE(ordered) << i;
    }
    // The old text shows that a call without an error clears the string, even when the limit is
    // zero.
    std::string error = "stale";
    EXPECT_TRUE(service.GetOpenNights(camera.id, 0, &error).empty());
    EXPECT_EQ(error, "");
    EXPECT_TRUE(service.GetOpenNights(-1, 10).empty());
    EXPECT_TRUE(service.GetRecentNights(camera.id + 1, 10).empty());
}

TEST_F(NightTest, CandidateRequestsAreCheckedBeforeAnyWrite) {
    struct Case {
        const char* what;
        std::function<void(CameraAutoCalibrationCandidate&)> change;
    };
    // Each case spoils one field of an otherwise valid candidate, so the refusal can come only
    // from that field. A Qualified candidate needs both its details and its solution.
    const Case invalid[] = {
        {"negative night", [](auto& c) { c.night_id = -1; }},
        {"negative camera", [](auto& c) { c.camera_id = -1; }},
        {"lower-case status", [](auto& c) { c.status = "qualified"; }},
        {"qualified without details", [](auto& c) { c.details_json.clear(); }},
        {"qualified without solution", [](auto& c) { c.solution_json.clear(); }},
    };
    for (const Case& c : invalid) {
        CameraAutoCalibrationCandidate candidate = Candidate(night, 1, kNightStart, base.root_fingerprint);
        c.change(candidate);
        const CandidateRecordResult r = service.RecordCandidate(candidate, -1, "", AlwaysValid, {});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.candidate_id, -1) << c.what;
    }
    EXPECT_EQ(Count("camera_auto_calibration_candidate"), 0);
    // The counter is checked as well as the table: a refused request must not count as processed.
    EXPECT_EQ(Night(night.id).processed_count, 0);
}

TEST_F(NightTest, CandidateIsRefusedForAStaleOrClosedNight) {
    const CameraAutoCalibrationCandidate good = Candidate(night, 1, kNightStart, base.root_fingerprint);
    CameraAutoCalibrationCandidate otherCamera = good;
    otherCamera.camera_id = camera.id + 1;
    CameraAutoCalibrationCandidate noNight = good;
    noNight.night_id = night.id + 40;
    // A base of -1 and an empty root switch off those two comparisons, so this call can fail only
    // on the missing night.
    EXPECT_EQ(service.RecordCandidate(noNight, -1, "", AlwaysValid, {}).status, 2);
    EXPECT_EQ(service.RecordCandidate(good, base.calibration_id + 1, "", AlwaysValid, {}).status, 4);
    EXPECT_EQ(service.RecordCandidate(good, -1, "0000000000000000", AlwaysValid, {}).status, 4);
    SetNight("state = 'Pending'");
    EXPECT_EQ(service.RecordCandidate(good, -1, "", AlwaysValid, {}).status, 3);
    // The camera is tested before the state.
    EXPECT_EQ(service.RecordCandidate(otherCamera, -1, "", AlwaysValid, {}).status, 4);
    EXPECT_EQ(Count("camera_auto_calibration_candidate"), 0);
    // Finalizing still takes candidates, so results that arrive after finalization has begun are
    // not lost. This call also passes the matching base and root.
    SetNight("state = 'Finalizing'");
    EXPECT_EQ(service.RecordCandidate(good, base.calibration_id, base.root_fingerprint, AlwaysValid, {}).status, 0);
}

TEST_F(NightTest, ValidityCheckDecidesWhetherTheRecordIsKept) {
    const CameraAutoCalibrationCandidate c = Candidate(night, 1, kNightStart, base.root_fingerprint);
    int notified = 0;
    auto notify = [&] { ++notified; };
    struct Case {
        const char* what;
        std::function<bool()> check;
        std::function<void()> notification;
        int status;
    };
    // A missing check and a check that throws both count as a no. A notification that throws is a
    // failure of the operation, status 5, even though the check passed.
    const Case cases[] = {
        {"check says no", [] { return false; }, notify, 6},
        {"no check", {}, notify, 6},
        {"check throws", []() -> bool { throw std::runtime_error("deadline"); }, notify, 6},
        {"notification throws", AlwaysValid, [] { throw std::runtime_error("listener"); }, 5},
    };
    for (const Case& k : cases) {
        const CandidateRecordResult r = service.RecordCandidate(c, -1, "", k.check, k.notification);
        EXPECT_EQ(r.status, k.status) << k.what;
        EXPECT_EQ(r.candidate_id, -1) << k.what;
    }
    // The three refused cases each notified once; the fourth has its own callback, which does not
    // count.
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(Count("camera_auto_calibration_candidate"), 0);
    // The counters must go back along with the candidate row, or a refused record would still show
    // in the totals.
    EXPECT_EQ(Night(night.id).processed_count, 0);
    EXPECT_EQ(Night(night.id).qualified_count, 0);

    // Both ends of the range: processed is already at the 32-bit maximum and stays there, while
    // rejected goes from -4 to -3 and is raised to 0.
    SetNight("processed_count = 2147483647, rejected_count = -4");
    CameraAutoCalibrationCandidate rejected = c;
    rejected.status = "Rejected";
    // The detours through . and .. must be gone from the stored path. weakly_canonical gives the
    // expected form even if the image file does not exist.
    rejected.image_path = dir.path() + "/./events/../events/e1.jpg";
    const CandidateRecordResult r = service.RecordCandidate(rejected, -1, "", AlwaysValid, notify);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(notified, 4);
    EXPECT_EQ(Night(night.id).processed_count, 2147483647);
    EXPECT_EQ(Night(night.id).rejected_count, 0);
    EXPECT_EQ(Storage().Get(CameraAutoCalibrationCandidateTable(), r.candidate_id).image_path,
              std::filesystem::weakly_canonical(dir.path() + "/events/e1.jpg").string());
}

TEST_F(NightTest, QualifiedCandidatesAreListedByEventTimeUpToTheLimit) {
    Storage().Transaction([&] {
        for (int i = 0; i < 4100; ++i) {
            // Seven event times repeat in turn, so insertion order differs from time order and
            // many rows tie on the time.
            CameraAutoCalibrationCandidate c = Candidate(night, i, kNightStart + (i % 7), base.root_fingerprint);
            // The rejected row has the sixth event time, behind 5 * 586 = 2930 earlier ones, so it
            // would fall inside the list if the status were not filtered.
            c.status = i == 5 ? "Rejected" : "Qualified";
            Storage().Insert(CameraAutoCalibrationCandidateTable(), c);
        }
        return true;
    });
    EXPECT_TRUE(service.GetQualifiedCandidates(night.id, 0).empty());
    const auto listed = service.GetQualifiedCandidates(night.id, 100000);
    // 4099 rows are qualified, and the request for 100000 is cut to 4097.
    ASSERT_EQ(listed.size(), 4097u);
    for (size_t i = 1; i < listed.size(); ++i) {
        ASSERT_TRUE(listed[i - 1].event_time < listed[i].event_time ||
                    (listed[i - 1].event_time == listed[i].event_time && listed[i - 1].id < listed[i].id))
            << i;
        ASSERT_EQ(listed[i].status, "Qualified");
    }
}

TEST_F(NightTest, ReportResultNeedsAConsistentStatusAndPath) {
    struct Case {
        const char* path;
        const char* status;
        int expected;
    };
    // A generated report needs a path and a failed one must have none; the status text is
    // case-sensitive. The accepted generated case comes last, so its path is the one found after
    // the loop.
    const Case cases[] = {
        {"", "generated", 1}, {"/r.html", "report_generation_failed", 1}, {"/r.html", "Generated", 1},
        {"", "", 1},          {"", "report_generation_failed", 0},        {"/r.html", "generated", 0},
    };
    for (const Case& c : cases) {
        const CalibrationStateResult r = service.RecordReportResult(night.id, c.path, c.status);
        EXPECT_EQ(r.status, c.expected) << c.path << " " << c.status;
        EXPECT_EQ(r.reason, c.expected ? "invalid_report_result" : "") << c.path << " " << c.status;
    }
    EXPECT_EQ(Night(night.id).report_path, "/r.html");
    EXPECT_EQ(service.RecordReportResult(night.id + 9, "", "report_generation_failed").reason, "night_not_found");
}

TEST_F(NightTest, StatusOperationsRollBackOnAStorageFailure) {
    // Aborts every update of a night row while inserts elsewhere still work, so an operation that
    // also writes to another table has to undo that part.
    Storage().Exec(
        "CREATE TRIGGER refuse_night_update BEFORE UPDATE ON camera_auto_calibration_night "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    const CameraAutoCalibrationCandidate c = Candidate(night, 1, kNightStart, base.root_fingerprint);
    const CandidateRecordResult recorded = service.RecordCandidate(c, -1, "", AlwaysValid, {});
    EXPECT_EQ(recorded.status, 5);
    EXPECT_EQ(recorded.candidate_id, -1);
    EXPECT_EQ(Count("camera_auto_calibration_candidate"), 0);
    const CalibrationStateResult drop = service.RecordQueueDrop(night.id, 3);
    EXPECT_EQ(drop.status, 5);
    EXPECT_EQ(drop.reason, "queue_drop_persistence_failed");
    EXPECT_EQ(service.BeginNightFinalization(night.id, 2e9, 0).reason, "finalization_persistence_failed");
    EXPECT_EQ(service.FinalizeNightWithoutUpdate(night.id, "r", 2e9).reason,
              "finalize_without_update_persistence_failed");
    EXPECT_EQ(service.RecordReportResult(night.id, "", "report_generation_failed").reason,
              "report_result_persistence_failed");
    // Invalidating a camera updates its nights too, so the same trigger stops it, and the state
    // row must still be found afterwards.
    EXPECT_EQ(service.InvalidateCamera(camera.id, "replaced", 2e9).reason, "camera_invalidation_persistence_failed");
    EXPECT_TRUE(service.GetCalibrationState(camera.id));
}
