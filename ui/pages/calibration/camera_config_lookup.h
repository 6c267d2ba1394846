#pragma once
// A camera's entry in the program's settings.
#include <cstdint>
#include <functional>

struct CameraConfig;

// Null when no camera has the id. Read from the settings the camera editor
// works on, so an unsaved camera edit shows here as on the settings page.
const CameraConfig* FindCameraConfig(int32_t id);

// Applies `edit` to the camera with the id and publishes the settings; false,
// publishing nothing, when no camera has the id.
bool EditCameraConfig(int32_t id, const std::function<void(CameraConfig&)>& edit);
