#pragma once
// A camera's entry in the program's settings.
#include <cstdint>

struct CameraConfig;

// Null when no camera has the id.
CameraConfig* FindCameraConfig(int32_t id);
