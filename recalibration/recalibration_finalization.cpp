/*
 * Closes a camera's night in steps. BeginFinalization moves it from Collecting to Finalizing and
 * ends the remaining work when the grace time is over; FinalizeNight then picks a candidate by
 * consensus and either makes it the pending calibration or closes the night without one, and a
 * report follows a promotion. Store calls run without state->mutex, so outcomes are applied only
 * after checking that the camera is still in the same night and state. Where both locks are
 * needed, control_mutex is taken before state->mutex.
 */
#include <algorithm>

#include "recalibration/candidate_record.h"
#include "recalibration/night_consensus.h"
#include "recalibration/recalibration_service_impl.h"
#include "report/astrometry_report_input.h"
#include "report/report_input_builder.h"
#include "store/calibration_state_service.h"

namespace {

// Five seconds in nanoseconds, the unit of the SteadyNowNs value it is added to.
constexpr int64_t kGraceNs = 5000000000LL;
// Exactly 4096 rows are still accepted. The query asks for 4097, so one extra row reveals an
// overfull night.
constexpr int kMaxNightCandidates = 4096;

}  // namespace

// Tick calls this on every pass outside the night, so it advances one step at a time: the first
// call starts the finalization and later ones watch the grace deadline. Idle, pending and already
// finalized cameras pass through unchanged.
void EventRecalibrationService::Impl::BeginFinalization(int32_t id, double now) {
    std::vector<EventRecalibrationTask> taken;
    int32_t night_id = -1;
    int32_t drops = 0;
    bool was_collecting = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) return;
        EventRecalibrationCameraState& r = it->second;
        if (r.status.state == "Disabled") {
            r.solver_ready = false;
            return;
        }
        if (r.status.state == "Collecting") {
            was_collecting = true;
            r.solver_ready = false;
            night_id = r.night_id;
            drops = r.unflushed_drops;
            // Taken out before the store call so that no worker starts them meanwhile. r.queued
            // still counts them until they are put back or discarded.
            RemoveQueuedTasks(id, &taken);
        } else if (r.status.state == "Finalizing" && !r.work_closed) {
            // When the grace time is over, open reservations are voided and the generation moves
            // on, so work stamped earlier no longer matches. Setting work_closed keeps this from
            // happening again on later passes.
            if (SteadyNowNs() >= r.grace_deadline) {
                r.work_closed = true;
                ClearReserved(r);
                IncrementGeneration(r);
                if (r.eligibility) r.eligibility->closed = true;
                r.finalize_ready = true;
            }
        }
        state->cv.notify_one();
    }
    if (!was_collecting) return;

    // Tasks leaving the queue unrun still leave the camera's count.
    const auto discard = [&](EventRecalibrationCameraState& r) {
        // With 3 queued and 3 taken the count falls to 0. A record from another epoch does not
        // have these tasks in its count, so nothing is subtracted there.
        if (r.epoch == state->epoch) r.queued = std::max(r.queued - static_cast<int32_t>(taken.size()), 0);
        r.status.queued = r.queued;
        taken.clear();
    };
    CalibrationStateResult result;
    bool hook_failed = false;
    if (hooks.after_finalization_started) {
        try {
            hooks.after_finalization_started();
        } catch (...) {
            // A throwing hook skips the store write and follows the same failure path as a refused
            // one.
            hook_failed = true;
            result.status = 1;
        }
    }
    if (!hook_failed) {
        try {
            result = state_service->BeginNightFinalization(night_id, now, drops);
        } catch (...) {
            result.status = 5;
        }
    }
    if (result.status != 0) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            auto it = state->cameras.find(id);
            if (it == state->cameras.end()) return;
            EventRecalibrationCameraState& r = it->second;
            // Both subtractions are needed: this one covers the tasks already taken out, while
            // MarkRecoveryRequired counts only those still in the queue.
            discard(r);
            if (r.night_id == night_id && r.status.state == "Collecting") MarkRecoveryRequired(id, r);
            state->cv.notify_all();
        }
        LogCameraReason(id, "finalization_persistence_failed");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) return;
        EventRecalibrationCameraState& r = it->second;
        // The lock was free during the store call, so the camera may have been reset or moved to
        // another night. The taken tasks are then dropped instead of being put back.
        if (r.night_id != night_id || r.status.state != "Collecting") {
            discard(r);
            return;
        }
        r.status.state = "Finalizing";
        // Only the drops just stored are removed: if 3 were passed and 5 are now counted, the 2
        // that arrived meanwhile stay to be flushed.
        r.unflushed_drops = std::max(r.unflushed_drops - drops, 0);
        r.grace_deadline = SteadyNowNs() + kGraceNs;
        if (r.eligibility) {
            // Work that is still running may finish until the grace deadline, so eligibility stays
            // open and carries that deadline.
            r.eligibility->closed = false;
            r.eligibility->deadline = std::max<int64_t>(r.grace_deadline, 0);
        }
        r.ended_at = now;
        r.finalize_ready = true;
        r.work_closed = false;
        // The tasks return with their reason already set. r.queued was not lowered when they were
        // taken, so it matches again without a change here.
        for (EventRecalibrationTask& task : taken) {
            task.preset_reason = recalibration_reason::kFinalizationTimeout;
            state->tasks.push_back(std::move(task));
        }
        state->cv.notify_all();
    }
    LogCameraReason(id, "finalization_started");
}

