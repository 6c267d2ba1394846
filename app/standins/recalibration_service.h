/*
 * Declares the recalibration service's interface and a hand-off that turns down every request.
 * Callers start and stop the service, pass it changed camera settings and ask for a status by
 * camera id.
 */
#pragma once
// Stand-in for automatic recalibration until the service lands.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "events/meteor_save_context.h"
#include "plugins/host/plugin_registry.h"

class CalibrationStateService;
class CalibrationStore;
class DataBase;
struct AppConfig;

// Returned by value, so a caller can keep it without a lock. The defaults describe a camera the
// service does not know.
struct EventRecalibrationStatus {
    int32_t camera_id = -1;
    std::string state = "Unknown";
    std::string last_reason;
};

class EventRecalibrationService {
public:
    EventRecalibrationService(CalibrationStateService* state, CalibrationStore* store, StationCfg station,
                              std::vector<CameraConfig> cameras, SkyFitSolverPluginEntry solver, std::string options);
    ~EventRecalibrationService();

    bool Start(std::string* error);
    // Also called by the destructor, so it must tolerate a service that was never started or is
    // already stopped.
    void Stop(int timeout_ms);
    void Tick(double unix_time);
    EventRecalibrationStatus GetCameraStatus(int32_t camera_id) const;
    void UpdateCameraConfig(const CameraConfig& camera);
    bool InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                          const CameraConfig* replacement);
    void ResetCamera(int32_t camera_id);

private:
    // Mutable so that the const GetCameraStatus can lock it. It is not recursive: a method holding
    // it must not call another that locks.
    mutable std::mutex state_mutex_;
    std::vector<CameraConfig> cameras_;
    bool running_ = false;
};

// The saver's hand-off while the service has no queue: no place is ever
// reserved, so no request is made.
class RecalibrationHandOffStandIn : public RecalibrationHandOff {
public:
    // A refusal here tells the saver that there is no place, so it has nothing to submit or
    // release.
    bool TryReserve(int32_t) override { return false; }
    void Release(int32_t) override {}
    bool Submit(EventRecalibrationRequest) override { return false; }
};
