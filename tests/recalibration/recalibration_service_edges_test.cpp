// Start, reservations, submissions, dawn and the candidate list at their edges.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "consensus_night.h"
#include "service_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using recal_test::Gate;
using recal_test::ServiceTest;

class RecalibrationEdges : public ServiceTest {
protected:
    EventRecalibrationStatus Status(int camera_id) const { return recal->GetCameraStatus(camera_id); }
};

TEST_F(RecalibrationEdges, StartMakesEachCameraIdleOrDisabled) {
    CameraConfig calibrated = AddRecalCamera();
    CameraConfig bare;
    bare.name = "bare";
    bare.auto_recalibration.enabled = true;
    db.InsertCamera(bare);
    CameraConfig mismatched = AddRecalCamera();
    CalibrationSnapshot other;
    other.camera_id = mismatched.id;
    other.calibration_id = 999;
    store.Put(other);

    EXPECT_EQ(MakeService({calibrated, bare, mismatched, calibrated}).GetCameraStatus(77).state, "Unknown");
    EXPECT_EQ(Status(calibrated.id).state, "Idle");
    EXPECT_EQ(Status(bare.id).state, "Disabled");
    EXPECT_EQ(Status(bare.id).last_reason, "no_base_calibration");
    EXPECT_TRUE(State(bare.id).incarnation_id.size() > 0);
    EXPECT_EQ(Status(mismatched.id).state, "Disabled");
    EXPECT_EQ(Status(mismatched.id).last_reason, "calibration_store_mismatch");
    EXPECT_EQ(store.Get(mismatched.id)->calibration_id, 999);  // left as it was

    std::string error = "x";
    EXPECT_TRUE(recal->Start(&error));
    EXPECT_TRUE(error.empty());
    recal->Stop(0);
    EXPECT_EQ(Status(calibrated.id).state, "Stopped");
    EXPECT_FALSE(recal->Start(&error));
    EXPECT_EQ(error, "service_stopped");
}

// A stored calibration whose pointing lies outside the canonical ranges (a
// row written before they were enforced: the same sky, four turns the other
// way) is read back in range, so the camera keeps recalibrating and nothing
// is warned about. Saving such a pointing anew is refused.
TEST_F(RecalibrationEdges, AnOutOfRangeStoredPointingIsReadInRangeAndUsed) {
    CameraConfig camera;
    camera.name = "cam";
    camera.width = consensus_night::kWidth;
    camera.height = consensus_night::kHeight;
    camera.auto_recalibration.enabled = true;
    db.InsertCamera(camera);
    SkyFitSolution turned = consensus_night::Base().solution;
    turned.pointing.ra0_rad -= 8.0 * 3.141592653589793;
    {
        CalibrationSnapshot base = consensus_night::Base();
        base.camera_id = camera.id;
        base.solution = turned;
        CameraCalibration row = calstate_test::ManualRow(camera.id, turned);
        CalibrationSnapshot out;
        std::string reason;
        EXPECT_FALSE(service.SaveManualCalibration(camera, row, base, {}, {}, &out, &reason));
    }
    const int id = recal_test::SaveBaseCalibration(service, camera, nullptr);
    ASSERT_GE(id, 0);
    Storage().Db().exec(
        "UPDATE \"cameraCalibration\" SET \"center_ra\" = \"center_ra\" - 25.132741228718345, \"params_json\" = "
        "json_set(\"params_json\", '$.pointing.ra0_rad', "
        "json_extract(\"params_json\", '$.pointing.ra0_rad') - 25.132741228718345) WHERE \"id\" = " +
        std::to_string(id));

    LogCapture log;
    const StopServiceAtScopeEnd stop_service(*this);
    MakeService({camera});
    ASSERT_EQ(Status(camera.id).state, "Idle");
    recal->ResetCamera(camera.id);
    recal->Tick(night_time);
    EXPECT_EQ(Status(camera.id).state, "Collecting") << log.Text();
    EXPECT_EQ(log.Text().find("base_calibration_unusable"), std::string::npos) << log.Text();
}

