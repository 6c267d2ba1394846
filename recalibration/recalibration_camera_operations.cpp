
/*
 * Applies requests from outside to a camera's running recalibration: new settings, invalidation,
 * reset, cancelling a pending calibration and rollback. These operations hold control_mutex from
 * start to end, so they run one at a time, and take state->mutex inside it for the shared camera
 * map. SuspendNight, RemoveCamera and SupersedeCameraWork lock state->mutex themselves, and it is
 * not recursive, so a caller must not hold it already. Cancel and rollback first outdate the
 * camera's current work, then change the stored calibration, and last rebuild the live record from
 * it.
 */
#include "astro/calibration_store.h"
#include "recalibration/recalibration_service_impl.h"
#include "store/calibration_invalidation.h"
#include "store/calibration_state_service.h"
#include "store/night_key.h"
#include "records/error_out.h"

void EventRecalibrationService::Impl::UpdateCameraConfig(const CameraConfig& camera) {
    std::lock_guard<std::timed_mutex> control(control_mutex);
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->cameras.find(camera.id);
    if (it == state->cameras.end()) return;
    EventRecalibrationCameraState& r = it->second;
    CameraConfig copy = camera;
    NormalizeServiceRecalibrationConfig(copy.auto_recalibration);
    // The record's size may have come from the base calibration: an unset size compares the same way.
    FillSizeFromSnapshot(copy, r.base_snapshot);
    // A change of type, device or size is not taken over here: the call returns and the record
    // keeps its old configuration, including the other settings.
    if (r.config.type != copy.type || r.config.device != copy.device || r.config.width != copy.width ||
        r.config.height != copy.height)
        return;
    // The binding is the store's, read at start and at every switch; the
    // caller's copy may predate an activation or a rollback.
    copy.TakeCalibrationBinding(r.config);
    r.config = copy;
    // Switching recalibration off stops the solver at once, but switching it on does not set the
    // flag here.
    if (!copy.auto_recalibration.enabled) r.solver_ready = false;
}

bool EventRecalibrationService::Impl::InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                                                       const CameraConfig* replacement) {
    // Clears text left from an earlier call, so that a non-empty error belongs to this one.
    SetError(error, "");
    if (camera_id < 0 || reason.empty() || (replacement && replacement->id != camera_id)) {
        SetError(error, "invalid_camera_invalidation");
        return false;
    }
    std::lock_guard<std::timed_mutex> control(control_mutex);
    // Passed on as a callback that drops both the live record and the store's entry. It captures
    // local names by reference, so it may run only before this call returns.
    const auto forget = [&] {
        RemoveCamera(camera_id);
        store->Erase(camera_id);
    };
    return InvalidateCameraCalibration(state_service, camera_id, reason, hooks.wall_now(), replacement, forget, error);
}

void EventRecalibrationService::Impl::ResetCamera(int32_t camera_id) {
    std::lock_guard<std::timed_mutex> control(control_mutex);
    RemoveCamera(camera_id);
    store->Erase(camera_id);
    try {
        const NightKeyResult key = NightKey(hooks.wall_now(), station);
        // Outside the night the key is passed as an empty string. An exception is swallowed
        // because the reset has no way to report one; the removal above has already taken place by
        // then.
        RebuildCameraState(camera_id, nullptr, key.in_night ? key.key : std::string());
    } catch (...) {
    }
}

bool EventRecalibrationService::Impl::CancelPending(int32_t camera_id, std::string* error) {
    std::lock_guard<std::timed_mutex> control(control_mutex);
    try {
        // Has to come before the stored change, so that work begun under the old calibration is
        // already outdated when the pending one is withdrawn.
        SupersedeCameraWork(camera_id);
        std::string reason;
        if (!state_service->CancelPendingCalibration(camera_id, &reason)) {
            SetError(error, reason.empty() ? "cancel_failed" : reason);
            LogCameraReason(camera_id, "cancel_failed");
            return false;
        }
        // The return value is that of the rebuild, so false can also mean that the cancellation
        // was stored but the live record could not be brought in line.
        const bool rebuilt = RebuildCameraState(camera_id, error, std::nullopt);
        LogCameraReason(camera_id, rebuilt ? "pending_cancelled" : "reconcile_failed");
        return rebuilt;
    } catch (const std::exception& e) {
        SetError(error, e.what());
    } catch (...) {
        SetError(error, "cancel_failed");
    }
    return false;
}

