#pragma once
// The service's inside, shared by its source files only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "solve/skyfit_solver_backend.h"
#include "recalibration/event_recalibration_service.h"

class CalibrationStateService;
class CalibrationStore;

struct EventRecalibrationCameraState {
    CameraConfig config;
    CalibrationSnapshot base_snapshot;
    EventRecalibrationStatus status;
    int32_t night_id = -1;
    std::string suppressed_night_key;
    int64_t epoch = 0;
    int64_t generation = 1;
    std::shared_ptr<EligibilityState> eligibility = std::make_shared<EligibilityState>();
    int32_t reserved = 0;
    int32_t queued = 0;
    int32_t running = 0;
    int32_t unflushed_drops = 0;
    bool solver_ready = false;
    bool finalize_ready = false;
    bool work_closed = false;
    double ended_at = 0.0;
    int64_t grace_deadline = 0;
    // Times `reserved` was cleared: outstanding places of an earlier count
    // are no longer counted and give nothing back.
    int64_t reserved_resets = 0;
    // The night SuspendNight closed: its late results are dropped, not failures.
    int32_t suspended_night_id = -1;
};

struct ReservationState : RecalibrationReservationLedger {
    void ReleaseReservation(int32_t camera_id, int32_t night_id, int64_t epoch, int64_t resets) override;

    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_map<int32_t, EventRecalibrationCameraState> cameras;
    std::deque<EventRecalibrationTask> tasks;
    bool running = false;
    bool stopping = false;
    bool exit_requested = false;
    int64_t epoch = 0;
    int64_t generation_counter = 0;
};

struct RunningTaskGuard {
    std::shared_ptr<ReservationState> state;
    const EventRecalibrationTask* task = nullptr;
    bool armed = true;
    bool released = false;
};

struct EventRecalibrationService::Impl {
    Impl(CalibrationStateService& state_service, std::shared_ptr<CalibrationStore> store, StationCfg station,
         std::vector<CameraConfig> cameras, SkyFitSolverPluginEntry solver_plugin, std::string solver_options,
         EventRecalibrationHooks hooks);

    CalibrationStateService* state_service;
    std::shared_ptr<CalibrationStore> store;
    StationCfg station;
    std::vector<CameraConfig> cameras;
    SkyFitSolverPluginEntry solver_plugin;
    std::string solver_options;
    EventRecalibrationHooks hooks;
    std::shared_ptr<ReservationState> state;
    // Timed, so that a stop can give up waiting for a holder stuck in the store.
    std::timed_mutex control_mutex;
    std::mutex lifecycle_mutex;
    std::condition_variable lifecycle_cv;
    bool stop_started = false;
    bool stop_finished = false;
    std::unique_ptr<SkyFitSolverBackend> solver;
    std::thread worker;
    // Set by the worker as it returns, so that Stop can bound its wait.
    bool worker_done = false;
    // A worker left running past the stop bound touches nothing any more.
    // Held by every call into the event store.
    std::atomic<bool> abandoned{false};
    std::timed_mutex store_mutex;
    // Camera id -> calibration id already warned about by WarnUnusableBase.
    std::mutex warned_mutex;
    std::unordered_map<int32_t, int32_t> warned_bases;

    // Start and stop.
    bool Start(std::string* error, const std::shared_ptr<Impl>& self);
    void Stop(int64_t timeout_ms);
    void StopNow(int64_t timeout_ms);
    void CloseCameraWork(EventRecalibrationCameraState& camera);

    // Worker.
    void WorkerLoop();
    void ProcessTask(EventRecalibrationTask& task, RunningTaskGuard& guard);
    void FinishRunningTask(RunningTaskGuard& guard);
    bool IsTaskStillValid(const std::shared_ptr<EligibilityState>& eligibility, int64_t eligibility_generation) const;

    // Reservations.
    OptionalQueueReservation TryReserve(int32_t camera_id);
    bool Submit(QueueReservation& reservation, EventRecalibrationRequest& request);

    // Night cycle and finalization.
    void Tick(double now);
    void StartNight(int32_t camera_id, const std::string& key, double now);
    bool CheckPendingLineage(int32_t camera_id, const std::string& root_fingerprint, std::string* error);
    void BeginFinalization(int32_t camera_id, double now);
    void FinalizeNight(int32_t camera_id);
    bool IsSameFinalization(int32_t camera_id, const EventRecalibrationCameraState& snapshot) const;
    void GenerateNightReport(int32_t camera_id, int32_t night_id, const CameraAutoCalibrationCandidate& row,
                             const std::string& root_fingerprint);

    // Camera state.
    void InitCameraRecalibrationState(EventRecalibrationCameraState& record, CameraConfig config,
                                      CalibrationSnapshot snapshot, const CameraCalibrationState& calibration_state,
                                      const std::string& solver_type);
    bool RebuildCameraState(int32_t camera_id, std::string* error, const std::optional<std::string>& night_key);
    // Logs once per camera and calibration when events cannot be solved
    // against the camera's base calibration.
    void WarnUnusableBase(const CalibrationSnapshot& base);
    void MarkRecoveryRequired(int32_t camera_id, EventRecalibrationCameraState& record);
    void LogCameraReason(int32_t camera_id, const std::string& reason);
    void ReleaseRunningSlot(EventRecalibrationCameraState& record, RunningTaskGuard& guard);
    // Drops not recorded (the store still busy at `deadline`) stay counted.
    void FlushQueueDrops(int32_t camera_id,
                         std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    EventRecalibrationStatus GetCameraStatus(int32_t camera_id) const;
    std::vector<CameraAutoCalibrationCandidate> ListRecentNights(int32_t camera_id, int32_t limit) const;

    // Camera operations.
    void UpdateCameraConfig(const CameraConfig& camera);
    bool InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                          const CameraConfig* replacement);
    void ResetCamera(int32_t camera_id);
    bool CancelPending(int32_t camera_id, std::string* error);
    bool Rollback(int32_t camera_id, std::string* error);
    bool SuspendNight(int32_t camera_id, const std::string& reason);
    void RemoveCamera(int32_t camera_id);
    void SupersedeCameraWork(int32_t camera_id);

    int64_t SteadyNowNs() const;
    // Makes one call into the event store; false, without the call, once the
    // worker has been left behind or when another call still runs at
    // `deadline`. Exceptions of the call reach the caller.
    bool StoreCall(const std::function<void()>& call,
                   std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // Removes the camera's queued tasks (others keep their order); how many went.
    int32_t RemoveQueuedTasks(int32_t camera_id, std::vector<EventRecalibrationTask>* taken);
};

// Queue capacity kept in 1..64 on top of the shared normalisation.
EventRecalibrationConfig NormalizeServiceRecalibrationConfig(EventRecalibrationConfig& config);
// The camera's record with its size filled from the base calibration.
void FillSizeFromSnapshot(CameraConfig& config, const CalibrationSnapshot& snapshot);
void LogRecalibrationEvent(const EventRecalibrationStatus& status, int32_t event_id, int32_t candidate_id,
                           const std::string& reason);
void IncrementGeneration(EventRecalibrationCameraState& record);
void ClearReserved(EventRecalibrationCameraState& record);
