/*
 * Steers each camera through its nights. Tick works out from the time and station whether it is
 * night, then calls StartNight or BeginFinalization for each camera in turn. StartNight first
 * finishes an open night of another key, then checks and activates a pending calibration, and only
 * then adopts tonight's row, so the row is tied to the base in force. Tick holds control_mutex for
 * the whole pass, while state->mutex is taken in short stretches and the camera is looked up again
 * after each.
 */
#include "astro/calibration_store.h"
#include "recalibration/recalibration_service_impl.h"
#include "store/calibration_state_service.h"
#include "store/night_key.h"

// Compares the parts a pending calibration must share with its base: scale, distortion and
// photometry. Pointing values outside this list may differ. Equality is exact, without a
// tolerance, so values that are merely close count as different.
bool SameFixedSolution(const SkyFitSolution& a, const SkyFitSolution& b) {
    const SkyFitPointing& p = a.pointing;
    const SkyFitPointing& q = b.pointing;
    const SkyFitDistortion& d = a.distortion;
    const SkyFitDistortion& e = b.distortion;
    return p.scale_x == q.scale_x && p.scale_y == q.scale_y && p.f_scale_px_per_deg == q.f_scale_px_per_deg &&
           d.type == e.type && d.params == e.params && d.params_fwd_x == e.params_fwd_x &&
           d.params_fwd_y == e.params_fwd_y && d.params_rev_x == e.params_rev_x && d.params_rev_y == e.params_rev_y &&
           d.equal_aspect == e.equal_aspect && d.force_distortion_centre == e.force_distortion_centre &&
           d.asymmetry_corr == e.asymmetry_corr && a.mag_lev == b.mag_lev && a.vignetting_coeff == b.vignetting_coeff &&
           a.mag_lev_stddev == b.mag_lev_stddev && a.gamma_est == b.gamma_est && a.color_term == b.color_term &&
           a.photom_valid == b.photom_valid;
}

// Does not wait for the lock: if a finalization holds it, this pass is skipped and a later one
// catches up. It locks state->mutex itself, so it must be called without it.
void EventRecalibrationService::Impl::Tick(double now) {
    std::unique_lock<std::timed_mutex> control(control_mutex, std::try_to_lock);
    if (!control.owns_lock()) return;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->running || state->stopping) return;
    }
    try {
        const NightKeyResult key = NightKey(now, station);
        // The ids are copied so that the map is not iterated while unlocked. A camera may vanish
        // before its turn, which is why each id is looked up again.
        std::vector<int32_t> ids;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            for (const auto& [id, record] : state->cameras) ids.push_back(id);
        }
        for (int32_t id : ids) {
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (!state->running || state->stopping) return;
                if (state->cameras.find(id) == state->cameras.end()) continue;
            }
            // Runs before the night steps so that BeginFinalization only has to pass on the drops
            // left over from a failed flush or counted since.
            FlushQueueDrops(id);
            if (key.in_night) {
                StartNight(id, key.key, now);
            } else {
                BeginFinalization(id, now);
            }
        }
    } catch (...) {
        // The cameras not yet visited wait for the next pass.
    }
}

