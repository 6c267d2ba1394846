#pragma once
// Adding a camera from the "AddCam" window: created, started, stored and
// registered, or nothing at all.
#include <string>

#include "records/camera_config.h"

// On success the camera runs, is selected, has its row, its configured entry
// and its registration (under `config_path`, else the file named after its
// final name). On failure no row, runtime camera or configured entry is left,
// `edited` keeps its id -1 and `reason` says why.
bool AddCamera(CameraConfig& edited, const std::string& config_path, std::string* reason);
