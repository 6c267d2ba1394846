/*
 * Builds the recalibration service and forwards its public calls to a shared Impl. The constructor
 * takes over the configuration, fills hooks that were left empty and starts no thread; Start does
 * that later. Impl is held by a shared pointer because the worker thread keeps its own reference
 * and may outlive the service object. Calls into the event store can go through StoreCall, which
 * runs them one at a time and stops making them once the worker has been abandoned.
 */
#include <climits>
#include <stdexcept>
#include <utility>

#include "recalibration/recalibration_service_impl.h"
#include "report/astrometry_report_writer.h"
#include "store/calibration_state_service.h"
#include "astro/calibration_store.h"
#include "platform/wall_clock.h"

namespace {

std::chrono::steady_clock::time_point DefaultSteadyClock() {
    return std::chrono::steady_clock::now();
}

// The fingerprint is copied first because the snapshot is moved into the same call, and reading it
// there could meet a string already moved from.
bool PublishCalibrationSnapshot(CalibrationStore& store, CalibrationSnapshot snapshot) {
    const std::string root = snapshot.root_fingerprint;
    return store.Publish(std::move(snapshot), root);
}

// Fills only empty hooks, so those the caller supplied stay in force. The catalog gets its default
// before the task processor is made from it, and only then: a supplied process_task leaves an
// empty catalog hook empty.
void InstallDefaults(EventRecalibrationHooks& hooks) {
    if (!hooks.steady_now) hooks.steady_now = DefaultSteadyClock;
    if (!hooks.wall_now) hooks.wall_now = UnixNow;
    if (!hooks.process_task) {
        if (!hooks.catalog) hooks.catalog = DefaultCatalogProvider;
        hooks.process_task = MakeDefaultProcessTask(hooks.catalog);
    }
    if (!hooks.write_report) {
        hooks.write_report = [](const AstrometryReportInput& input, std::string* error) {
            return WriteAstrometryReport(input, error);
        };
    }
    if (!hooks.persist_snapshot) hooks.persist_snapshot = PublishCalibrationSnapshot;
}

}  // namespace

// The sum is taken in 64 bits and then held to 0..INT32_MAX: INT32_MAX plus 1 stays INT32_MAX, and
// 2 plus -5 gives 0. Counters therefore never wrap to a negative value.
int32_t SaturatingAdd(int32_t a, int32_t b) {
    const int64_t sum = static_cast<int64_t>(a) + b;
    if (sum < 0) return 0;
    if (sum > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(sum);
}

// The state service is kept as a plain pointer, so its owner must keep it alive for as long as
// this object may call it. A null store throws std::invalid_argument before any hook is installed.
EventRecalibrationService::Impl::Impl(CalibrationStateService& state_service_, std::shared_ptr<CalibrationStore> store_,
                                      StationCfg station_, std::vector<CameraConfig> cameras_,
                                      SkyFitSolverPluginEntry solver_plugin_, std::string solver_options_,
                                      EventRecalibrationHooks hooks_)
    : state_service(&state_service_),
      store(std::move(store_)),
      station(std::move(station_)),
      cameras(std::move(cameras_)),
      solver_plugin(std::move(solver_plugin_)),
      solver_options(std::move(solver_options_)),
      hooks(std::move(hooks_)),
      state(std::make_shared<ReservationState>()) {
    if (!store) throw std::invalid_argument("calibration store is missing");
    InstallDefaults(hooks);
}

// The call runs with store_mutex held, and that mutex is not recursive, so `call` must not enter
// StoreCall again.
bool EventRecalibrationService::Impl::StoreCall(const std::function<void()>& call,
                                                std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::timed_mutex> lock(store_mutex, std::defer_lock);
    // The largest time point stands for no deadline and waits for the lock without a limit.
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        lock.lock();
    } else if (!lock.try_lock_until(deadline)) {
        return false;
    }
    // Tested after the lock is held, so a caller that was waiting while the worker was given up
    // still makes no call.
    if (abandoned) return false;
    call();
    return true;
}

// Reads the replaceable steady clock. Grace deadlines are stored in these nanoseconds, so they
// must be compared with this method's result and not with wall time.
int64_t EventRecalibrationService::Impl::SteadyNowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(hooks.steady_now().time_since_epoch()).count();
}

// Passes empty hooks on, so InstallDefaults supplies the standard ones.
EventRecalibrationService::EventRecalibrationService(CalibrationStateService& state_service,
                                                     std::shared_ptr<CalibrationStore> store, StationCfg station,
                                                     std::vector<CameraConfig> cameras,
                                                     SkyFitSolverPluginEntry solver_plugin, std::string solver_options)
    : EventRecalibrationService(state_service, std::move(store), std::move(station), std::move(cameras),
                                std::move(solver_plugin), std::move(solver_options), EventRecalibrationHooks{}) {}

EventRecalibrationService::EventRecalibrationService(CalibrationStateService& state_service,
                                                     std::shared_ptr<CalibrationStore> store, StationCfg station,
                                                     std::vector<CameraConfig> cameras,
                                                     SkyFitSolverPluginEntry solver_plugin, std::string solver_options,
                                                     EventRecalibrationHooks hooks)
    : impl_(std::make_shared<Impl>(state_service, std::move(store), std::move(station), std::move(cameras),
                                   std::move(solver_plugin), std::move(solver_options), std::move(hooks))) {}

// A timeout of zero closes running work at once and leaves only the stop grace for the worker to
// return. After a finished Stop this returns immediately.
EventRecalibrationService::~EventRecalibrationService() {
    impl_->Stop(0);
}

// The shared pointer is passed along so that the worker's thread function can own the Impl; a raw
// `this` would dangle if the worker were detached and the service destroyed.
bool EventRecalibrationService::Start(std::string* error) {
    return impl_->Start(error, impl_);
}
void EventRecalibrationService::Stop(int64_t timeout_ms) {
    impl_->Stop(timeout_ms);
}
void EventRecalibrationService::Tick(double now) {
    impl_->Tick(now);
}
OptionalQueueReservation EventRecalibrationService::TryReserve(int32_t camera_id) {
    return impl_->TryReserve(camera_id);
}
bool EventRecalibrationService::Submit(QueueReservation& reservation, EventRecalibrationRequest& request) {
    return impl_->Submit(reservation, request);
}
void EventRecalibrationService::UpdateCameraConfig(const CameraConfig& camera) {
    impl_->UpdateCameraConfig(camera);
}
bool EventRecalibrationService::InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                                                 const CameraConfig* replacement) {
    return impl_->InvalidateCamera(camera_id, reason, error, replacement);
}
void EventRecalibrationService::ResetCamera(int32_t camera_id) {
    impl_->ResetCamera(camera_id);
}
bool EventRecalibrationService::CancelPending(int32_t camera_id, std::string* error) {
    return impl_->CancelPending(camera_id, error);
}
bool EventRecalibrationService::Rollback(int32_t camera_id, std::string* error) {
    return impl_->Rollback(camera_id, error);
}
std::vector<CameraAutoCalibrationCandidate> EventRecalibrationService::ListRecentNights(int32_t camera_id,
                                                                                        int32_t limit) const {
    return impl_->ListRecentNights(camera_id, limit);
}
EventRecalibrationStatus EventRecalibrationService::GetCameraStatus(int32_t camera_id) const {
    return impl_->GetCameraStatus(camera_id);
}
