/*
 * Keeps the record that drives event recalibration for each camera: builds or refreshes it from
 * the state service, tracks its reserved, queued and running work, and reports it. The records sit
 * in a map guarded by state->mutex together with the task queue. Store calls and logging run
 * outside that lock, so code that writes a result back looks the camera up again first. Epoch,
 * generation and reserved_resets act as stamps that let late work be told apart from current work.
 */
#include <algorithm>
#include <climits>

#include <spdlog/spdlog.h>

#include "astro/calibration_store.h"
#include "recalibration/event_calibration_solve.h"
#include "recalibration/recalibration_service_impl.h"
#include "store/calibration_state_service.h"

// Changes the argument in place as well as returning it, so RebuildCameraState can ignore the
// result. The cap comes after the general normalization and has the last word: a capacity of 200
// at that point becomes 64, while 10 stays 10.
EventRecalibrationConfig NormalizeServiceRecalibrationConfig(EventRecalibrationConfig& config) {
    config = NormalizeRecalibrationConfig(config);
    config.queue_capacity = std::min(config.queue_capacity, 64);
    return config;
}

// Each dimension is filled on its own and a positive configured value wins: a 1920x0 configuration
// with a 1280x720 snapshot ends as 1920x720.
void FillSizeFromSnapshot(CameraConfig& config, const CalibrationSnapshot& snapshot) {
    if (config.width <= 0) config.width = snapshot.width;
    if (config.height <= 0) config.height = snapshot.height;
}

// Call with state->mutex held. The eligibility object is shared by pointer, so its counter moves
// together with the record's and a holder sees the change without reading the record.
void IncrementGeneration(EventRecalibrationCameraState& record) {
    record.generation += 1;
    if (record.eligibility) record.eligibility->generation.fetch_add(1);
}

// Counting the resets makes older reservations void. If two are cleared and one new one is taken,
// reserved is 1; without the count, a late release of an old one would bring it to 0 while the new
// one is still held.
void ClearReserved(EventRecalibrationCameraState& record) {
    record.reserved = 0;
    record.reserved_resets += 1;
}

// Gives one reservation back only when the caller's epoch, night and reset count all still match;
// a stale release is ignored. The epoch is checked against both the shared state and the record,
// because either may have moved on since the reservation.
void ReservationState::ReleaseReservation(int32_t camera_id, int32_t night_id, int64_t epoch_, int64_t resets) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cameras.find(camera_id);
    if (it == cameras.end()) return;
    EventRecalibrationCameraState& r = it->second;
    if (epoch_ == epoch && epoch_ == r.epoch && night_id == r.night_id && resets == r.reserved_resets &&
        r.reserved > 0) {
        r.reserved -= 1;
    }
}

// Call with state->mutex held. Tasks of other cameras keep their order, and the return value tells
// the caller how much to take off r.queued, which is not touched here. For a queue of cameras 1,
// 2, 1, removing camera 1 returns 2 and leaves one task. Without a taken vector the removed tasks
// are destroyed.
int32_t EventRecalibrationService::Impl::RemoveQueuedTasks(int32_t camera_id,
                                                           std::vector<EventRecalibrationTask>* taken) {
    std::deque<EventRecalibrationTask>& tasks = state->tasks;
    int32_t removed = 0;
    std::deque<EventRecalibrationTask> kept;
    for (EventRecalibrationTask& task : tasks) {
        if (task.request.camera_id == camera_id) {
            ++removed;
            if (taken) taken->push_back(std::move(task));
        } else {
            kept.push_back(std::move(task));
        }
    }
    tasks.swap(kept);
    return removed;
}

// Starts from a blank record, so counters and night data do not carry over. Epoch, generation and
// eligibility are left for the caller to set before the record is put in the map.
void EventRecalibrationService::Impl::InitCameraRecalibrationState(EventRecalibrationCameraState& record,
                                                                   CameraConfig config, CalibrationSnapshot snapshot,
                                                                   const CameraCalibrationState& calibration_state,
                                                                   const std::string& solver_type) {
    record = EventRecalibrationCameraState{};
    record.config = std::move(config);
    record.base_snapshot = std::move(snapshot);
    // Reads the record's own members because the parameters have already been moved from.
    FillSizeFromSnapshot(record.config, record.base_snapshot);
    record.status.camera_id = record.config.id;
    record.status.state = "Idle";
    record.status.solver_type = solver_type;
    record.status.active_calibration_id = calibration_state.active_calibration_id;
    record.status.previous_calibration_id = calibration_state.previous_calibration_id;
    record.status.pending_calibration_id = calibration_state.pending_calibration_id;
    record.status.base_calibration_id = record.base_snapshot.calibration_id;
}

