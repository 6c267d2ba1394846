#pragma once
// Deleting the selected camera from the "Delete Camera" window.
#include <memory>
#include <string>

#include "capture/cam_plugin.h"

// Stops the camera and forgets it: runtime list, registries, selection, its
// row and its configured entry (the one that is the same camera). Stops at the
// first failure, keeping what was done, logs it and says why in `reason`.
// Events, output files and the .config file stay.
bool DeleteCamera(std::shared_ptr<CamPlugin> camera, std::string* reason);