bool EventRecalibrationService::Impl::Rollback(int32_t camera_id, std::string* error) {
    std::lock_guard<std::timed_mutex> control(control_mutex);
    try {
        std::string text;
        const std::optional<CameraCalibrationState> row = state_service->GetCalibrationState(camera_id, &text);
        // A pending calibration blocks the rollback and has to be cancelled first; a negative id
        // means there is none.
        if (!row || row->pending_calibration_id >= 0) {
            SetError(error, row ? "pending_calibration_exists" : (text.empty() ? "calibration_state_not_found" : text));
            LogCameraReason(camera_id, "rollback_failed");
            return false;
        }
        // The night must be closed, and its closing stored, before the calibration is switched, or
        // results from the old calibration could still complete it. If that fails, the rollback is
        // not attempted.
        if (!SuspendNight(camera_id, "rollback_requested")) {
            SetError(error, "suspension_persistence_failed");
            LogCameraReason(camera_id, "suspension_persistence_failed");
            return false;
        }
        SupersedeCameraWork(camera_id);
        std::string reason;
        const CalibrationSwitchResult switched = state_service->RollbackCalibration(camera_id, &reason);
        // A refusal at this point does not reopen the night that was suspended above.
        if (!switched.applied) {
            SetError(error, reason.empty() ? "rollback_failed" : reason);
            LogCameraReason(camera_id, "rollback_failed");
            return false;
        }
        const bool rebuilt = RebuildCameraState(camera_id, error, std::nullopt);
        LogCameraReason(camera_id, rebuilt ? "rollback_activated" : "reconcile_failed");
        return rebuilt;
    } catch (const std::exception& e) {
        SetError(error, e.what());
    } catch (...) {
        SetError(error, "rollback_failed");
    }
    return false;
}

// Works in three steps: close the night in memory under the lock, store the closing without it,
// then lock again to record the outcome. New results are thus shut out before the slower store
// call begins.
bool EventRecalibrationService::Impl::SuspendNight(int32_t camera_id, const std::string& reason) {
    int32_t night_id = -1;
    std::string night_key;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        if (it == state->cameras.end()) return false;
        EventRecalibrationCameraState& r = it->second;
        // In any other state there is no open night to close, which counts as success and lets a
        // rollback go on.
        if (r.status.state != "Collecting" && r.status.state != "Finalizing") return true;
        night_id = r.night_id;
        night_key = r.status.night_key;
        r.solver_ready = false;
        r.suppressed_night_key = night_key;
        ClearReserved(r);
        // Raised in both the record and its eligibility object, so work that compares either
        // number finds itself outdated.
        r.generation += 1;
        if (r.eligibility) {
            r.eligibility->closed = true;
            r.eligibility->generation.fetch_add(1);
        }
        r.finalize_ready = false;
        r.work_closed = true;
        // The closed night takes no more results: its queued tasks go now
        // and a running one's result is dropped.
        r.suspended_night_id = night_id;
        const int32_t removed = RemoveQueuedTasks(camera_id, nullptr);
        // Keeps the counter from going below zero if more tasks were removed than it had recorded.
        r.queued = std::max(r.queued - removed, 0);
        r.status.queued = r.queued;
    }
    bool succeeded = false;
    try {
        // An exception and a non-zero status are treated alike: the closing counts as not stored.
        succeeded = state_service->FinalizeNightWithoutUpdate(night_id, reason, hooks.wall_now()).status == 0;
    } catch (...) {
        succeeded = false;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        // The lock was released during the store call, so the camera may have been removed or
        // moved on to another night. The record is looked up afresh and left alone if it no longer
        // belongs to this night; the result is then false even if the closing was stored.
        if (it == state->cameras.end() || it->second.night_id != night_id || it->second.status.night_key != night_key)
            return false;
        EventRecalibrationCameraState& r = it->second;
        if (succeeded) {
            r.status.state = "FinalizedNoUpdate";
            r.status.last_reason = reason;
            r.solver_ready = false;
        } else {
            // The night is closed in memory but not in the store, so the record is marked for
            // recovery instead of being shown as finalized.
            MarkRecoveryRequired(camera_id, r);
        }
    }
    LogCameraReason(camera_id, succeeded ? reason : "suspension_persistence_failed");
    return succeeded;
}

void EventRecalibrationService::Impl::RemoveCamera(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->cameras.find(camera_id);
    if (it != state->cameras.end()) {
        EventRecalibrationCameraState& r = it->second;
        r.solver_ready = false;
        // The flags and the generation are set before the erase further down, after which the
        // record can no longer be reached.
        if (r.eligibility) r.eligibility->removed = true;
        r.generation += 1;
        if (r.eligibility) {
            r.eligibility->closed = true;
            r.eligibility->generation.fetch_add(1);
        }
    }
    // Runs even when the camera has no record, so tasks still queued under its id are cleared as
    // well.
    RemoveQueuedTasks(camera_id, nullptr);
    if (it != state->cameras.end()) state->cameras.erase(it);
    // Wakes the threads waiting on the condition so that they look again at the changed queue and
    // camera map.
    state->cv.notify_all();
}

// Outdates running work without closing the night or emptying the queue, unlike SuspendNight. An
// unknown camera is ignored, since it has no work to outdate.
void EventRecalibrationService::Impl::SupersedeCameraWork(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->cameras.find(camera_id);
    if (it == state->cameras.end()) return;
    it->second.solver_ready = false;
    IncrementGeneration(it->second);
}