// Call with state->mutex held. Compares every stamp that shows whether the night, the base or the
// record has changed since the snapshot. The generation also moves when the grace time ends, so a
// finalization begun before that point no longer matches afterwards. A stopping service and
// running work also give false.
bool EventRecalibrationService::Impl::IsSameFinalization(int32_t id,
                                                         const EventRecalibrationCameraState& snapshot) const {
    if (!state->running || state->stopping) return false;
    auto it = state->cameras.find(id);
    if (it == state->cameras.end()) return false;
    const EventRecalibrationCameraState& r = it->second;
    return snapshot.epoch == state->epoch && snapshot.epoch == r.epoch && snapshot.generation == r.generation &&
           snapshot.night_id == r.night_id && snapshot.status.night_key == r.status.night_key &&
           snapshot.base_snapshot.calibration_id == r.base_snapshot.calibration_id &&
           snapshot.base_snapshot.root_fingerprint == r.base_snapshot.root_fingerprint &&
           r.status.state == "Finalizing" && r.running == 0;
}

// Works only when nothing is reserved, queued or running, so no further candidate can arrive from
// work in hand. It then copies the record and computes on the copy without locks, checking the
// copy against the live record before each outcome.
void EventRecalibrationService::Impl::FinalizeNight(int32_t id) {
    EventRecalibrationCameraState snapshot;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) return;
        const EventRecalibrationCameraState& r = it->second;
        if (r.status.state != "Finalizing" || r.reserved != 0 || r.queued != 0 || r.running != 0) return;
        snapshot = r;
    }
    const int32_t night_id = snapshot.night_id;
    // Closes the night without a calibration; the outcome applies only while
    // the finalization is still the same. Returns the close's status.
    const auto close_night = [&](const std::string& reason, bool check_same, const char* stored_reason) {
        CalibrationStateResult r;
        try {
            // When StoreCall returns false, the camera is left as it is and 5 is returned as a
            // failure.
            if (!StoreCall([&] { r = state_service->FinalizeNightWithoutUpdate(night_id, reason, snapshot.ended_at); }))
                return 5;
        } catch (...) {
            r.status = 5;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        // The strict check compares all stamps. The looser one, used when consensus selects
        // nothing, asks only for the same night still in Finalizing.
        const bool applies = check_same ? IsSameFinalization(id, snapshot)
                                        : (it != state->cameras.end() && it->second.night_id == night_id &&
                                           it->second.status.state == "Finalizing");
        // Either check is true only if the camera exists, so the iterator can be dereferenced
        // here.
        if (applies) {
            EventRecalibrationCameraState& camera = it->second;
            if (r.status == 0) {
                camera.status.state = "FinalizedNoUpdate";
                camera.status.last_reason = stored_reason ? stored_reason : reason;
                camera.solver_ready = false;
            } else {
                MarkRecoveryRequired(id, camera);
            }
        }
        return r.status;
    };
    const auto same_under_control = [&] {
        std::lock_guard<std::mutex> lock(state->mutex);
        return IsSameFinalization(id, snapshot);
    };
    try {
        std::vector<CameraAutoCalibrationCandidate> rows;
        // If StoreCall returns false, the night is left in Finalizing with no outcome recorded.
        if (!StoreCall([&] { rows = state_service->GetQualifiedCandidates(night_id, kMaxNightCandidates + 1); }))
            return;
        if (static_cast<int>(rows.size()) > kMaxNightCandidates) {
            std::lock_guard<std::timed_mutex> control(control_mutex);
            if (!same_under_control()) return;
            close_night("candidate_limit_exceeded", true, nullptr);
            return;
        }
        std::vector<NightConsensusCandidate> candidates;
        candidates.reserve(rows.size());
        for (const CameraAutoCalibrationCandidate& row : rows) {
            try {
                candidates.push_back(MakeNightConsensusCandidate(row));
            } catch (...) {
                // An unreadable row is left out; the others still count.
            }
        }
        // Uses the base and settings from the snapshot, so one consensus run cannot mix values
        // from before and after a rebuild.
        const NightConsensusResult result =
            SelectNightConsensus(candidates, snapshot.base_snapshot, station, snapshot.config.auto_recalibration);
        if (hooks.after_consensus) hooks.after_consensus();

        // Held until the outcome is stored. Tick only tries this lock, so it skips a pass instead
        // of starting or ending a night halfway through. The check that follows is needed because
        // the camera may have changed while consensus ran.
        std::unique_lock<std::timed_mutex> control(control_mutex);
        if (!same_under_control()) return;
        if (result.selected_candidate_id < 0) {
            const std::string reason = result.reason.empty() ? "insufficient_candidates" : result.reason;
            const int status = close_night(reason, false, nullptr);
            // Released before logging, since the night's outcome is already settled.
            control.unlock();
            LogCameraReason(id, status == 0 ? "finalized_without_update" : "finalization_persistence_failed");
            return;
        }
        // Consensus returns only an id, while the report needs the full stored row.
        const auto selected = std::find_if(rows.begin(), rows.end(), [&](const CameraAutoCalibrationCandidate& r) {
            return r.id == result.selected_candidate_id;
        });
        if (selected == rows.end()) throw std::runtime_error("selected candidate disappeared");
        CalibrationPromotionResult promotion;
        if (!StoreCall([&] {
                // Passes the base id and fingerprint that consensus worked with, which ties the
                // promotion to that base instead of whichever is current.
                promotion = state_service->PromoteCandidate(
                    night_id, result.selected_candidate_id, snapshot.base_snapshot.calibration_id,
                    snapshot.base_snapshot.root_fingerprint, result.cluster_ids);
            }))
            return;
        if (promotion.calibration_id < 0) {
            const std::string reason = promotion.reason.empty() ? "promotion_failed" : promotion.reason;
            int status = 5;
            // Status 5 goes straight to recovery without another store write. Any other refusal
            // closes the night normally under the promotion's reason, and is logged as
            // promotion_rejected if that close succeeds.
            if (promotion.status == 5) {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (IsSameFinalization(id, snapshot)) MarkRecoveryRequired(id, state->cameras.at(id));
            } else {
                status = close_night(reason, true, nullptr);
            }
            control.unlock();
            LogCameraReason(id, status == 0 ? "promotion_rejected" : "finalization_persistence_failed");
            return;
        }
        {
            // The promotion is already stored at this point; the record follows only if the
            // finalization is unchanged, and otherwise no report is made.
            std::lock_guard<std::mutex> lock(state->mutex);
            if (!IsSameFinalization(id, snapshot)) return;
            EventRecalibrationCameraState& r = state->cameras.at(id);
            r.status.state = "Pending";
            r.status.pending_calibration_id = promotion.calibration_id;
            r.status.selected_candidate_id = result.selected_candidate_id;
            r.status.last_reason.clear();
            r.status.report_status.clear();
            r.solver_ready = false;
        }
        // The report is built and written after the lock is free, so slow file work does not make
        // Tick skip passes.
        control.unlock();
        LogCameraReason(id, "candidate_pending");
        GenerateNightReport(snapshot.base_snapshot.camera_id, night_id, *selected,
                            snapshot.base_snapshot.root_fingerprint);
    } catch (...) {
        // Locking again cannot deadlock on this thread: if the exception came from inside the
        // locked part, unwinding has already released the lock.
        std::lock_guard<std::timed_mutex> control(control_mutex);
        if (!same_under_control()) return;
        close_night("persistence_failed", true, nullptr);
    }
}

