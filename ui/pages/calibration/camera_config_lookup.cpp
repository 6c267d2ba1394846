#include "ui/pages/calibration/camera_config_lookup.h"

#include "app/app_state.h"

CameraConfig* FindCameraConfig(int32_t id) {
    for (CameraConfig& camera : TheAppConfig.cameras)
        if (camera.id == id) return &camera;
    return nullptr;
}
