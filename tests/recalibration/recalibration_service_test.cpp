// The recalibration service's queue, worker, night cycle and operations over
// a real database, with a process hook the test controls.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "report/astrometry_report_input.h"
#include "service_fixture.h"

namespace {

using recal_test::Gate;
using recal_test::ServiceTest;
using namespace std::chrono_literals;

class RecalibrationService : public ServiceTest {
protected:
    EventRecalibrationStatus Status(int camera_id) const { return recal->GetCameraStatus(camera_id); }
    bool Idle(int camera_id) const { return Status(camera_id).queued == 0; }
};

// Three events of one night qualify; dawn promotes one; the next dusk makes
// it the base; a rollback restores the base it replaced.
TEST_F(RecalibrationService, NightIsCollectedPromotedAndActivated) {
    CameraConfig camera = AddRecalCamera();
    MakeService({camera});
    const int base_id = Status(camera.id).base_calibration_id;
    recal->Tick(night_time);
    ASSERT_EQ(Status(camera.id).state, "Collecting");
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(SubmitEvent(camera.id, 10 + k, night_time + 900.0 * k));
        ASSERT_TRUE(WaitFor([&] { return Idle(camera.id); }));
    }
    EventRecalibrationStatus status = Status(camera.id);
    EXPECT_EQ(status.processed, 3);
    EXPECT_EQ(status.qualified, 3);

    recal->Tick(day_time);
    ASSERT_TRUE(WaitFor([&] { return Status(camera.id).state == "Pending"; })) << Status(camera.id).state;
    ASSERT_TRUE(WaitFor([&] { return !Status(camera.id).report_status.empty(); }));
    status = Status(camera.id);
    EXPECT_GE(status.pending_calibration_id, 0);
    EXPECT_GE(status.selected_candidate_id, 0);
    EXPECT_TRUE(status.last_reason.empty());
    const int pending = status.pending_calibration_id;

    recal->Tick(next_night_time);
    status = Status(camera.id);
    EXPECT_EQ(status.state, "Collecting");
    EXPECT_EQ(status.base_calibration_id, pending);
    EXPECT_EQ(status.active_calibration_id, pending);
    EXPECT_EQ(status.previous_calibration_id, base_id);
    ASSERT_TRUE(store.Get(camera.id));
    EXPECT_EQ(store.Get(camera.id)->calibration_id, pending);

    std::string error;
    ASSERT_TRUE(recal->Rollback(camera.id, &error)) << error;
    status = Status(camera.id);
    EXPECT_EQ(status.state, "FinalizedNoUpdate");
    EXPECT_EQ(status.base_calibration_id, base_id);
    EXPECT_EQ(store.Get(camera.id)->calibration_id, base_id);
}

// A reservation made stale only by a supersession still gives its place back.
TEST_F(RecalibrationService, SupersededReservationGivesItsPlaceBack) {
    CameraConfig camera = AddRecalCamera(1);
    MakeService({camera});
    recal->Tick(night_time);
    {
        OptionalQueueReservation held = recal->TryReserve(camera.id);
        ASSERT_TRUE(held);
        std::string error;
        EXPECT_FALSE(recal->CancelPending(camera.id, &error));  // nothing pending, but the work is superseded
        EXPECT_EQ(error, "no_pending_calibration");
    }
    EXPECT_EQ(Status(camera.id).queued, 0);
    recal->Tick(night_time + 60.0);
    EXPECT_TRUE(recal->TryReserve(camera.id));
    EXPECT_EQ(Status(camera.id).dropped, 0);
}

