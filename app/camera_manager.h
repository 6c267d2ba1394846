#pragma once
// Keeps the running cameras, the configured cameras with their database rows
// and the per-camera registries consistent while the program runs. Every
// operation runs on the interface thread (LoadCalibrationSnapshot on the
// start-up thread before it).
#include <memory>
#include <string>

#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "capture/cam_plugin.h"
#include "capture/meteor_queue.h"
#include "plugins/host/plugin_registry.h"

class CalibrationStateService;
class CalibrationStore;
class EventRecalibrationService;

// The camera the Live page shows; may be empty. Interface thread only.
extern std::shared_ptr<CamPlugin> SelectedCamera;

// A new camera object; nothing is started.
std::shared_ptr<CamPlugin> MakeCamPlugin(const CameraConfig& config, MeteorQueue* meteor_queue,
                                         const StationCfg& station, const CameraPluginEntry* entry,
                                         const DetectorRegistry* detectors);

// The rollback record of one ApplyCameraConfigChange call.
struct CameraReplacement {
    bool new_started = false;
    std::shared_ptr<CamPlugin> new_camera;
    bool persisted = false;
    bool old_stopped = false;
    std::shared_ptr<CamPlugin> old_camera;
    const CameraConfig& old_config;

    // Stops the new camera and restarts the old one; touches neither the
    // database, the configuration nor the registries. Never throws.
    void RollbackCameraReplacement() noexcept;
};

// Replaces the running camera of `old_config` by one built from `config`.
// On success `config` holds what was stored; on failure the old camera runs
// again (when it can) and nothing else changed.
bool ApplyCameraConfigChange(CameraConfig& config, const CameraConfig& old_config, const std::string& config_path = {},
                             std::string* error = nullptr);

// Forgets a camera object in RuntimeCameras and both registries; the camera
// is not stopped.
void RemoveRuntimeCamera(const std::shared_ptr<CamPlugin>& camera);

// Updates the camera's row; true without a database. The row keeps its
// calibration binding, which is copied into `config`.
bool PersistCameraConfig(CameraConfig& config, std::string* error = nullptr);
// Replaces the configured camera that is the same camera, or appends.
void UpsertCameraConfig(const CameraConfig& config);
void UpdateRecalibrationCameraConfig(const CameraConfig& config) noexcept;

// The given path when not empty, else the running camera's registered file,
// else the file named after the camera.
std::string CameraConfigPathFor(const CameraConfig& config, const std::string& path = {});

void ResetCameraCalibration(CameraConfig* config);
void ResetCameraRecalibration(int32_t camera_id);

bool NotifyRecalibrationCameraInvalidated(int32_t camera_id, const std::string& reason, std::string* error = nullptr,
                                          const CameraConfig* new_config = nullptr);
bool InvalidateCameraCalibrationBasis(EventRecalibrationService* recalibration, CalibrationStateService* state,
                                      CalibrationStore* store, int32_t camera_id, const std::string& reason,
                                      double unix_time, std::string* error = nullptr,
                                      const CameraConfig* new_config = nullptr);

// Puts the camera's active calibration into the calibration store at start.
void LoadCalibrationSnapshot(CameraConfig& config);