// A full queue refuses and counts the drop; the place comes back once the
// task is done.
TEST_F(RecalibrationEdges, FullQueueCountsDrops) {
    CameraConfig camera = AddRecalCamera(1);
    MakeService({camera});
    EXPECT_FALSE(recal->TryReserve(camera.id));  // no night yet: refused, not counted
    recal->Tick(night_time);
    OptionalQueueReservation first = recal->TryReserve(camera.id);
    ASSERT_TRUE(first);
    EXPECT_FALSE(recal->TryReserve(camera.id));
    EXPECT_EQ(Status(camera.id).dropped, 1);
    EventRecalibrationRequest request = Request(camera.id, 1, night_time);
    ASSERT_TRUE(recal->Submit(*first, request));
    EXPECT_FALSE(request.gray.data);               // moved into the task
    EXPECT_FALSE(recal->Submit(*first, request));  // already consumed
    ASSERT_TRUE(WaitFor([&] { return Status(camera.id).queued == 0; }));
    EXPECT_TRUE(recal->TryReserve(camera.id));
    recal->Tick(night_time + 1.0);  // the drop reaches the night row
    EXPECT_EQ(service.GetOpenNights(camera.id, 2).at(0).queue_drop_count, 1);
}

TEST_F(RecalibrationEdges, RefusedSubmissionsGiveThePlaceBack) {
    CameraConfig camera = AddRecalCamera(1);
    MakeService({camera});
    recal->Tick(night_time);
    struct Case {
        const char* name;
        int event_id;
        double time;
        int width;
    };
    const Case cases[] = {
        {"time 0", 1, 0.0, 1280},
        {"negative time", 1, -5.0, 1280},
        {"time not finite", 1, std::numeric_limits<double>::quiet_NaN(), 1280},
        {"negative event id", -1, night_time, 1280},
        {"picture of another size", 1, night_time, 640},
        {"no picture", 1, night_time, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OptionalQueueReservation reservation = recal->TryReserve(camera.id);
        ASSERT_TRUE(reservation);
        EventRecalibrationRequest request = Request(camera.id, c.event_id, c.time);
        request.gray = c.width ? Image(c.width, 720, ImageFormatGray8) : Image();
        EXPECT_FALSE(recal->Submit(*reservation, request));
        EXPECT_EQ(Status(camera.id).queued, 0);
    }
}

// A solve that outlasts Stop and its grace leaves its worker behind; the
// program is told, so that it keeps the solver's library loaded.
TEST_F(RecalibrationEdges, AWorkerLeftBehindAtStopIsReported) {
    CameraConfig camera = AddRecalCamera(3);
    const std::shared_ptr<Gate> gate = HoldSolves();
    const std::weak_ptr<int> worker_gone = ServiceLifetime();
    extra.stop_grace = std::chrono::milliseconds(200);
    MakeService({camera});
    extra = EventRecalibrationHooks{};  // the service holds the only copy of the token
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
    // The flag stays set for the process once any service left a worker, so
    // the log line tells that this stop did.
    LogCapture log;
    recal->Stop(0);  // gives up after the grace
    EXPECT_TRUE(RecalibrationWorkerAbandoned());
    EXPECT_EQ(log.With("error|Event recalibration worker did not stop within ").size(), 1u) << log.Text();
    recal.reset();
    gate->Open();
    // The worker still runs the fixture's hooks: it must be gone before the fixture is.
    ASSERT_TRUE(WaitFor([&] { return worker_gone.expired(); }, std::chrono::seconds(30)))
        << "the left-behind worker never ended";
}

// At dawn the tasks still queued are recorded unsolved as timed out; the one
// being solved is recorded normally within the grace period, and as timed out
// after it.
TEST_F(RecalibrationEdges, DawnRecordsQueuedTasksAsTimedOut) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "ends after the grace" : "ends within the grace");
        recal.reset();
        CameraConfig camera = AddRecalCamera(3);
        Gate gate;
        std::atomic<int> solved{0};
        on_process = [&](const EventRecalibrationTask& task) {
            gate.Wait();
            ++solved;
            return Qualified(task);
        };
        MakeService({camera});
        recal->Tick(night_time);
        ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == 1; }));
        ASSERT_TRUE(SubmitEvent(camera.id, 2, night_time + 1.0));
        ASSERT_TRUE(SubmitEvent(camera.id, 3, night_time + 2.0));
        const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;
        recal->Tick(day_time);
        EXPECT_EQ(Status(camera.id).state, "Finalizing");
        if (late) steady_ns += 6000000000LL;
        gate.Open();
        ASSERT_TRUE(WaitFor([&] { return Status(camera.id).state != "Finalizing"; }));
        EXPECT_EQ(solved.load(), 1);
        int timed_out = 0;
        for (const CameraAutoCalibrationCandidate& r : Rows(night_id)) {
            if (r.reject_reason == "finalization_timeout") ++timed_out;
            if (r.event_id == 1) {
                EXPECT_EQ(r.status, late ? "Rejected" : "Qualified");
            }
        }
        EXPECT_EQ(timed_out, late ? 3 : 2);
        EXPECT_EQ(Status(camera.id).state, "FinalizedNoUpdate");
        EXPECT_EQ(Status(camera.id).last_reason, "insufficient_candidates");
    }
}

