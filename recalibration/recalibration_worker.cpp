/*
 * Runs queued recalibration tasks on worker threads and closes a camera's night once its work has
 * drained. WorkerLoop takes a task under the shared mutex, moves its count from queued to running,
 * and hands it to ProcessTask with the mutex released. ProcessTask solves, writes a candidate
 * record to the store, then takes the mutex again to update the camera's counters. A guard travels
 * with each run, so FinishRunningTask can return the running slot on an early exit or exception.
 * When a finalizing camera reaches zero reserved, queued and running work, finalize_ready is
 * raised and a worker calls FinalizeNight.
 */
#include <algorithm>
#include <climits>

#include "recalibration/candidate_record.h"
#include "recalibration/recalibration_service_impl.h"
#include "store/calibration_state_service.h"

namespace {

// Reads the camera map, so the caller must hold the state mutex. The generation is not compared
// here: a task with the right epoch and night but another generation still runs, and ProcessTask
// then picks an override reason for its record.
bool IsCurrent(const ReservationState& state, const EventRecalibrationTask& task) {
    auto it = state.cameras.find(task.request.camera_id);
    if (it == state.cameras.end()) return false;
    const EventRecalibrationCameraState& r = it->second;
    return task.epoch == r.epoch && task.night_id == r.night_id && !(task.eligibility && task.eligibility->removed);
}

// The guard gives the running slot back however the run ends.
struct GuardEnd {
    EventRecalibrationService::Impl& impl;
    RunningTaskGuard& guard;
    ~GuardEnd() { impl.FinishRunningTask(guard); }
};

}  // namespace

// The loop leaves on exit_requested only when the queue is empty, so a requested exit still drains
// queued tasks. The abandoned flag ends it at once, even with tasks waiting.
void EventRecalibrationService::Impl::WorkerLoop() {
    // This local copy keeps the mutex, condition variable and queue alive for as long as the loop
    // uses them.
    const std::shared_ptr<ReservationState> s = state;
    for (;;) {
        std::unique_lock<std::mutex> lock(s->mutex);
        EventRecalibrationCameraState* ready = nullptr;
        int32_t ready_id = -1;
        s->cv.wait(lock, [&] {
            // Tasks are tested before finalization, so ready stays null while work is queued or an
            // exit is requested.
            if (s->exit_requested || !s->tasks.empty()) return true;
            for (auto& [id, r] : s->cameras) {
                if (r.finalize_ready && r.reserved == 0 && r.queued == 0 && r.running == 0) {
                    ready = &r;
                    ready_id = id;
                    return true;
                }
            }
            return false;
        });
        if (s->exit_requested && s->tasks.empty()) return;
        if (abandoned) return;
        try {
            if (!s->tasks.empty()) {
                EventRecalibrationTask task = std::move(s->tasks.front());
                s->tasks.pop_front();
                auto it = s->cameras.find(task.request.camera_id);
                if (!IsCurrent(*s, task)) {
                    // An unrun task still leaves the camera's queue count.
                    if (it != s->cameras.end() && it->second.epoch == task.epoch) {
                        // The epoch test above keeps a task from an earlier epoch from lowering
                        // the count of a later one, and the clamp keeps the count from going below
                        // zero.
                        it->second.queued = std::max(it->second.queued - 1, 0);
                        it->second.status.queued = it->second.queued;
                    }
                    continue;
                }
                EventRecalibrationCameraState& r = it->second;
                r.queued = std::max(r.queued - 1, 0);
                r.running += 1;
                r.status.queued = r.queued;
                // ProcessTask locks this same non-recursive mutex, so holding it here would
                // deadlock; it would also block other workers during the solve.
                lock.unlock();
                RunningTaskGuard guard{s, &task, true, false};
                // Declared after task and guard, so it is destroyed first, while the task pointer
                // held by the guard is still valid.
                GuardEnd end{*this, guard};
                ProcessTask(task, guard);
                continue;
            }
            if (ready) {
                // Cleared before the unlock so that a second worker does not pick up the same
                // finalization. After the unlock only the id is used, not the pointer into the
                // map.
                ready->finalize_ready = false;
                lock.unlock();
                FinalizeNight(ready_id);
            }
        } catch (...) {
            // The guard has done its part; the worker goes on.
        }
    }
}