// Called on every pass during the night, so a camera already settled for this key must leave early
// without changing its night. The new row is adopted only when no earlier step has returned.
void EventRecalibrationService::Impl::StartNight(int32_t id, const std::string& key, double now) {
    bool pending_due = false;
    bool finish_other_night = false;
    std::string root;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) return;
        EventRecalibrationCameraState& r = it->second;
        // A suppressed key keeps the camera out for that one night; a different key passes this
        // check again.
        if (r.status.state == "Disabled" || r.status.state == "RecoveryRequired" || r.suppressed_night_key == key) {
            r.solver_ready = false;
            return;
        }
        // A night of another key still open (the station was down at its
        // dawn) is finalized first, so no second open night is ever made.
        if ((r.status.state == "Collecting" || r.status.state == "Finalizing") && r.status.night_key != key) {
            finish_other_night = true;
        } else if (r.status.pending_calibration_id >= 0 && r.status.night_key != key) {
            // A calibration made pending in night A waits while the key is still A and is
            // activated when key B comes up, so the base does not change within a night.
            pending_due = true;
            root = r.base_snapshot.root_fingerprint;
            r.solver_ready = false;
        }
    }
    if (finish_other_night) {
        // Called outside the lock because BeginFinalization takes it itself. Tonight's row waits
        // for a later pass, once the other night has been finalized.
        BeginFinalization(id, now);
        return;
    }
    if (pending_due) {
        std::string error;
        if (!CheckPendingLineage(id, root, &error)) {
            std::string ignored;
            try {
                state_service->CancelPendingCalibration(id, &ignored);
            } catch (...) {
            }
            // Reads the pending id again after the cancellation. The key is not suppressed here,
            // so if the pending id is gone, a later pass can still start tonight's night on the
            // old base.
            RebuildCameraState(id, nullptr, std::nullopt);
            std::lock_guard<std::mutex> lock(state->mutex);
            auto it = state->cameras.find(id);
            if (it != state->cameras.end()) {
                it->second.solver_ready = false;
                it->second.status.state = "FinalizedNoUpdate";
                it->second.status.last_reason = "pending_lineage_invalid";
            }
            return;
        }
        std::string reason;
        const CalibrationSwitchResult activated = state_service->ActivatePendingCalibration(id, root, &reason);
        bool rebuilt = false;
        // The rebuild must come before the night row is created, because the row takes its base id
        // and fingerprint from the record.
        if (activated.applied) rebuilt = RebuildCameraState(id, &reason, std::nullopt);
        if (!activated.applied || !rebuilt) {
            std::lock_guard<std::mutex> lock(state->mutex);
            auto it = state->cameras.find(id);
            if (it != state->cameras.end()) {
                it->second.solver_ready = false;
                // Suppressing the key stops the activation from being tried again on every pass of
                // this night.
                it->second.suppressed_night_key = key;
                it->second.status.last_reason = reason.empty() ? "activation_failed" : reason;
            }
            return;
        }
        LogCameraReason(id, "pending_activated");
    }

    EventRecalibrationCameraState copy;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) return;
        EventRecalibrationCameraState& r = it->second;
        if (!r.config.auto_recalibration.enabled) {
            r.solver_ready = false;
            return;
        }
        if (r.status.state == "Collecting" && r.status.night_key == key) {
            // Set again on each pass because a rebuild during the night switches the flag off
            // while the camera stays in Collecting.
            r.solver_ready = solver && solver->SupportsFixedScalePointing();
            return;
        }
        if (r.status.state == "Pending" && r.status.night_key == key) {
            r.solver_ready = false;
            return;
        }
        // The store calls below work from this copy, so the lock is not held while they run.
        copy = r;
    }
    const bool supported = solver && solver->SupportsFixedScalePointing();
    const int minor = static_cast<int>(solver_plugin.table.api_minor);
    const CameraAutoCalibrationNight row =
        state_service->GetOrCreateNight(id, key, copy.base_snapshot.calibration_id, copy.base_snapshot.root_fingerprint,
                                        solver_plugin.type, minor, now);
    // The row is created even for an unsupported solver and then closed at once, so the stored
    // night shows why nothing was collected.
    if (!supported) {
        CalibrationStateResult closed;
        try {
            closed = state_service->FinalizeNightWithoutUpdate(row.id, "unsupported_solver", now);
        } catch (...) {
            closed.status = 5;
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            auto it = state->cameras.find(id);
            if (it == state->cameras.end()) return;
            EventRecalibrationCameraState& r = it->second;
            r.night_id = row.id;
            r.status.night_key = row.night_key;
            if (closed.status == 0) {
                r.status.state = "FinalizedNoUpdate";
                r.status.last_reason = "unsupported_solver";
            } else {
                MarkRecoveryRequired(id, r);
            }
            r.solver_ready = false;
            // Not collecting on this key: no re-adoption on every pass.
            r.suppressed_night_key = key;
        }
        LogCameraReason(id, "unsupported_solver");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) return;
        EventRecalibrationCameraState& r = it->second;
        // Starting a night outdates work stamped with the previous generation. The shared
        // eligibility object is then reopened, and a deadline of -1 replaces the one set by the
        // last finalization.
        r.generation += 1;
        if (r.eligibility) {
            r.eligibility->generation.fetch_add(1);
            r.eligibility->shutdown = false;
            r.eligibility->closed = false;
            r.eligibility->deadline = -1;
        }
        // Suppression of an earlier night ends here, while a key equal to this row's is kept.
        if (r.suppressed_night_key != row.night_key) r.suppressed_night_key.clear();
        r.night_id = row.id;
        r.suspended_night_id = -1;
        r.status.night_key = row.night_key;
        r.status.state = row.state;
        r.status.base_calibration_id = row.base_calibration_id;
        // The counters come from the stored row, so a night taken up again after a restart goes on
        // from its saved figures: a row with 12 processed events starts at 12, not 0.
        r.status.processed = row.processed_count;
        r.status.qualified = row.qualified_count;
        r.status.rejected = row.rejected_count;
        r.status.dropped = row.queue_drop_count;
        r.status.selected_candidate_id = row.selected_candidate_id;
        r.status.last_reason = row.final_reason;
        r.solver_ready = row.state == "Collecting";
        r.finalize_ready = false;
        r.work_closed = false;
        // An adopted row that is not collecting stays so for the rest of its night.
        if (row.state != "Collecting") r.suppressed_night_key = row.night_key;
    }
    LogCameraReason(id, "night_started");
}

