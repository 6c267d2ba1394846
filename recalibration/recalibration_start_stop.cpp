/*
 * Starts the recalibration service and stops it within a time bound. Start builds a record for
 * each configured camera in a local map, resuming an open night where it can, then swaps the map
 * into the shared state and launches the worker. Stop lets one caller run StopNow, which marks the
 * state as stopping, gives work its time, then joins or detaches the worker. A service that was
 * stopped cannot be started again. The control mutex is taken before the state mutex, and camera
 * records and the queue are changed under the latter.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <spdlog/spdlog.h>

#include "astro/calibration_store.h"
#include "recalibration/recalibration_service_impl.h"
#include "store/calibration_state_service.h"
#include "records/error_out.h"

namespace {

// Set for good once any service left its worker behind.
std::atomic<bool> worker_abandoned{false};

// `from` + `wait`, saturating at the largest time point.
std::chrono::steady_clock::time_point After(std::chrono::steady_clock::time_point from,
                                            std::chrono::milliseconds wait) {
    // The room left is measured first, because adding and testing afterwards could overflow. If
    // `from` is already the largest time point, the room is zero and that point is returned again.
    const auto limit = std::chrono::steady_clock::time_point::max() - from;
    return wait >= limit ? std::chrono::steady_clock::time_point::max() : from + wait;
}

bool SameDouble(double a, double b) {
    return a == b;  // NaN never matches
}

// Compares exactly, without tolerance, since both sides should describe the same stored
// calibration. A NaN in one of the compared fields makes a snapshot differ even from its own copy,
// and Start then disables the camera.
bool SameSnapshot(const CalibrationSnapshot& a, const CalibrationSnapshot& b) {
    const SkyFitSolution& s = a.solution;
    const SkyFitSolution& t = b.solution;
    const SkyFitPointing& p = s.pointing;
    const SkyFitPointing& q = t.pointing;
    return a.camera_id == b.camera_id && a.calibration_id == b.calibration_id && a.width == b.width &&
           a.height == b.height && a.root_fingerprint == b.root_fingerprint && SameDouble(p.ra0_rad, q.ra0_rad) &&
           SameDouble(p.dec0_rad, q.dec0_rad) && SameDouble(p.roll_rad, q.roll_rad) &&
           SameDouble(p.ref_time_unix, q.ref_time_unix) && SameDouble(p.pos_angle_ref_rad, q.pos_angle_ref_rad) &&
           SameDouble(p.rotation_from_horiz_rad, q.rotation_from_horiz_rad) &&
           SameDouble(p.az_center_rad, q.az_center_rad) && SameDouble(p.alt_center_rad, q.alt_center_rad) &&
           SameDouble(p.hour_angle_ref_rad, q.hour_angle_ref_rad) && SameDouble(s.rms_px, t.rms_px) &&
           SameDouble(s.rms_arcsec, t.rms_arcsec) && s.inliers == t.inliers && s.total == t.total &&
           s.converged == t.converged && SameFixedSolution(s, t);
}

// The id is read before the camera is moved into the record. Night id -1 and solver_ready false
// stay at their defaults, so TryReserve refuses the camera while its status can still be shown.
EventRecalibrationCameraState DisabledState(CameraConfig camera, const std::string& solver_type,
                                            const std::string& reason) {
    EventRecalibrationCameraState r;
    r.status.camera_id = camera.id;
    r.config = std::move(camera);
    r.status.state = "Disabled";
    r.status.solver_type = solver_type;
    r.status.last_reason = reason;
    return r;
}

}  // namespace

// Returns true with an empty error if the service already runs. On failure the error holds a text
// and the shared camera map is as it was before the call.
bool EventRecalibrationService::Impl::Start(std::string* error, const std::shared_ptr<Impl>& self) {
    {
        std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
        if (stop_started) {
            SetError(error, "service_stopped");
            return false;
        }
    }
    // Held until Start returns, so that a stop normally finds either no commit or a complete one.
    std::lock_guard<std::timed_mutex> control(control_mutex);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->running && !state->stopping) {
            SetError(error, "");
            return true;
        }
        if (state->stopping) {
            SetError(error, "service_stopping");
            return false;
        }
    }
    // Drops the half-prepared solver and passes the reason on. Before the commit below nothing
    // else has to be undone.
    const auto fail = [&](const std::string& text) {
        solver.reset();
        SetError(error, text);
        return false;
    };
    try {
        solver = std::make_unique<SkyFitSolverBackend>();
        if (!solver->Create(solver_plugin) || !solver->Configure(solver_options)) return fail(solver->last_error);

        std::unordered_map<int32_t, EventRecalibrationCameraState> map;
        const double now = hooks.wall_now();
        // A solver or camera row failure ends the whole start, whereas trouble with a camera's
        // calibration or open night only disables that camera.
        for (const CameraConfig& configured : cameras) {
            CameraConfig copy = configured;
            NormalizeServiceRecalibrationConfig(copy.auto_recalibration);
            state_service->EnsureCameraRow(copy);
            std::string text;
            // The row is read back after it was ensured, and the stored version is used from here
            // on, normalised again because it may differ from the configured one.
            std::optional<CameraConfig> stored = state_service->GetCamera(copy.id, &text);
            if (!stored) return fail(text.empty() ? "camera_not_committed" : text);
            CameraConfig camera = *stored;
            NormalizeServiceRecalibrationConfig(camera.auto_recalibration);
            std::shared_ptr<const CalibrationSnapshot> cached = store->Get(camera.id);
            CalibrationSnapshot base;
            EventRecalibrationCameraState record;
            if (!state_service->BuildBaseSnapshot(camera, station, &base, &text)) {
                const CameraCalibrationState ids = state_service->EnsureCalibrationState(camera.id, -1, "");
                // An active calibration id of -1 gives "no_base_calibration" whatever the text
                // says; with id 7 the text of the failed build is used, unless it is empty.
                const std::string reason =
                    camera.activeCalibrationId < 0 || text.empty() ? "no_base_calibration" : text;
                record = DisabledState(camera, solver_plugin.type, reason);
                record.status.active_calibration_id = ids.active_calibration_id;
                record.status.previous_calibration_id = ids.previous_calibration_id;
                record.status.pending_calibration_id = ids.pending_calibration_id;
            } else if (cached && !SameSnapshot(*cached, base)) {
                record = DisabledState(camera, solver_plugin.type, "calibration_store_mismatch");
            } else {
                // The snapshot is read back after the put, so the record is initialised from what
                // the store hands out.
                if (!cached) {
                    store->Put(base);
                    cached = store->Get(camera.id);
                }
                const CameraCalibrationState ids =
                    state_service->EnsureCalibrationState(camera.id, cached->calibration_id, cached->root_fingerprint);
                InitCameraRecalibrationState(record, camera, *cached, ids, solver_plugin.type);
                WarnUnusableBase(*cached);
                std::string nights_error;
                // Two results are enough to tell a single open night from several.
                const std::vector<CameraAutoCalibrationNight> open =
                    state_service->GetOpenNights(camera.id, 2, &nights_error);
                const auto disable = [&record](const char* reason) {
                    record.status.state = "Disabled";
                    record.status.last_reason = reason;
                };
                // Tested before the size, because an empty list after a failed query would look
                // like a camera with no open night.
                if (!nights_error.empty()) {
                    disable("recovery_failed");
                } else if (open.size() > 1) {
                    disable("multiple_open_nights");
                } else if (open.size() == 1) {
                    const CameraAutoCalibrationNight& night = open.front();
                    // A night's counts and candidates refer to its base, so it is resumed only
                    // when both the calibration id and the root fingerprint agree.
                    if (night.base_calibration_id != cached->calibration_id ||
                        night.root_fingerprint != cached->root_fingerprint) {
                        disable("open_night_lineage_mismatch");
                    } else if (night.state == "Finalizing" && !(std::isfinite(night.ended_at) && night.ended_at > 0)) {
                        disable("recovery_failed");
                    } else {
                        // Takes the night up where its stored row left it, with its counters, so
                        // the limit on processed events in TryReserve goes on from the old count.
                        record.night_id = night.id;
                        record.status.night_key = night.night_key;
                        record.status.state = night.state;
                        record.status.base_calibration_id = night.base_calibration_id;
                        record.status.processed = night.processed_count;
                        record.status.qualified = night.qualified_count;
                        record.status.rejected = night.rejected_count;
                        record.status.dropped = night.queue_drop_count;
                        record.status.selected_candidate_id = night.selected_candidate_id;
                        record.status.last_reason = night.final_reason;
                        record.status.report_status = night.report_status;
                        record.finalize_ready = night.state == "Finalizing";
                        if (night.state == "Finalizing") {
                            record.ended_at = night.ended_at;
                            // The grace is 5 seconds from the stored end. Ended 2 seconds ago
                            // leaves 3, ended 7 seconds ago leaves 0 and closes the work at once.
                            // An end in the future, as after a clock change, counts as 0 seconds
                            // ago and leaves the full 5.
                            const double remaining = std::max(0.0, 5.0 - std::max(0.0, now - night.ended_at));
                            // The rest is moved from wall time to the steady clock, so later wall
                            // clock changes do not shift the deadline.
                            record.grace_deadline = SteadyNowNs() + static_cast<int64_t>(remaining * 1e9);
                            record.work_closed = remaining == 0.0;
                        }
                    }
                }
            }
            // If a camera id is configured twice, emplace keeps the first record and ignores the
            // second.
            map.emplace(camera.id, std::move(record));
        }

        // The old map and epoch are kept until the thread exists, so that a failed launch can put
        // them back.
        std::unordered_map<int32_t, EventRecalibrationCameraState> previous;
        int64_t previous_epoch = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            previous_epoch = state->epoch;
            // A new epoch makes reservations from an earlier run fail the check in Submit.
            // Generations come from one counter across cameras: starting at 0, two cameras get 1
            // and 2.
            state->epoch += 1;
            for (auto& [id, r] : map) {
                r.epoch = state->epoch;
                r.generation = ++state->generation_counter;
                // A fresh object per run, so that closing flags set for earlier tasks do not touch
                // new ones.
                r.eligibility = std::make_shared<EligibilityState>();
                r.eligibility->generation = r.generation;
            }
            previous.swap(state->cameras);
            state->cameras = std::move(map);
            // The state is complete before the thread starts, because the worker may read it at
            // once.
            state->running = true;
            state->stopping = false;
            state->exit_requested = false;
            worker_done = false;
        }
        try {
            // The captured `self` keeps the Impl alive until the loop has returned, even after a
            // detach. The done flag is set under the state mutex so that StopNow cannot miss the
            // wake-up.
            worker = std::thread([self] {
                self->WorkerLoop();
                std::lock_guard<std::mutex> lock(self->state->mutex);
                self->worker_done = true;
                self->state->cv.notify_all();
            });
        } catch (const std::exception& e) {
            // No worker: the commit is undone so nothing waits for work that never runs.
            std::lock_guard<std::mutex> lock(state->mutex);
            // The swap leaves the new records in `previous`, where they are destroyed. The
            // generation counter is not wound back, so the next attempt uses fresh numbers.
            state->cameras.swap(previous);
            state->epoch = previous_epoch;
            state->running = false;
            return fail(e.what());
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("service_start_failed");
    }
    SetError(error, "");
    return true;
}

// Ends a camera's work; the callers hold the state mutex. Raising the record's generation turns
// away outstanding reservations. Raising the shared one as well tells queued and running tasks
// apart from valid work: a task that noted 5 now finds 6.
void EventRecalibrationService::Impl::CloseCameraWork(EventRecalibrationCameraState& r) {
    r.generation += 1;
    if (r.eligibility) {
        r.eligibility->shutdown = true;
        r.eligibility->closed = true;
        r.eligibility->generation.fetch_add(1);
    }
    r.work_closed = true;
}

// Only the first caller's timeout counts. Later callers wait until that stop is finished, however
// long their own timeout is.
void EventRecalibrationService::Impl::Stop(int64_t timeout_ms) {
    {
        std::unique_lock<std::mutex> lifecycle(lifecycle_mutex);
        if (stop_finished) return;
        if (stop_started) {
            lifecycle_cv.wait(lifecycle, [this] { return stop_finished; });
            return;
        }
        // Never cleared, so a later Start is refused. The lifecycle mutex is released before the
        // long part so that other callers can get in and wait.
        stop_started = true;
    }
    try {
        StopNow(timeout_ms);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // If the bounded stop throws, the worker is told to leave and joined without a time
            // limit, because a joinable std::thread must not be destroyed.
            state->exit_requested = true;
            state->cv.notify_all();
        }
        if (worker.joinable()) worker.join();
    }
    {
        // Reached on both the normal and the exception path; without it the callers waiting in
        // Stop would never wake.
        std::lock_guard<std::mutex> lifecycle(lifecycle_mutex);
        stop_finished = true;
    }
    lifecycle_cv.notify_all();
}

void EventRecalibrationService::Impl::StopNow(int64_t timeout_ms) {
    // One bound for the whole stop: the timeout for running work, then the
    // grace for the worker, both counted from here.
    const auto stop_begin = std::chrono::steady_clock::now();
    // A negative timeout counts as zero. With 2000 ms and a grace of 500 ms, work may go on until
    // 2000 ms and the worker must have returned by 2500 ms after the begin.
    const std::chrono::milliseconds timeout(std::max<int64_t>(timeout_ms, 0));
    const auto work_deadline = After(stop_begin, timeout);
    const auto join_deadline = After(work_deadline, std::max(hooks.stop_grace, std::chrono::milliseconds(0)));
    std::vector<int32_t> ids;
    {
        // A holder stuck in a store call does not hold the stop past its
        // bound: the state below is marked under its own lock all the same.
        std::unique_lock<std::timed_mutex> control(control_mutex, join_deadline);
        std::lock_guard<std::mutex> lock(state->mutex);
        // Nothing was started, or everything has already been cleaned up.
        if (!state->running && !worker.joinable()) return;
        if (!state->stopping) {
            state->stopping = true;
            for (auto& [id, r] : state->cameras) {
                // The ids are collected so that the store and log calls further down can run
                // without the state mutex.
                ids.push_back(id);
                r.solver_ready = false;
                r.status.state = "Stopping";
                // With a positive timeout the work stays open for now and may still finish
                // normally until the work deadline.
                if (timeout_ms <= 0) CloseCameraWork(r);
                // Places handed out earlier no longer count, and the changed reset number keeps
                // them from being given back later.
                ClearReserved(r);
            }
            // Queued events are not solved but still leave their row.
            for (EventRecalibrationTask& task : state->tasks)
                task.preset_reason = recalibration_reason::kShutdownCancelled;
            state->cv.notify_all();
        }
    }
    // Done outside the state mutex, since the store may be slow and the worker needs that mutex to
    // make progress.
    for (int32_t id : ids) FlushQueueDrops(id, join_deadline);
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // Must be called with the state mutex held. Queued tasks count as well as running ones,
        // because the worker still has to record them.
        const auto idle = [this] {
            if (!state->tasks.empty()) return false;
            for (const auto& [id, r] : state->cameras)
                if (r.running > 0) return false;
            return true;
        };
        state->cv.wait_until(lock, work_deadline, idle);
        // Time ran out with work left, so it is closed now. For a timeout of zero or less this
        // already happened above.
        if (!idle() && timeout_ms > 0) {
            for (auto& [id, r] : state->cameras) CloseCameraWork(r);
        }
        // Set only after the wait, so that the worker is not asked to leave while tasks may still
        // use their time.
        state->exit_requested = true;
        state->cv.notify_all();
    }
    bool joined = true;
    if (worker.joinable()) {
        // std::thread has no join with a time limit, so the done flag is waited for instead; once
        // it is set, join only waits for the thread's last steps.
        std::unique_lock<std::mutex> lock(state->mutex);
        const bool done = state->cv.wait_until(lock, join_deadline, [this] { return worker_done; });
        lock.unlock();
        if (done) {
            worker.join();
        } else {
            // The worker holds the service's inside alive by itself; the solver
            // stays with it. It starts no store call afterwards; one it is
            // making now is not waited for (the program keeps the database).
            abandoned = true;
            worker_abandoned.store(true);
            // Needed because destroying a std::thread that is still joinable terminates the
            // program.
            worker.detach();
            joined = false;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stop_begin);
            spdlog::error("Event recalibration worker did not stop within {} ms", waited.count());
        }
    }
    {
        // The queue and its counts are cleared together so that they agree. `stopping` stays set,
        // which keeps Submit turning requests away.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        for (auto& [id, r] : state->cameras) {
            r.status.state = "Stopped";
            r.queued = 0;
            r.status.queued = 0;
        }
        state->tasks.clear();
    }
    for (int32_t id : ids) LogCameraReason(id, "service_stopped");
    // A detached worker may still be inside the solver, so it is freed here only when no worker is
    // left.
    if (joined) solver.reset();
}

// Covers the whole process, not one service: once a worker has been left behind this stays true,
// even if other services stop normally.
bool RecalibrationWorkerAbandoned() {
    return worker_abandoned.load();
}
