/*
 * Replaces a running camera by one built from edited settings and undoes the swap when a step
 * fails. ApplyCameraConfigChange checks the settings, stops the old camera, starts the new one,
 * stores the result and only then changes the registries, RuntimeCameras, SelectedCamera and
 * TheAppConfig; a CameraReplacement notes how far it got. A new device or frame size goes through
 * the calibration invalidation, other edits through a row update that keeps the calibration. The
 * invalidation runs through the recalibration service when there is one, else directly on the
 * calibration state.
 */
#include "app/camera_manager.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/app_state.h"
#include "app/camera_config_files.h"
#include "app/camera_publish.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/database_call.h"
#include "app/log_exception.h"
#include "app/mask_registry.h"
#include "app/output_registry.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "astro/calibration_store.h"
#include "store/calibration_invalidation.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "records/camera_ranges.h"
#include "platform/wall_clock.h"
#include "records/error_out.h"

std::shared_ptr<CamPlugin> SelectedCamera;

namespace {

// Compares pointers, so another object with the same camera id stays listed; a camera that is not
// listed changes nothing.
void EraseFirst(const std::shared_ptr<CamPlugin>& camera) {
    auto it = std::find(RuntimeCameras.begin(), RuntimeCameras.end(), camera);
    if (it != RuntimeCameras.end()) RuntimeCameras.erase(it);
}

// Going from 1920x1080 to 1280x720 counts as a device change and costs the calibration; a new name
// alone does not.
bool IsDeviceChange(const CameraConfig& a, const CameraConfig& b) {
    return a.type != b.type || a.device != b.device || a.width != b.width || a.height != b.height;
}

// The calibration binding is the store's: the caller's copy may predate an
// automatic activation or a rollback.
void TakeStoredBinding(CameraConfig& config) {
    // Without a state service, a stored row or a valid id the caller's binding stays; a failed
    // read is logged and does not stop the change.
    if (!CalibrationState || config.id < 0) return;
    try {
        if (std::optional<CameraConfig> stored = CalibrationState->GetCamera(config.id))
            config.TakeCalibrationBinding(*stored);
    } catch (const std::exception& e) {
        spdlog::warn("Reading the calibration binding of camera {} failed: {}", config.id, e.what());
    }
}

}  // namespace

std::shared_ptr<CamPlugin> MakeCamPlugin(const CameraConfig& config, MeteorQueue* meteor_queue,
                                         const StationCfg& station, const CameraPluginEntry* entry,
                                         const DetectorRegistry* detectors) {
    return std::make_shared<CamPlugin>(config, meteor_queue, station, entry, detectors);
}

void CameraReplacement::RollbackCameraReplacement() noexcept {
    try {
        // new_started is set only after Start returned true, so a camera that failed to start is
        // not stopped here.
        if (new_started && new_camera) new_camera->Stop(false);
    } catch (...) {
        // Stopping must not keep the old camera from coming back.
    }
    // Once persisted is set, the stored settings are the new camera's, and the old one must not
    // run again on the replaced ones.
    if (persisted || !old_stopped || !old_camera) return;
    try {
        // The replacement asked this camera to stop; the request is cleared first, because the
        // retry below gives up while one is pending.
        old_camera->ResetStopRequest();
        if (old_camera->Start()) return;
        spdlog::error("Failed to restart camera {} after replacement rollback", old_config.id);
    } catch (const std::exception& e) {
        spdlog::error("Failed to restart camera {} after replacement rollback: {}", old_config.id, e.what());
    } catch (...) {
        spdlog::error("Failed to restart camera {} after replacement rollback", old_config.id);
    }
    // A stream briefly down during the apply: the camera comes back as a lost one does.
    try {
        // The retry thread waits before its first attempt, since a start has just failed here: 2
        // s, then 5, 10, 30 and 60 s between later ones.
        RetryCameraStart(old_camera);
    } catch (const std::exception& e) {
        spdlog::error("Camera {} cannot be retried: {}", old_config.id, e.what());
    }
}

