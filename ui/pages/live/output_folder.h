#pragma once
// The Live page's Output button.
#include "records/camera_config.h"

// Shows the camera's default output folder (where the saver puts its live
// events) in the file manager, creating it first when missing. Failures are
// logged; false then.
bool OpenCameraOutputFolder(const CameraConfig& config);
