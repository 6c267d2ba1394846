/*
 * Finds a camera by scanning the settings in order, the first match winning; an edit searches
 * again inside the callback, because a pointer from the first search may not belong to the config
 * handed over there.
 */
#include "ui/pages/calibration/camera_config_lookup.h"

#include "app/app_state.h"
#include "app/published_app_config.h"

namespace {

CameraConfig* FindIn(AppConfig& config, int32_t id) {
    for (CameraConfig& camera : config.cameras)
        if (camera.id == id) return &camera;
    return nullptr;
}

}  // namespace

const CameraConfig* FindCameraConfig(int32_t id) {
    return FindIn(TheAppConfig, id);
}

bool EditCameraConfig(int32_t id, const std::function<void(CameraConfig&)>& edit) {
    if (!FindCameraConfig(id)) return false;
    EditAppConfig([&](AppConfig& config) { edit(*FindIn(config, id)); });
    return true;
}