// Does its three service reads before touching the map, so a failed read leaves an existing record
// as it was and only reports the error. It locks state->mutex itself, so callers must not hold it.
bool EventRecalibrationService::Impl::RebuildCameraState(int32_t camera_id, std::string* error,
                                                         const std::optional<std::string>& night_key) {
    std::string text;
    std::optional<CameraConfig> camera = state_service->GetCamera(camera_id, &text);
    if (!camera) {
        if (error) *error = text;
        return false;
    }
    CalibrationSnapshot snapshot;
    if (!state_service->BuildBaseSnapshot(*camera, station, &snapshot, &text)) {
        if (error) *error = text;
        return false;
    }
    std::optional<CameraCalibrationState> calibration_state = state_service->GetCalibrationState(camera_id, &text);
    if (!calibration_state) {
        if (error) *error = text;
        return false;
    }
    WarnUnusableBase(snapshot);
    // A false result or an exception from the hook leads to the direct Put below, so a failing
    // hook does not stop the rebuild.
    bool published = false;
    try {
        published = hooks.persist_snapshot(*store, snapshot);
    } catch (...) {
        published = false;
    }
    if (!published) store->Put(snapshot);

    NormalizeServiceRecalibrationConfig(camera->auto_recalibration);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        // A full record is built for an unknown camera or for a disabled one without a base,
        // marked by a negative id. Others are refreshed in place, which keeps their work counters,
        // epoch and generation.
        if (it == state->cameras.end() ||
            (it->second.status.state == "Disabled" && it->second.base_snapshot.calibration_id < 0)) {
            EventRecalibrationCameraState record;
            InitCameraRecalibrationState(record, *camera, snapshot, *calibration_state, solver_plugin.type);
            if (night_key) record.suppressed_night_key = *night_key;
            record.epoch = state->epoch;
            // Drawn from a counter shared by all cameras, so a camera whose record is built again
            // does not restart from a number it was given before.
            record.generation = ++state->generation_counter;
            record.eligibility = std::make_shared<EligibilityState>();
            record.eligibility->generation = record.generation;
            state->cameras[camera_id] = std::move(record);
            state->cv.notify_all();
        } else {
            EventRecalibrationCameraState& r = it->second;
            r.config = *camera;
            r.base_snapshot = snapshot;
            FillSizeFromSnapshot(r.config, r.base_snapshot);
            r.status.active_calibration_id = calibration_state->active_calibration_id;
            r.status.previous_calibration_id = calibration_state->previous_calibration_id;
            r.status.pending_calibration_id = calibration_state->pending_calibration_id;
            r.status.base_calibration_id = snapshot.calibration_id;
            // The base may have changed, so the flag stays off until StartNight decides again.
            r.solver_ready = false;
            // With a night key the camera returns to Idle and sits out that night, since
            // StartNight turns away a suppressed key. Without one, its state and night continue.
            if (night_key) {
                r.status.state = "Idle";
                r.status.last_reason.clear();
                r.night_id = -1;
                r.suppressed_night_key = *night_key;
                r.finalize_ready = false;
                r.work_closed = false;
            }
        }
    }
    if (error) error->clear();
    return true;
}

// Remembers the last calibration warned about for each camera, so repeated rebuilds do not repeat
// the warning. Unusable bases 5, 5, 7, 5 in turn warn three times, skipping only the second. The
// lock is released before logging.
void EventRecalibrationService::Impl::WarnUnusableBase(const CalibrationSnapshot& base) {
    if (IsUsableBase(base)) return;
    {
        std::lock_guard<std::mutex> lock(warned_mutex);
        auto [it, first] = warned_bases.try_emplace(base.camera_id, base.calibration_id);
        if (!first && it->second == base.calibration_id) return;
        it->second = base.calibration_id;
    }
    spdlog::warn(
        "event_recalibration camera_id={} calibration_id={} reason=base_calibration_unusable: its events are refused "
        "as no_base_calibration until another calibration is active",
        base.camera_id, base.calibration_id);
}

// Call with state->mutex held. Ends the camera's work after a failed store write: reservations are
// voided, the generation moves on and queued tasks are dropped. StartNight refuses this state, so
// later passes do not start a night from it.
void EventRecalibrationService::Impl::MarkRecoveryRequired(int32_t camera_id, EventRecalibrationCameraState& r) {
    r.solver_ready = false;
    r.status.state = "RecoveryRequired";
    r.status.last_reason = "persistence_failed";
    ClearReserved(r);
    r.finalize_ready = false;
    r.work_closed = true;
    if (r.eligibility) r.eligibility->removed = true;
    r.generation += 1;
    if (r.eligibility) {
        r.eligibility->closed = true;
        r.eligibility->generation.fetch_add(1);
    }
    const int32_t removed = RemoveQueuedTasks(camera_id, nullptr);
    // Only queued work is subtracted, for example 3 minus 2 leaves 1. Running tasks keep their
    // count until ReleaseRunningSlot gives it back.
    r.queued = std::max(r.queued - removed, 0);
    r.status.queued = r.queued;
}