// Called from a destructor, where an escaping exception would terminate the process, hence the
// catch-all. A disarmed guard has nothing left to settle and only drops its reference to the
// state.
void EventRecalibrationService::Impl::FinishRunningTask(RunningTaskGuard& guard) {
    if (!guard.armed) {
        guard.state.reset();
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(guard.state->mutex);
        const EventRecalibrationTask& task = *guard.task;
        auto it = guard.state->cameras.find(task.request.camera_id);
        if (it != guard.state->cameras.end()) {
            EventRecalibrationCameraState& r = it->second;
            // The released flag prevents a second decrement when the slot was already given back
            // before the run ended.
            if (r.epoch == task.epoch && !guard.released) {
                r.running = std::max(r.running - 1, 0);
                guard.released = true;
            }
            if (r.epoch == task.epoch && r.night_id == task.night_id &&
                !(task.eligibility && task.eligibility->removed)) {
                r.status.last_reason = "worker_exception";
                // This run may have been the last one holding up the night, so the idle test is
                // repeated here; otherwise no worker would be told to finalize.
                if (r.status.state == "Finalizing" && r.reserved == 0 && r.queued == 0 && r.running == 0)
                    r.finalize_ready = true;
            }
        }
        guard.armed = false;
        guard.task = nullptr;
        guard.state->cv.notify_all();
    } catch (...) {
    }
    guard.state.reset();
}

// Passed to the store as the check on a commit, so it judges the task at that moment rather than
// when it was queued. The deadline itself is already too late: with a deadline of 500, 499 passes
// and 500 fails.
bool EventRecalibrationService::Impl::IsTaskStillValid(const std::shared_ptr<EligibilityState>& eligibility,
                                                       int64_t eligibility_generation) const {
    if (!eligibility || eligibility->removed || eligibility->shutdown || eligibility->closed ||
        eligibility->generation != eligibility_generation)
        return false;
    int64_t now = SteadyNowNs();
    // A negative clock value would turn into a huge unsigned number below and count as past the
    // deadline.
    if (now < 0) now = 0;
    return static_cast<uint64_t>(now) < static_cast<uint64_t>(eligibility->deadline.load());
}

