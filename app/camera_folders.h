#pragma once
// Folder and file names derived from a camera's name.
#include <string>
#include <string_view>

#include "app/config/camera_config.h"

// A name that is safe as one file-name element on every platform: reserved
// characters and malformed UTF-8 bytes become '_', trailing spaces and dots
// go, device names get a leading '_'; never empty ("camera").
std::string SanitizeCameraName(std::string_view name);

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (any case), before the first dot.
bool IsReservedDeviceName(const std::string& name);

// The data folder joined with the sanitised name (UTF-8).
std::string DefaultCameraOutputDir(const CameraConfig& config);

// Creates the default output folder and writes and removes a small file in
// it. `message` is "ok", "mkdir failed" or "open failed".
bool TestOutputFolder(const CameraConfig& config, std::string& message);