// Swallows exceptions, so a logging failure cannot interrupt the state change being reported.
void LogRecalibrationEvent(const EventRecalibrationStatus& s, int32_t event_id, int32_t candidate_id,
                           const std::string& reason) {
    try {
        std::shared_ptr<spdlog::logger> logger = spdlog::get("vt");
        if (!logger) logger = spdlog::default_logger();
        if (!logger) return;  // logging shut down under a worker left behind
        logger->info(
            "event_recalibration camera_id={} night_key={} state={} event_id={} candidate_id={} reason={} "
            "processed={} qualified={} rejected={} queued={} dropped={}",
            s.camera_id, s.night_key, s.state, event_id, candidate_id, reason, s.processed, s.qualified, s.rejected,
            s.queued, s.dropped);
    } catch (...) {
    }
}

// Copies the status under the lock and logs after releasing it, so a slow log sink does not hold
// up other threads. The logged queue figure covers all work in hand: 1 reserved, 2 queued and 1
// running give 4.
void EventRecalibrationService::Impl::LogCameraReason(int32_t camera_id, const std::string& reason) {
    EventRecalibrationStatus copy;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        if (it == state->cameras.end()) return;
        const EventRecalibrationCameraState& r = it->second;
        copy = r.status;
        copy.queued = SaturatingAdd(SaturatingAdd(r.reserved, r.queued), r.running);
    }
    LogRecalibrationEvent(copy, -1, -1, reason);
}

// The released flag makes a second call harmless: the running count drops once per guard.
// Disarming the guard marks the slot as dealt with.
void EventRecalibrationService::Impl::ReleaseRunningSlot(EventRecalibrationCameraState& record,
                                                         RunningTaskGuard& guard) {
    if (!guard.released) {
        record.running = std::max(record.running - 1, 0);
        guard.released = true;
    }
    guard.armed = false;
    guard.task = nullptr;
}

// Takes the drop count and zeroes it under the lock, then stores it unlocked. If 3 are taken, 2
// more arrive and the store call fails, the 3 are added back to give 5. They are not added back
// once the camera has moved to another night.
void EventRecalibrationService::Impl::FlushQueueDrops(int32_t camera_id,
                                                      std::chrono::steady_clock::time_point deadline) {
    int32_t night_id = -1;
    int32_t drops = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        if (it == state->cameras.end()) return;
        night_id = it->second.night_id;
        drops = it->second.unflushed_drops;
        it->second.unflushed_drops = 0;
    }
    if (drops <= 0) return;
    CalibrationStateResult r;
    try {
        // A StoreCall that returns false counts as a failure like an exception does, so the drops
        // are restored below.
        if (!StoreCall([&] { r = state_service->RecordQueueDrop(night_id, drops); }, deadline)) r.status = 5;
    } catch (...) {
        r.status = 5;
    }
    if (r.status == 0) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->cameras.find(camera_id);
    if (it != state->cameras.end() && it->second.night_id == night_id)
        it->second.unflushed_drops = SaturatingAdd(it->second.unflushed_drops, drops);
}

// An unlisted camera and an exception both give the state Unknown, so callers get a usable status
// either way.
EventRecalibrationStatus EventRecalibrationService::Impl::GetCameraStatus(int32_t camera_id) const {
    try {
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->cameras.find(camera_id);
        if (it != state->cameras.end()) {
            const EventRecalibrationCameraState& r = it->second;
            EventRecalibrationStatus copy = r.status;
            copy.queued = SaturatingAdd(SaturatingAdd(r.reserved, r.queued), r.running);
            return copy;
        }
    } catch (...) {
    }
    EventRecalibrationStatus unknown;
    unknown.camera_id = camera_id;
    unknown.state = "Unknown";
    return unknown;
}

// A limit of 5000 asks for 1000 rows, and -3 becomes 0 and returns nothing. Exceptions also give
// an empty list, so an empty result does not prove that there are no nights.
std::vector<CameraAutoCalibrationCandidate> EventRecalibrationService::Impl::ListRecentNights(int32_t camera_id,
                                                                                              int32_t limit) const {
    limit = std::clamp(limit, 0, 1000);
    if (camera_id < 0 || limit == 0) return {};
    try {
        return state_service->GetRecentCandidates(camera_id, limit);
    } catch (...) {
        return {};
    }
}
