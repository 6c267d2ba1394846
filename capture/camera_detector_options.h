#pragma once
// The detector settings a camera derives from its configuration.
#include "records/camera_config.h"
#include "capture/detector/detector_options.h"

DetectorOptions DetectorOptionsFromCamera(const CameraConfig& config);

// Nominal frame rate of a camera: its fps when positive, else 30.
float CameraNominalFps(const CameraConfig& config);
