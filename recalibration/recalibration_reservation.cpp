/*
 * Admits events to the recalibration queue in two steps. TryReserve counts a place for a camera
 * and hands out a reservation stamped with the night, base calibration, epoch and generation of
 * that moment. Submit compares those stamps with the camera's present state and either turns the
 * place into a queued task or gives it up. Both work on the shared state under its mutex and
 * report failure by their return value.
 */
#include <climits>
#include <cmath>

#include "recalibration/recalibration_service_impl.h"

namespace {

// The total shown in the status and the part not yet flushed to the store grow together, so the
// caller must hold the state mutex.
void CountDrop(EventRecalibrationCameraState& r) {
    r.unflushed_drops = SaturatingAdd(r.unflushed_drops, 1);
    r.status.dropped = SaturatingAdd(r.status.dropped, 1);
}

}  // namespace

OptionalQueueReservation EventRecalibrationService::Impl::TryReserve(int32_t camera_id) {
    try {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->running || state->stopping) return std::nullopt;
        auto it = state->cameras.find(camera_id);
        if (it == state->cameras.end()) return std::nullopt;
        EventRecalibrationCameraState& r = it->second;
        if (!r.solver_ready || !r.config.auto_recalibration.enabled || r.status.state != "Collecting" ||
            r.night_id < 0 || r.base_snapshot.calibration_id < 0 || r.config.width != r.base_snapshot.width ||
            r.config.height != r.base_snapshot.height || !solver || !solver->SupportsFixedScalePointing()) {
            return std::nullopt;
        }
        // The first operand is widened so that the whole sum is done in 64 bits.
        const int64_t in_flight = static_cast<int64_t>(r.reserved) + r.queued + r.running;
        // With a capacity of 4, one reserved, two queued and one running place make 4, so the next
        // is refused. Only this refusal counts as a drop; a camera that is not collecting returns
        // above without one.
        if (in_flight >= r.config.auto_recalibration.queue_capacity || r.status.processed + in_flight >= 4096) {
            CountDrop(r);
            return std::nullopt;
        }
        r.reserved += 1;
        return QueueReservation(state, camera_id, r.night_id, r.base_snapshot.calibration_id, r.epoch, r.generation,
                                r.reserved_resets);
    } catch (...) {
        return std::nullopt;
    }
}

bool EventRecalibrationService::Impl::Submit(QueueReservation& reservation, EventRecalibrationRequest& request) {
    std::shared_ptr<RecalibrationReservationLedger> ledger = reservation.state.lock();
    // A reservation whose ledger is gone, that belongs to another service or that was already used
    // cannot be submitted here.
    if (!ledger || ledger.get() != state.get() || reservation.released) {
        reservation.Release();
        return false;
    }
    ledger.reset();
    try {
        std::unique_lock<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(reservation.camera_id);
        // The place was counted in the camera's record, so without the record there is nothing to
        // give back.
        if (it == state->cameras.end()) {
            reservation.released = true;
            return false;
        }
        EventRecalibrationCameraState& r = it->second;
        const bool accepted =
            !state->stopping && request.camera_id == reservation.camera_id && request.event_id >= 0 &&
            std::isfinite(request.event_time) && request.event_time > 0 && request.gray.data != nullptr &&
            request.gray.width == static_cast<uint64_t>(std::max(r.config.width, 0)) &&
            request.gray.height == static_cast<uint64_t>(std::max(r.config.height, 0)) &&
            reservation.night_id == r.night_id && reservation.base_calibration_id == r.base_snapshot.calibration_id &&
            reservation.epoch == r.epoch && reservation.epoch == state->epoch &&
            reservation.generation == r.generation && r.reserved > 0 && r.solver_ready;
        // The reset count matters here: a place taken at reset 2 is no longer part of `reserved`
        // once the record is at 3, and subtracting it would take away somebody else's place.
        if (!accepted) {
            // A place still counted goes back, also one made stale only by supersession.
            if (r.reserved > 0 && reservation.epoch == r.epoch && reservation.night_id == r.night_id &&
                reservation.resets == r.reserved_resets)
                r.reserved -= 1;
            reservation.released = true;
            return false;
        }
        // The base and settings are copied under the lock, so later camera changes do not alter
        // this task. The eligibility object is shared instead, which lets CloseCameraWork reach
        // tasks already queued.
        EventRecalibrationTask task;
        task.base = r.base_snapshot;
        task.config = r.config.auto_recalibration;
        task.night_id = r.night_id;
        task.night_key = r.status.night_key;
        task.epoch = r.epoch;
        task.generation = r.generation;
        task.eligibility = r.eligibility;
        task.eligibility_generation = r.eligibility ? r.eligibility->generation.load() : 0;
        try {
            request.base_calibration_id = reservation.base_calibration_id;
            task.request = std::move(request);
            state->tasks.push_back(std::move(task));
        } catch (...) {
            if (r.reserved > 0) r.reserved -= 1;
            reservation.released = true;
            return false;
        }
        // The place moves from one count to the other only after the push succeeded, so the sum
        // tested in TryReserve stays the same.
        r.reserved -= 1;
        r.queued += 1;
        r.status.queued = r.queued;
        reservation.released = true;
        state->cv.notify_one();
        return true;
    } catch (...) {
        // The lock was released when the exception left the block above, so Release runs without
        // this thread holding the state mutex.
        reservation.Release();
        return false;
    }
}
