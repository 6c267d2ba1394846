#pragma once
// Folder and file names derived from a camera's name.
#include <string>
#include <string_view>

#include "records/camera_config.h"
#include "events/camera_name.h"  // SanitizeCameraName, IsReservedDeviceName

// The data folder joined with the sanitised name (UTF-8).
std::string DefaultCameraOutputDir(const CameraConfig& config);

// Creates the default output folder and writes and removes a small file in
// it. `message` is "ok", "mkdir failed" or "open failed".
bool TestOutputFolder(const CameraConfig& config, std::string& message);