// Runs after the promotion is stored, so a failed report leaves the pending calibration in place
// and is only recorded as a status.
void EventRecalibrationService::Impl::GenerateNightReport(int32_t camera_id, int32_t night_id,
                                                          const CameraAutoCalibrationCandidate& row,
                                                          const std::string& root_fingerprint) {
    AstrometryReportInput input;
    std::string error;
    bool ok = BuildAstrometryReportInput(station, row, night_id, root_fingerprint, &input, &error);
    if (ok) {
        try {
            ok = hooks.write_report && hooks.write_report(input, &error);
        } catch (...) {
            ok = false;
        }
    }
    // A failed report is stored with an empty path, so the night does not point at a file that may
    // be missing or incomplete.
    const std::string status = ok ? "generated" : "report_generation_failed";
    const std::string path = ok ? input.report_json_path : std::string();
    CalibrationStateResult r;
    try {
        // A worker left behind while the report was written records nothing.
        if (!StoreCall([&] { r = state_service->RecordReportResult(night_id, path, status); })) return;
    } catch (...) {
        r.status = 5;
        r.reason = "report_result_persistence_failed";
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        // The status in memory changes only when the store accepted it and the camera is still on
        // the same night.
        if (it != state->cameras.end() && it->second.night_id == night_id && r.status == 0)
            it->second.status.report_status = status;
    }
    // A failed store write takes precedence in the log, even when the report itself was written.
    LogCameraReason(camera_id, r.status != 0 ? "report_result_persistence_failed"
                                             : (ok ? "report_generated" : "report_generation_failed"));
}
