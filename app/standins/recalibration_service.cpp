/*
 * Keeps a list of camera configurations and answers status queries from it. One mutex guards the
 * list and the running flag, so configuration updates and status reads may come from different
 * threads.
 */
#include "app/standins/recalibration_service.h"

#include <utility>

EventRecalibrationService::EventRecalibrationService(CalibrationStateService*, CalibrationStore*, StationCfg,
                                                     std::vector<CameraConfig> cameras, SkyFitSolverPluginEntry,
                                                     std::string)
    : cameras_(std::move(cameras)) {}

EventRecalibrationService::~EventRecalibrationService() {
    Stop(0);
}

bool EventRecalibrationService::Start(std::string* error) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    running_ = true;
    if (error) error->clear();
    return true;
}

// The timeout is not used: there is no thread to wait for, so the call returns once it has had the
// lock. Repeated calls are harmless, which lets the destructor call it after an explicit Stop.
void EventRecalibrationService::Stop(int) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    running_ = false;
}

void EventRecalibrationService::Tick(double) {}

EventRecalibrationStatus EventRecalibrationService::GetCameraStatus(int32_t camera_id) const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    EventRecalibrationStatus status;
    status.camera_id = camera_id;
    for (const CameraConfig& camera : cameras_) {
        // An id that is not in the list keeps the default state "Unknown". The answer depends on
        // the camera's setting, not on whether the service runs.
        if (camera.id == camera_id) status.state = camera.auto_recalibration.enabled ? "Idle" : "Disabled";
    }
    return status;
}

void EventRecalibrationService::UpdateCameraConfig(const CameraConfig& camera) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (CameraConfig& known : cameras_) {
        // Replaces known cameras only; an unlisted id is ignored, not added.
        if (known.id == camera.id) known = camera;
    }
}

bool EventRecalibrationService::InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                                                 const CameraConfig*) {
    // Only the arguments are checked and no member is touched, so no lock is taken.
    if (camera_id < 0 || reason.empty()) {
        if (error) *error = "invalid_camera_invalidation";
        return false;
    }
    return true;
}

void EventRecalibrationService::ResetCamera(int32_t) {}