// A rollback during a collecting night closes it: the queued task goes, the
// running one's late result is dropped, and the camera ends without a
// recovery.
TEST_F(RecalibrationService, SuspendedNightDropsItsWorkWithoutRecovery) {
    CameraConfig camera = AddRecalCamera(2);
    Gate gate;
    on_process = [&gate](const EventRecalibrationTask& task) {
        gate.Wait();
        return Qualified(task);
    };
    MakeService({camera});
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == 1; }));
    ASSERT_TRUE(SubmitEvent(camera.id, 2, night_time + 60.0));
    const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;

    std::string error;
    EXPECT_FALSE(recal->Rollback(camera.id, &error));  // no previous calibration to go back to
    EXPECT_EQ(Status(camera.id).queued, 1);            // only the running task is left
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return Idle(camera.id); }));
    const EventRecalibrationStatus status = Status(camera.id);
    EXPECT_EQ(status.state, "FinalizedNoUpdate");
    EXPECT_EQ(Night(night_id).state, "FinalizedNoUpdate");
    EXPECT_TRUE(Rows(night_id).empty());
}

// Tasks taken out of the queue at dawn but never run, because the camera
// failed meanwhile, leave its queue count.
TEST_F(RecalibrationService, TasksDiscardedAtDawnLeaveTheQueueCount) {
    CameraConfig camera = AddRecalCamera(3);
    Gate gate;
    on_process = [&gate](const EventRecalibrationTask& task) {
        gate.Wait();
        return Qualified(task);
    };
    std::atomic<bool> fail_commit{true};
    extra.in_candidate_commit = [&fail_commit] {
        if (fail_commit.exchange(false)) throw std::runtime_error("disk full");
    };
    extra.after_finalization_started = [&] {
        gate.Open();  // the running task now fails to record
        WaitFor([&] { return Status(camera.id).state == "RecoveryRequired"; });
    };
    MakeService({camera});
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == 1; }));
    ASSERT_TRUE(SubmitEvent(camera.id, 2, night_time + 1.0));
    ASSERT_TRUE(SubmitEvent(camera.id, 3, night_time + 2.0));
    recal->Tick(day_time);
    EXPECT_EQ(Status(camera.id).state, "RecoveryRequired");
    EXPECT_TRUE(WaitFor([&] { return Idle(camera.id); })) << Status(camera.id).queued;
}

// A night start that leaves the camera not collecting settles on its key:
// later passes neither adopt the row again nor fail over it.
TEST_F(RecalibrationService, UnsupportedSolverNightStaysClosed) {
    CameraConfig camera = AddRecalCamera();
    MakeService({camera}, false);
    for (int pass = 0; pass < 3; ++pass) recal->Tick(night_time + pass);
    const EventRecalibrationStatus status = Status(camera.id);
    EXPECT_EQ(status.state, "FinalizedNoUpdate");
    EXPECT_EQ(status.last_reason, "unsupported_solver");
    EXPECT_FALSE(recal->TryReserve(camera.id));
}

// The station was down at a night's dawn: at the next night the old one is
// finalized before the new one opens, so no second open night appears.
TEST_F(RecalibrationService, OpenNightOfAnEarlierKeyIsFinalizedFirst) {
    CameraConfig camera = AddRecalCamera();
    MakeService({camera});
    recal->Tick(night_time);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(SubmitEvent(camera.id, 10 + k, night_time + 900.0 * k));
        ASSERT_TRUE(WaitFor([&] { return Idle(camera.id); }));
    }
    recal->Stop(5000);
    recal.reset();

    MakeService({camera});
    ASSERT_EQ(Status(camera.id).state, "Collecting");
    recal->Tick(next_night_time);
    ASSERT_TRUE(WaitFor([&] { return Status(camera.id).state == "Pending"; })) << Status(camera.id).state;
    recal->Tick(next_night_time + 60.0);
    EXPECT_EQ(Status(camera.id).state, "Collecting");
    EXPECT_EQ(service.GetOpenNights(camera.id, 2).size(), 1u);
    recal->Stop(5000);
    recal.reset();

    MakeService({camera});
    EXPECT_EQ(Status(camera.id).state, "Collecting");
}

