/*
 * Adds a camera as one all-or-nothing sequence. AddCamera first checks the edited config without
 * changing anything outside it, then inserts the row, builds and starts the camera, persists the
 * config it ended up with, and last publishes and selects it. Two flags, started and published,
 * record how far it got, and roll_back reads them to undo the steps in reverse order.
 */
#include "ui/pages/live/camera_add.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <memory>

#include "app/database_call.h"
#include "app/app_state.h"
#include "app/published_app_config.h"
#include "app/camera_config_files.h"
#include "app/camera_manager.h"
#include "app/camera_publish.h"
#include "app/camera_threads.h"
#include "app/services.h"
#include "records/camera_ranges.h"
#include "capture/meteor_queue.h"
#include "plugins/host/plugin_manager.h"
#include "store/database.h"

namespace {

// Returns false so that a caller can store the reason and leave in one statement; a null reason is
// allowed.
bool Fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// Why `edited` is the same camera as one already running or configured.
std::string DuplicateOf(const CameraConfig& edited) {
    auto same = [&](const CameraConfig& other) -> std::string {
        if (other.name == edited.name) return "duplicate name";
        if (other.device == edited.device) return "duplicate device";
        return {};
    };
    // Running cameras and configured entries are both searched, since a configured camera need not
    // be running. Either an equal name or an equal device is enough to refuse.
    for (const auto& camera : RuntimeCameras) {
        if (!camera) continue;
        if (std::string why = same(camera->Config()); !why.empty()) return why;
    }
    for (const CameraConfig& configured : TheAppConfig.cameras) {
        if (std::string why = same(configured); !why.empty()) return why;
    }
    return {};
}

// An id below 0 means no row was made, so there is nothing to delete. The id is set back to -1
// either way, so another try starts as a new camera.
void RollBackRow(CameraConfig& edited) {
    if (edited.id >= 0) CallDatabase("DelCamera", [&](DataBase& db) { db.RemoveCamera(edited); });
    edited.id = -1;
}

}  // namespace

bool AddCamera(CameraConfig& edited, const std::string& config_path, std::string* reason) {
    const bool bootstrap_done = JoinCameraBootstrap();
    if (!bootstrap_done) return Fail(reason, "Camera startup is still running");
    if (edited.name.empty()) return Fail(reason, "camera name empty");
    if (edited.device.empty()) return Fail(reason, "camera device empty");
    if (std::string range = CameraRangeError(edited); !range.empty()) return Fail(reason, range);
    if (std::string duplicate = DuplicateOf(edited); !duplicate.empty()) return Fail(reason, duplicate);

    const CameraRegistry* cameras = Plugins ? &Plugins->camera : nullptr;
    // An empty type takes the first registered plugin. The choice is written to edited, so it
    // stays there even if a later step fails.
    if (edited.type.empty() && cameras && !cameras->empty()) edited.type = cameras->begin()->first;
    const CameraPluginEntry* entry = cameras ? FindPluginEntry(*cameras, edited.type) : nullptr;
    if (!entry) {
        spdlog::error("No plugin for camera type '{}'", edited.type);
        return Fail(reason, "No plugin for camera type '" + edited.type + "'");
    }

    ResetCameraCalibration(&edited);
    const DatabaseCallResult inserted = CallDatabase("AddCamera", [&](DataBase& db) { db.InsertCamera(edited); });
    // Only kFailed ends the attempt. With any other status the camera goes on, possibly without a
    // row and with its id still -1.
    if (inserted.status == DatabaseCallStatus::kFailed) return Fail(reason, inserted.error);

    // From here on the row exists: any failure, thrown ones included (a
    // detection thread that cannot start), takes it back out.
    std::shared_ptr<CamPlugin> camera;
    bool started = false;
    bool published = false;
    auto roll_back = [&](std::string why) {
        // Cameras without rows share id -1: only a published camera is
        // taken out of the registries.
        if (published) RemoveRuntimeCamera(camera);
        if (started) {
            try {
                camera->Stop(false);
            } catch (...) {
                // The row goes regardless; a camera that will not stop is released.
            }
        }
        RollBackRow(edited);
        return Fail(reason, std::move(why));
    };
    try {
        // Plugins can be dereferenced here: entry is only found when Plugins is set.
        camera = MakeCamPlugin(edited, &GlobalMeteorQueue(), ReadAppConfig()->station, entry, &Plugins->detector);
        camera->ResetStopRequest();
        // A Start that throws may leave capture or detection running.
        started = true;
        started = camera->Start();
        if (!started)
            return roll_back(camera->Refused().empty() ? "camera did not start"
                                                       : "camera did not start: " + camera->Refused());

        // The started camera's own config is what gets stored. The copy overwrites the earlier
        // calibration reset, so the reset is repeated before persisting.
        edited = camera->Config();
        ResetCameraCalibration(&edited);
        std::string error;
        if (!PersistCameraConfig(edited, &error)) {
            spdlog::error("Camera persistence failed for camera {}: {}", edited.id, error);
            return roll_back(error);
        }
        // Set before the publishing call, so that an exception thrown halfway through it still
        // takes the camera out of the registries.
        published = true;
        PublishCameraMask(camera, config_path.empty() ? CameraConfigFilePath(edited.name) : config_path);
        UpsertCameraConfig(edited);
        SelectedCamera = camera;
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Adding camera '{}' failed: {}", edited.name, e.what());
        return roll_back(e.what());
    } catch (...) {
        spdlog::error("Adding camera '{}' failed", edited.name);
        return roll_back("camera could not be added");
    }
}
