#pragma once
// Keeps every camera's calibration current from its saved events: each event
// is solved against the camera's base calibration on the service's worker
// and recorded as a candidate of the camera's night; at dawn one consensus
// candidate becomes the pending calibration, active from the next dusk.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "astro/calibration_snapshot.h"
#include "recalibration/event_recalibration_task.h"
#include "events/recalibration_queue.h"
#include "plugins/host/plugin_registry.h"
#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "store/recalibration_records.h"

class CalibrationStateService;
class CalibrationStore;
struct AstrometryReportInput;

struct EventRecalibrationHooks {
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    std::function<double()> wall_now;
    EventProcessHook process_task;
    std::function<bool(const AstrometryReportInput&, std::string*)> write_report;
    std::function<bool(CalibrationStore&, CalibrationSnapshot)> persist_snapshot;
    CatalogProvider catalog;
    // No defaults: called only when set.
    std::function<void()> after_consensus;
    std::function<void()> in_candidate_commit;
    std::function<void()> after_finalization_started;
    // Beyond the stop timeout, how long running work may still take before
    // the worker is left behind.
    std::chrono::milliseconds stop_grace{10000};
};

struct EventRecalibrationStatus {
    int32_t camera_id = -1;
    std::string night_key;
    std::string state;
    int32_t base_calibration_id = -1;
    std::string solver_type;
    int32_t processed = 0;
    int32_t qualified = 0;
    int32_t rejected = 0;
    int32_t queued = 0;  // handed out: reserved + queued + running
    int32_t dropped = 0;
    int32_t active_calibration_id = -1;
    int32_t previous_calibration_id = -1;
    int32_t pending_calibration_id = -1;
    int32_t selected_candidate_id = -1;
    std::string last_reason;
    std::string report_status;
};

class EventRecalibrationService : public RecalibrationHandOff {
public:
    using QueueReservation = ::QueueReservation;
    struct Impl;

    // The service shares the snapshot store: a worker left behind at stop
    // may outlive its other owners. Throws std::invalid_argument when null.
    EventRecalibrationService(CalibrationStateService& state_service, std::shared_ptr<CalibrationStore> store,
                              StationCfg station, std::vector<CameraConfig> cameras,
                              SkyFitSolverPluginEntry solver_plugin, std::string solver_options);
    EventRecalibrationService(CalibrationStateService& state_service, std::shared_ptr<CalibrationStore> store,
                              StationCfg station, std::vector<CameraConfig> cameras,
                              SkyFitSolverPluginEntry solver_plugin, std::string solver_options,
                              EventRecalibrationHooks hooks);
    ~EventRecalibrationService() override;
    EventRecalibrationService(const EventRecalibrationService&) = delete;
    EventRecalibrationService& operator=(const EventRecalibrationService&) = delete;

    bool Start(std::string* error);
    // Waits up to `timeout_ms` for running work before closing it, and at
    // most `stop_grace` longer in all for the worker; a worker still running
    // then is left behind and makes no further call into the event store.
    void Stop(int64_t timeout_ms);
    void Tick(double now);

    OptionalQueueReservation TryReserve(int32_t camera_id) override;
    bool Submit(QueueReservation& reservation, EventRecalibrationRequest& request) override;

    void UpdateCameraConfig(const CameraConfig& camera);
    bool InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                          const CameraConfig* replacement);
    void ResetCamera(int32_t camera_id);
    bool CancelPending(int32_t camera_id, std::string* error);
    bool Rollback(int32_t camera_id, std::string* error);

    std::vector<CameraAutoCalibrationCandidate> ListRecentNights(int32_t camera_id, int32_t limit) const;
    EventRecalibrationStatus GetCameraStatus(int32_t camera_id) const;

private:
    // Shared with the worker thread, which keeps it alive if it must be left behind.
    std::shared_ptr<Impl> impl_;
};

// True once a service's Stop left its worker running past the stop bound: it
// may still be inside the solver plug-in, whose library must then stay loaded.
bool RecalibrationWorkerAbandoned();

// The fixed terms a pointing-only recalibration must keep, compared exactly.
bool SameFixedSolution(const SkyFitSolution& a, const SkyFitSolution& b);
// a + b in 64 bits, clamped to 0..INT_MAX.
int32_t SaturatingAdd(int32_t a, int32_t b);