// A camera whose configured size was taken from its calibration can still
// be switched off by a configuration that leaves the size unset.
TEST_F(RecalibrationService, DisablingWithUnsetSizeApplies) {
    CameraConfig camera = AddRecalCamera(2, true);
    MakeService({camera});
    recal->Tick(night_time);
    ASSERT_TRUE(recal->TryReserve(camera.id));
    CameraConfig changed = camera;
    changed.auto_recalibration.enabled = false;
    recal->UpdateCameraConfig(changed);
    EXPECT_FALSE(recal->TryReserve(camera.id));
}

// Queued tasks behind a running solve are recorded as cancelled by a stop;
// the running one, ending within the timeout, is recorded normally.
TEST_F(RecalibrationService, StopRecordsEverySubmittedEvent) {
    CameraConfig camera = AddRecalCamera(4);
    Gate gate;
    on_process = [&gate](const EventRecalibrationTask& task) {
        gate.Wait();
        return Qualified(task);
    };
    MakeService({camera});
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == 1; }));
    for (int k = 2; k <= 4; ++k) ASSERT_TRUE(SubmitEvent(camera.id, k, night_time + k));
    const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;

    std::thread opener([&gate] {
        std::this_thread::sleep_for(200ms);
        gate.Open();
    });
    const auto begin = std::chrono::steady_clock::now();
    recal->Stop(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    opener.join();
    const std::vector<CameraAutoCalibrationCandidate> rows = Rows(night_id);
    ASSERT_EQ(rows.size(), 4u);
    int cancelled = 0;
    for (const CameraAutoCalibrationCandidate& r : rows) {
        if (r.event_id == 1) {
            EXPECT_EQ(r.status, "Qualified");
        }
        if (r.reject_reason == "shutdown_cancelled") ++cancelled;
    }
    EXPECT_EQ(cancelled, 3);
    EXPECT_EQ(Status(camera.id).state, "Stopped");
}

// A solve that never returns holds the stop for the timeout plus the grace,
// counted once from the start of the stop; the worker left behind records
// nothing once it comes back.
TEST_F(RecalibrationService, StopIsBoundedByAHungSolve) {
    CameraConfig camera = AddRecalCamera();
    const std::shared_ptr<Gate> gate = HoldSolves();
    const std::weak_ptr<int> worker_gone = ServiceLifetime();
    extra.stop_grace = 500ms;
    MakeService({camera});
    extra = EventRecalibrationHooks{};  // the service holds the only copy of the token
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
    const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;

    auto stopped = std::async(std::launch::async, [this] { recal->Stop(3000); });
    // 3.5 s is the stop's own bound; timeout and grace taken twice would be 6.5 s.
    ASSERT_EQ(stopped.wait_for(5500ms), std::future_status::ready) << "Stop overran its single deadline";
    EXPECT_TRUE(RecalibrationWorkerAbandoned());
    recal.reset();
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return worker_gone.expired(); }, 30s)) << "the left-behind worker never ended";
    EXPECT_TRUE(Rows(night_id).empty());
}

// A store call that never returns does not hold the stop past its bound; the
// worker left inside it keeps everything it uses until it comes back.
TEST_F(RecalibrationService, StopIsBoundedByAHungStoreCall) {
    CameraConfig camera = AddRecalCamera();
    auto gate = std::make_shared<Gate>();
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> worker_gone = token;
    extra.in_candidate_commit = [gate, token] { gate->Wait(); };
    token.reset();
    extra.stop_grace = 200ms;
    MakeService({camera});
    extra = EventRecalibrationHooks{};  // the service holds the only copy of the token
    recal->Tick(night_time);
    ASSERT_TRUE(SubmitEvent(camera.id, 1, night_time));
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));

    auto stopped = std::async(std::launch::async, [this] { recal->Stop(100); });
    const bool returned = stopped.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "Stop waited for the store call";
    EXPECT_TRUE(RecalibrationWorkerAbandoned());
    if (returned) recal.reset();
    EXPECT_FALSE(worker_gone.expired()) << "the service was freed under its worker";
    gate->Open();
    stopped.wait();
    recal.reset();
    ASSERT_TRUE(WaitFor([&] { return worker_gone.expired(); }, 30s)) << "the left-behind worker never ended";
}