void EventRecalibrationService::Impl::ProcessTask(EventRecalibrationTask& task, RunningTaskGuard& guard) {
    using namespace recalibration_reason;
    EventRecalibrationProcessResult result;
    // A preset reason skips the solve, but the task still goes on to be recorded as a rejection.
    if (task.preset_reason != kNone) {
        result.solve.accepted = false;
        result.solve.reason = task.preset_reason;
    } else {
        result = hooks.process_task(task, task.base, station, task.config, *solver);
    }
    // A worker left behind by Stop records nothing: the store may be gone.
    // Checked again, under the store lock, at every store call.
    if (abandoned) return;

    RecalibrationReason override_reason = kNone;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(task.request.camera_id);
        if (it == state->cameras.end()) return;
        const EventRecalibrationCameraState& r = it->second;
        const bool stale_record = r.work_closed || r.epoch != task.epoch || r.generation != task.generation;
        // The order decides the reason: during a stop, a closed or outdated camera record gives
        // kShutdownCancelled, although the same mismatch would otherwise fall through to
        // kFinalizationTimeout.
        if (state->stopping && stale_record) {
            override_reason = kShutdownCancelled;
        } else if (task.epoch != state->epoch || task.epoch != r.epoch || task.generation != r.generation ||
                   task.night_id != r.night_id || task.base.root_fingerprint != r.base_snapshot.root_fingerprint) {
            override_reason = kFinalizationTimeout;
        } else if (r.status.state == "Finalizing" && SteadyNowNs() >= r.grace_deadline) {
            override_reason = kFinalizationTimeout;
        } else {
            override_reason = task.preset_reason;
        }
    }

    bool recorded = false;
    int32_t candidate_id = -1;
    std::string candidate_status;
    std::string reject_reason;
    try {
        CameraAutoCalibrationCandidate candidate =
            BuildCandidateRecord(task, task.base, task.night_id, result, override_reason);
        const std::shared_ptr<EligibilityState> eligibility = task.eligibility;
        const int64_t eligibility_generation = task.eligibility_generation;
        CandidateRecordResult first;
        const bool called = StoreCall([&] {
            first = state_service->RecordCandidate(
                candidate, task.base.calibration_id, task.base.root_fingerprint,
                [this, eligibility, eligibility_generation] {
                    return IsTaskStillValid(eligibility, eligibility_generation);
                },
                hooks.in_candidate_commit);
        });
        if (!called) return;  // left behind: nothing more is recorded
        if (first.status == 0) {
            recorded = true;
            candidate_id = first.candidate_id;
        } else if (first.status == 6 && !(eligibility && eligibility->removed)) {
            const RecalibrationReason reason =
                eligibility && eligibility->shutdown ? kShutdownCancelled : kFinalizationTimeout;
            EventRecalibrationProcessResult refused;
            refused.solve.reason = reason;
            candidate = BuildCandidateRecord(task, task.base, task.night_id, refused, reason);
            CandidateRecordResult second;
            if (!StoreCall([&] {
                    // The check is always true here, so the shutdown or expired deadline being
                    // recorded cannot block its own record.
                    second = state_service->RecordCandidate(candidate, task.base.calibration_id,
                                                            task.base.root_fingerprint, [] { return true; }, {});
                }))
                return;
            if (second.status == 0) {
                recorded = true;
                candidate_id = second.candidate_id;
            }
        }
        if (recorded) {
            candidate_status = candidate.status;
            reject_reason = candidate.reject_reason;
        }
    } catch (...) {
        recorded = false;
    }

    EventRecalibrationStatus copy;
    std::string log_reason;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(task.request.camera_id);
        // Tested afresh because the mutex was free during the store call and the camera may have
        // been removed or moved to another epoch or night.
        const bool applies = it != state->cameras.end() && it->second.epoch == task.epoch &&
                             it->second.night_id == task.night_id && !(task.eligibility && task.eligibility->removed);
        if (!applies) {
            if (it != state->cameras.end() && it->second.epoch == task.epoch && it->second.running > 0 &&
                !guard.released)
                it->second.running -= 1;
            // The slot is settled in this branch, so the guard is disarmed; FinishRunningTask
            // would otherwise handle it again and set a reason on the camera.
            guard.released = true;
            guard.armed = false;
            guard.task = nullptr;
            state->cv.notify_all();
            return;
        }
        EventRecalibrationCameraState& r = it->second;
        // The slot must go back before the idle test at the end of this block. With running at 1
        // and nothing queued or reserved, the last task would otherwise count itself and the night
        // would not be marked ready.
        ReleaseRunningSlot(r, guard);
        if (recorded) {
            r.status.processed = SaturatingAdd(r.status.processed, 1);
            if (candidate_status == "Qualified") {
                r.status.qualified = SaturatingAdd(r.status.qualified, 1);
            } else {
                r.status.rejected = SaturatingAdd(r.status.rejected, 1);
            }
            if (r.status.last_reason == "worker_exception") r.status.last_reason.clear();
            log_reason = candidate_status == "Qualified" ? "qualified" : reject_reason;
        } else if (r.suspended_night_id >= 0 && r.suspended_night_id == task.night_id) {
            // The operator closed this night: its late result is dropped, not a failure.
            log_reason = "night_suspended";
        } else {
            MarkRecoveryRequired(task.request.camera_id, r);
            log_reason = "persistence_failed";
        }
        // A copy taken under the mutex lets the logging below run without it.
        copy = r.status;
        state->cv.notify_all();
        if (r.status.state == "Finalizing" && r.reserved == 0 && r.queued == 0 && r.running == 0) {
            r.finalize_ready = true;
            state->cv.notify_one();
        }
    }
    FlushQueueDrops(task.request.camera_id);
    LogRecalibrationEvent(copy, task.request.event_id, candidate_id, log_reason);
}
