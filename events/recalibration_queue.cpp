/*
 * Holds one reserved place in the recalibration queue and gives it back at most once. The
 * destructor, move assignment and explicit calls all go through Release, and a move passes that
 * duty to the new object.
 */
#include "events/recalibration_queue.h"

#include <utility>

QueueReservation::QueueReservation(std::weak_ptr<RecalibrationReservationLedger> state_, int32_t camera_id_,
                                   int32_t night_id_, int32_t base_calibration_id_, int64_t epoch_, int64_t generation_,
                                   int64_t resets_)
    : state(std::move(state_)),
      camera_id(camera_id_),
      night_id(night_id_),
      base_calibration_id(base_calibration_id_),
      epoch(epoch_),
      generation(generation_),
      resets(resets_),
      released(false) {}

QueueReservation::~QueueReservation() {
    Release();
}

QueueReservation::QueueReservation(QueueReservation&& other) noexcept
    : state(std::move(other.state)),
      camera_id(other.camera_id),
      night_id(other.night_id),
      base_calibration_id(other.base_calibration_id),
      epoch(other.epoch),
      generation(other.generation),
      resets(other.resets),
      released(other.released) {
    // The source must count as released, or its destructor would return the same place a second
    // time.
    other.state.reset();
    other.released = true;
}

QueueReservation& QueueReservation::operator=(QueueReservation&& other) noexcept {
    if (this != &other) {
        // The place held so far is given back before its ids are overwritten; afterwards it could
        // no longer be named.
        Release();
        state = std::move(other.state);
        camera_id = other.camera_id;
        night_id = other.night_id;
        base_calibration_id = other.base_calibration_id;
        epoch = other.epoch;
        generation = other.generation;
        resets = other.resets;
        released = other.released;
        other.state.reset();
        other.released = true;
    }
    return *this;
}

void QueueReservation::Release() {
    if (released) return;
    // Set before the ledger is called, so neither an exception nor a repeated call can return the
    // place twice.
    released = true;
    // An expired ledger means there is no count left to correct.
    std::shared_ptr<RecalibrationReservationLedger> ledger = state.lock();
    if (!ledger) return;
    // Release runs in the destructor and in a noexcept move, where an escaping exception would end
    // the process.
    try {
        ledger->ReleaseReservation(camera_id, night_id, epoch, resets);
    } catch (...) {
        // A failing lock leaves the place counted; the night's grace end clears it.
    }
}