// The calibration page's list: the camera's candidates, newest event first,
// limited.
TEST_F(RecalibrationEdges, RecentCandidatesNewestFirst) {
    CameraConfig camera = AddRecalCamera(4);
    MakeService({camera});
    recal->Tick(night_time);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(SubmitEvent(camera.id, 20 + k, night_time + 100.0 * k));
        ASSERT_TRUE(WaitFor([&] { return Status(camera.id).queued == 0; }));
    }
    const std::vector<CameraAutoCalibrationCandidate> two = recal->ListRecentNights(camera.id, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].event_id, 22);
    EXPECT_EQ(two[1].event_id, 21);
    EXPECT_EQ(recal->ListRecentNights(camera.id, 5000).size(), 3u);
    EXPECT_TRUE(recal->ListRecentNights(camera.id, -3).empty());
    EXPECT_TRUE(recal->ListRecentNights(-1, 100).empty());
    CameraConfig other = AddRecalCamera();
    EXPECT_TRUE(recal->ListRecentNights(other.id, 100).empty());
}

}  // namespace

namespace {

// Every way a rollback is refused: the error text, the logged reason, and a
// camera record left as it was.
TEST_F(RecalibrationEdges, RollbackRefusals) {
    CameraConfig camera = AddRecalCamera();
    MakeService({camera});
    const int base_id = Status(camera.id).base_calibration_id;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int camera_id;
        const char* error;
    };
    const Case cases[] = {
        {"no state row", [] {}, 999, "calibration_state_not_found"},
        {"no previous calibration", [] {}, camera.id, "no_previous_calibration"},
        {"a pending calibration",
         [&] {
             CameraCalibrationState row = State(camera.id);
             row.pending_calibration_id = base_id;
             Storage().Update(CameraCalibrationStateTable(), row);
         },
         camera.id, "pending_calibration_exists"},
    };
    for (const Case& c : cases) {
        c.prepare();
        LogCapture log;
        std::string error;
        EXPECT_FALSE(recal->Rollback(c.camera_id, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(Status(camera.id).base_calibration_id, base_id) << c.name;
        if (c.camera_id == camera.id) {
            EXPECT_NE(log.Text().find("reason=rollback_failed"), std::string::npos) << c.name << "\n" << log.Text();
        }
    }
}

// A process hook that throws leaves its reason and gives its place back;
// the next event is solved and recorded as usual.
TEST_F(RecalibrationEdges, AThrowingProcessHookLeavesTheWorkerRunning) {
    CameraConfig camera = AddRecalCamera();
    std::atomic<int> calls{0};
    on_process = [&calls](const EventRecalibrationTask& task) {
        if (calls++ == 0) throw std::runtime_error("hook failed");
        return Qualified(task);
    };
    MakeService({camera});
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return Status(camera.id).queued == 0; }));
    EXPECT_EQ(Status(camera.id).last_reason, "worker_exception");
    EXPECT_EQ(Status(camera.id).state, "Collecting");
    ASSERT_TRUE(SubmitEvent(camera.id, 2, night_time + 60.0));
    ASSERT_TRUE(WaitFor([&] { return Status(camera.id).processed == 1; }));
    EXPECT_EQ(Status(camera.id).qualified, 1);
    EXPECT_TRUE(Status(camera.id).last_reason.empty());
}

}  // namespace