// A report writer that never returns: the worker left behind at the stop
// records neither the report nor anything else once it comes back.
TEST_F(RecalibrationService, WorkerLeftInAHungReportRecordsNothing) {
    CameraConfig camera = AddRecalCamera();
    auto gate = std::make_shared<Gate>();
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> worker_gone = token;
    extra.write_report = [gate, token](const AstrometryReportInput&, std::string*) {
        gate->Wait();
        return true;
    };
    token.reset();
    extra.stop_grace = 200ms;
    MakeService({camera});
    extra = EventRecalibrationHooks{};  // the service holds the only copy of the token
    recal->Tick(night_time);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(SubmitEvent(camera.id, 10 + k, night_time + 900.0 * k));
        ASSERT_TRUE(WaitFor([&] { return Idle(camera.id); }));
    }
    const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;
    recal->Tick(day_time);
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; })) << Status(camera.id).state;

    recal->Stop(100);
    EXPECT_TRUE(RecalibrationWorkerAbandoned());
    recal.reset();
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return worker_gone.expired(); }, 30s)) << "the left-behind worker never ended";
    const CameraAutoCalibrationNight night = Storage().Get(CameraAutoCalibrationNightTable(), night_id);
    EXPECT_EQ(night.state, "Pending");
    EXPECT_TRUE(night.report_status.empty()) << night.report_status;
}

// Four cameras under random events, passes and operations from three
// threads: once the work has drained every counter is back at 0.
TEST_F(RecalibrationService, RandomLoadLeavesNoCountBehind) {
    std::vector<CameraConfig> cameras;
    for (int i = 0; i < 4; ++i) cameras.push_back(AddRecalCamera(1 + i));
    on_process = [](const EventRecalibrationTask& task) {
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (task.request.event_id % 5)));
        return Qualified(task);
    };
    MakeService(cameras);
    std::atomic<bool> done{false};
    std::atomic<int> next_event{1};
    const double times[] = {night_time, night_time + 300.0, day_time, next_night_time};
    std::thread ticker([&] {
        std::mt19937 rng(7);
        while (!done) {
            recal->Tick(times[rng() % 4]);
            steady_ns += 1000000000;  // a second per pass: graces end
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread saver([&] {
        std::mt19937 rng(11);
        std::vector<OptionalQueueReservation> held;
        while (!done) {
            const int camera_id = cameras[rng() % 4].id;
            OptionalQueueReservation r = recal->TryReserve(camera_id);
            if (!r) continue;
            if (rng() % 4 == 0) {
                held.push_back(std::move(r));  // given back later
            } else {
                EventRecalibrationRequest request = Request(camera_id, next_event++, night_time + rng() % 3600);
                recal->Submit(*r, request);
            }
            if (held.size() > 3) held.clear();
        }
    });
    std::mt19937 rng(13);
    for (int i = 0; i < 60; ++i) {
        const CameraConfig& camera = cameras[rng() % 4];
        std::string error;
        switch (rng() % 4) {
            case 0:
                recal->CancelPending(camera.id, &error);
                break;
            case 1:
                recal->Rollback(camera.id, &error);
                break;
            case 2:
                recal->ResetCamera(camera.id);
                break;
            default: {
                CameraConfig changed = camera;
                changed.auto_recalibration.queue_capacity = 1 + static_cast<int>(rng() % 3);
                recal->UpdateCameraConfig(changed);
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    done = true;
    ticker.join();
    saver.join();
    steady_ns += 10000000000LL;
    recal->Tick(day_time);
    for (const CameraConfig& camera : cameras)
        EXPECT_TRUE(WaitFor([&] { return Idle(camera.id); })) << camera.id << " " << Status(camera.id).queued;
    recal->Stop(5000);
    for (const CameraConfig& camera : cameras) EXPECT_EQ(Status(camera.id).queued, 0);
}

}  // namespace