bool ApplyCameraConfigChange(CameraConfig& config, const CameraConfig& old_config, const std::string& config_path,
                             std::string* error) {
    // The editor refuses what an import refuses, naming the key.
    if (std::string range = CameraRangeError(config); !range.empty()) {
        SetError(error, range);
        return false;
    }
    // Start-up threads may still be calling Start on the camera to be replaced, so they are joined
    // before it is touched.
    if (!JoinCameraBootstrap()) {
        SetError(error, "Camera startup is still running");
        return false;
    }
    // An edited copy without an id takes the old camera's; the row, the registries and the
    // invalidation are all keyed by it.
    if (config.id < 0 && old_config.id >= 0) config.id = old_config.id;
    const CameraRegistry* cameras = Plugins ? &Plugins->camera : nullptr;
    // Only an empty type falls back to the first registered plug-in. An unknown one is refused
    // below, unlike at start-up, where CreateRuntimeCameras substitutes a type.
    if (config.type.empty() && cameras && !cameras->empty()) config.type = cameras->begin()->second.type;
    const CameraPluginEntry* entry = cameras ? FindPluginEntry(*cameras, config.type) : nullptr;
    if (!entry) {
        SetError(error, "No plugin for camera type '" + config.type + "'");
        return false;
    }
    const bool device_change = IsDeviceChange(config, old_config);
    // The work is done on a copy, so a failure leaves the caller's settings as they were, apart
    // from an id or type filled in above.
    CameraConfig working = config;
    // A different sensor or geometry invalidates the calibration.
    if (device_change)
        ResetCameraCalibration(&working);
    else
        TakeStoredBinding(working);

    // Nothing is started, stopped or stored yet. Each flag is raised right after its step
    // succeeds, so the rollback knows which steps to undo.
    CameraReplacement replacement{false, nullptr, false, false, nullptr, old_config};
    // With no match old_camera stays empty, and the call simply adds the new camera.
    for (const auto& camera : RuntimeCameras) {
        if (camera && old_config.SameCamera(camera->Config())) {
            replacement.old_camera = camera;
            break;
        }
    }
    // Looked up before EraseLive below, while the old camera's output entry can still name its
    // file.
    const std::string path = CameraConfigPathFor(working, config_path);

    try {
        replacement.new_camera = MakeCamPlugin(working, &GlobalMeteorQueue(), TheAppConfig.station, entry,
                                               Plugins ? &Plugins->detector : nullptr);
        // Captures but does not detect until the swap is complete.
        if (device_change) replacement.new_camera->SetDetecting(false);
        if (replacement.old_camera) {
            // A camera still being retried stops trying before it is replaced.
            EndCameraRetries(replacement.old_camera.get());
            // The old camera stops before the new one starts, because both may need the same
            // device.
            replacement.old_camera->RequestStop();
            replacement.old_camera->Stop(false);
            replacement.old_stopped = true;
        }
        replacement.new_camera->ResetStopRequest();
        if (!replacement.new_camera->Start()) {
            replacement.RollbackCameraReplacement();
            SetError(error, "Failed to restart camera '" + working.name + "'");
            return false;
        }
        replacement.new_started = true;
        // The started camera's own settings are what gets stored, not `working`.
        CameraConfig applied = replacement.new_camera->Config();

        // The invalidation receives the new settings too, so this branch makes no separate
        // PersistCameraConfig call; the other branch updates the row and then tells the
        // recalibration service.
        if (device_change) {
            ResetCameraCalibration(&applied);
            std::string reason;
            if (!NotifyRecalibrationCameraInvalidated(old_config.id, "camera_replaced", &reason, &applied)) {
                replacement.RollbackCameraReplacement();
                SetError(error, reason.empty() ? "Automatic recalibration camera invalidation failed" : reason);
                return false;
            }
            replacement.persisted = true;
            config = std::move(applied);
        } else {
            std::string reason;
            if (!PersistCameraConfig(applied, &reason)) {
                replacement.RollbackCameraReplacement();
                SetError(error, reason);
                return false;
            }
            replacement.persisted = true;
            config = std::move(applied);
            UpdateRecalibrationCameraConfig(config);
        }

        // The old entries go before PublishCameraMask adds the new ones. Both cameras usually
        // share an id, say 7, so the reverse order would erase what was just published.
        if (replacement.old_camera) {
            const int32_t old_id = replacement.old_camera->Config().id;
            CameraOutputs().EraseLive(old_id);
            MaskSnapshots().Erase(old_id);
            EraseFirst(replacement.old_camera);
        }
        PublishCameraMask(replacement.new_camera, path);
        // The selection moves only if it was empty or on the replaced camera; another selected
        // camera stays.
        if (!SelectedCamera || SelectedCamera == replacement.old_camera) SelectedCamera = replacement.new_camera;
        UpsertCameraConfig(config);
        if (device_change) replacement.new_camera->SetDetecting(true);
        return true;
    } catch (const std::exception& e) {
        replacement.RollbackCameraReplacement();
        SetError(error, e.what());
    } catch (...) {
        replacement.RollbackCameraReplacement();
        SetError(error, "Replacement camera initialization failed");
    }
    return false;
}

// SelectedCamera is not changed here, and keeps the object alive while it points to it.
void RemoveRuntimeCamera(const std::shared_ptr<CamPlugin>& camera) {
    if (!camera) return;
    const int32_t id = camera->Config().id;
    CameraOutputs().EraseLive(id);
    MaskSnapshots().Erase(id);
    EraseFirst(camera);
}

bool PersistCameraConfig(CameraConfig& config, std::string* error) {
    const DatabaseCallResult stored =
        CallDatabase("UpdateCamera", [&](DataBase& db) { db.UpdateCameraSettings(config); });
    if (stored.status != DatabaseCallStatus::kFailed) return true;
    SetError(error, stored.error);
    return false;
}

// Both paths end in PublishAppConfig, since the meteor worker reads the published configuration
// and not TheAppConfig.
void UpsertCameraConfig(const CameraConfig& config) {
    for (CameraConfig& configured : TheAppConfig.cameras) {
        if (config.SameCamera(configured)) {
            configured = config;
            PublishAppConfig();
            return;
        }
    }
    TheAppConfig.cameras.push_back(config);
    PublishAppConfig();
}