// Confirms that the pending calibration still descends from the current base before it is
// activated. It works on a copy of the record, and any mismatch gives the same
// pending_lineage_invalid error. It locks state->mutex itself, so callers must not hold it.
bool EventRecalibrationService::Impl::CheckPendingLineage(int32_t id, const std::string& root, std::string* error) {
    if (error) error->clear();
    EventRecalibrationCameraState copy;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(id);
        if (it == state->cameras.end()) {
            if (error) *error = "camera_not_found";
            return false;
        }
        copy = it->second;
    }
    const auto fail = [error] {
        if (error) *error = "pending_lineage_invalid";
        return false;
    };
    if (!solver || !solver->SupportsFixedScalePointing()) return fail();
    const int32_t pending_id = copy.status.pending_calibration_id;
    const CalibrationSnapshot& base = copy.base_snapshot;
    // An empty root is refused outright, since two empty fingerprints would compare equal and
    // prove nothing.
    if (pending_id < 0 || root.empty() || root != base.root_fingerprint) return fail();
    std::string text;
    const std::optional<CameraCalibration> pending = state_service->GetCalibration(pending_id, &text);
    // The pending row must be an automatic child of this very base with the same root and image
    // size. If base 7 is active, a pending row whose parent is 6 fails even when the root matches.
    if (!pending || pending->camera_id != id || pending->auto_generated == 0 ||
        pending->parent_calibration_id != base.calibration_id || pending->root_fingerprint != root ||
        (pending->source_kind != "event_stack" && pending->source_kind != "event_recalibration") ||
        pending->image_width != base.width || pending->image_height != base.height ||
        pending->image_width != copy.config.width || pending->image_height != copy.config.height)
        return fail();
    // Only this local copy has its active id switched, first to the base and then to the pending
    // one, so both snapshots are built the same way and the live record is untouched.
    CameraConfig camera = copy.config;
    camera.activeCalibrationId = base.calibration_id;
    CalibrationSnapshot built_base;
    // Building the base again shows whether the stored data still yields the id and root held in
    // memory.
    if (!state_service->BuildBaseSnapshot(camera, station, &built_base, &text) ||
        built_base.calibration_id != base.calibration_id || built_base.root_fingerprint != root)
        return fail();
    camera.activeCalibrationId = pending_id;
    CalibrationSnapshot built_pending;
    if (!state_service->BuildBaseSnapshot(camera, station, &built_pending, &text) ||
        built_pending.calibration_id != pending_id || built_pending.root_fingerprint != root)
        return fail();
    // Both solutions are freshly built, so this compares stored data with stored data and not with
    // the copy in memory.
    if (!SameFixedSolution(built_base.solution, built_pending.solution)) return fail();
    return true;
}
