/*
 * Deletes a camera in a fixed order: calibration state, capture, runtime list and selection,
 * database row, configured entry. Steps reports trouble by throwing, which skips the remaining
 * steps without undoing the earlier ones; DeleteCamera turns the exception into a log entry, a
 * reason and false.
 */
#include "ui/pages/live/camera_delete.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

#include "app/app_state.h"
#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/database_call.h"
#include "app/log_exception.h"
#include "app/published_app_config.h"
#include "store/database.h"

namespace {

void Steps(const std::shared_ptr<CamPlugin>& held, const CameraConfig& cfg) {
    if (!JoinCameraBootstrap()) throw std::runtime_error("Camera startup is still running");
    // A camera without a row has no calibration state to drop.
    if (cfg.id >= 0) {
        std::string error;
        if (!NotifyRecalibrationCameraInvalidated(cfg.id, "camera_deleted", &error))
            throw std::runtime_error(error.empty() ? "Automatic recalibration camera invalidation failed" : error);
    }
    if (!JoinCameraBootstrap()) throw std::runtime_error("Failed to stop camera");
    // The camera is stopped before it leaves the runtime list, so a Stop that throws leaves it
    // listed and selected.
    held->RequestStop();
    held->Stop(false);
    RemoveRuntimeCamera(held);
    SelectedCamera.reset();
    // A failure is thrown on: it fails the delete.
    const DatabaseCallResult removed = CallDatabaseUnrecorded([&](DataBase& db) { db.RemoveCamera(cfg); });
    if (removed.status == DatabaseCallStatus::kFailed) throw std::runtime_error(removed.error);
    // Only a completed call clears the recorded database error. A status that is neither done nor
    // failed lets the delete continue and leaves that error as it is.
    if (removed.status == DatabaseCallStatus::kDone) ClearDatabaseError();
    EditAppConfig([&](AppConfig& config) {
        auto& cameras = config.cameras;
        for (auto it = cameras.begin(); it != cameras.end(); ++it) {
            if (cfg.SameCamera(*it)) {
                cameras.erase(it);
                break;
            }
        }
    });
}

}  // namespace

bool DeleteCamera(std::shared_ptr<CamPlugin> camera, std::string* reason) {
    // A null camera is refused without touching reason.
    if (!camera) return false;
    // Keeps the object alive to the end, whatever the selection does.
    const std::shared_ptr<CamPlugin> held = std::move(camera);
    // Copied up front because the row and the configured entry are matched against it after the
    // camera has stopped.
    const CameraConfig cfg = held->Config();
    try {
        Steps(held, cfg);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Delete camera {} failed: {}", cfg.id, e.what());
        LogException("DelCamera", e);
        if (reason) *reason = e.what();
    } catch (...) {
        spdlog::error("Delete camera {} failed", cfg.id);
        if (reason) *reason = "camera not deleted";
    }
    return false;
}