// Runs after the row is stored, so failures are logged, not thrown: an exception would send
// ApplyCameraConfigChange into its rollback.
void UpdateRecalibrationCameraConfig(const CameraConfig& config) noexcept {
    try {
        if (std::shared_ptr<EventRecalibrationService> service = CurrentRecalibrationService())
            service->UpdateCameraConfig(config);
    } catch (const std::exception& e) {
        spdlog::error("Automatic recalibration camera config update failed for camera {}: {}", config.id, e.what());
    } catch (...) {
        spdlog::error("Automatic recalibration camera config update failed for camera {}", config.id);
    }
}

std::string CameraConfigPathFor(const CameraConfig& config, const std::string& path) {
    if (!path.empty()) return path;
    if (config.id >= 0) {
        std::optional<CameraOutputInfo> info = CameraOutputs().Find(config.id);
        if (info && !info->config_path.empty()) return info->config_path;
    }
    return CameraConfigFilePath(config.name.empty() ? "camera" : config.name);
}

// These fields are cleared together: with the id at -1 and calibEnabled false,
// LoadCalibrationSnapshot finds nothing to load and erases the store entry.
void ResetCameraCalibration(CameraConfig* config) {
    if (!config) return;
    config->calibEnabled = false;
    config->activeCalibrationId = -1;
    config->calibModel.clear();
    config->calibRmsPx = 0.0;
    config->calibCenterRa = 0.0;
    config->calibCenterDec = 0.0;
    config->calibRollDeg = 0.0;
    config->calibScaleX = 0.0;
    config->calibScaleY = 0.0;
    config->embeddedCalibration = EmbeddedCalibration();
}

void ResetCameraRecalibration(int32_t camera_id) {
    if (std::shared_ptr<EventRecalibrationService> service = CurrentRecalibrationService())
        service->ResetCamera(camera_id);
}

bool NotifyRecalibrationCameraInvalidated(int32_t camera_id, const std::string& reason, std::string* error,
                                          const CameraConfig* new_config) {
    // The local shared pointer keeps the service alive for the whole call, even if it is replaced
    // meanwhile.
    std::shared_ptr<EventRecalibrationService> service = CurrentRecalibrationService();
    return InvalidateCameraCalibrationBasis(service.get(), CalibrationState.get(), Calibrations.get(), camera_id,
                                            reason, UnixNow(), error, new_config);
}

bool InvalidateCameraCalibrationBasis(EventRecalibrationService* recalibration, CalibrationStateService* state,
                                      CalibrationStore* store, int32_t camera_id, const std::string& reason,
                                      double unix_time, std::string* error, const CameraConfig* new_config) {
    SetError(error, "");
    // isfinite is needed besides the sign test: NaN and positive infinity both fail `<= 0` and
    // would pass as valid times.
    if (camera_id < 0 || reason.empty() || !std::isfinite(unix_time) || unix_time <= 0) {
        SetError(error, "invalid_camera_invalidation");
        return false;
    }
    if (!recalibration) {
        // Without the service the calibration store still has to drop the camera; this callback
        // does it and tolerates a missing store.
        const auto forget = [&] {
            if (store) store->Erase(camera_id);
        };
        return InvalidateCameraCalibration(state, camera_id, reason, unix_time, new_config, forget, error);
    }
    try {
        // The reason is collected locally because `error` may be null; an empty one is replaced by
        // a general code.
        std::string text;
        if (recalibration->InvalidateCamera(camera_id, reason, &text, new_config)) return true;
        SetError(error, text.empty() ? "camera_invalidation_failed" : text);
        return false;
    } catch (const std::exception& e) {
        SetError(error, e.what());
    } catch (...) {
        SetError(error, "camera_invalidation_failed");
    }
    return false;
}

void LoadCalibrationSnapshot(CameraConfig& config) {
    if (!DataBaseInstance || !CalibrationState) return;
    const bool embedded_usable =
        config.calibEnabled && config.embeddedCalibration.enabled && config.embeddedCalibration.has_solution;
    // An id of 5 is loaded whatever the embedded flags say; -1 goes on only with a usable embedded
    // solution to import. Otherwise an old store entry is dropped.
    if (config.activeCalibrationId < 0 && !embedded_usable) {
        if (Calibrations) Calibrations->Erase(config.id);
        return;
    }
    CalibrationSnapshot snapshot;
    std::string error;
    if (LoadOrImportCalibrationSnapshot(config, TheAppConfig.station, *CalibrationState, &snapshot, &error)) {
        if (Calibrations) Calibrations->Put(std::move(snapshot));
        ClearDatabaseError();
        return;
    }
    // After a failed load no earlier snapshot may stay in use. The text is wrapped in an exception
    // because LogException takes one.
    if (Calibrations) Calibrations->Erase(config.id);
    LogException("LoadCalibrationSnapshot", std::runtime_error(error));
}
