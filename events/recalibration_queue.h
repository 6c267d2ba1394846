#pragma once
// The saver's side of the recalibration queue: a place is reserved before any
// event file is written and is either submitted with the event or given back.
#include <cstdint>
#include <memory>
#include <optional>

#include "events/meteor_save_context.h"

// Where a reservation gives its place back; the service's shared state.
class RecalibrationReservationLedger {
public:
    virtual ~RecalibrationReservationLedger() = default;
    virtual void ReleaseReservation(int32_t camera_id, int32_t night_id, int64_t epoch, int64_t resets) = 0;
};

// Move-only; never keeps the service alive. Destroying an unsubmitted one
// gives its place back.
class QueueReservation {
public:
    QueueReservation() = default;
    QueueReservation(std::weak_ptr<RecalibrationReservationLedger> state, int32_t camera_id, int32_t night_id,
                     int32_t base_calibration_id, int64_t epoch, int64_t generation, int64_t resets);
    ~QueueReservation();
    QueueReservation(QueueReservation&& other) noexcept;
    QueueReservation& operator=(QueueReservation&& other) noexcept;
    QueueReservation(const QueueReservation&) = delete;
    QueueReservation& operator=(const QueueReservation&) = delete;

    void Release();

    std::weak_ptr<RecalibrationReservationLedger> state;
    int32_t camera_id = -1;
    int32_t night_id = -1;
    int32_t base_calibration_id = -1;
    int64_t epoch = 0;
    int64_t generation = 0;
    // The camera's count of `reserved` resets when granted: a place made stale
    // only by supersession still goes back while this matches.
    int64_t resets = 0;
    bool released = true;
};

using OptionalQueueReservation = std::optional<QueueReservation>;

class RecalibrationHandOff {
public:
    virtual ~RecalibrationHandOff() = default;
    virtual OptionalQueueReservation TryReserve(int32_t camera_id) = 0;
    // Always consumes the reservation; on success the request is moved out.
    virtual bool Submit(QueueReservation& reservation, EventRecalibrationRequest& request) = 0;
};
