#pragma once
// How a camera enters the mask and output registries.
#include <memory>
#include <string>

#include "capture/cam_plugin.h"

// Publishes the camera's detection mask, or removes its snapshot when it has
// none (silently) or an invalid one (with a warning).
void PublishMaskSnapshot(const Cam& camera, const char* kind = "Camera");

// The above, then the camera joins RuntimeCameras when it is not listed, and
// its output is registered with `config_path`.
void PublishCameraMask(const std::shared_ptr<CamPlugin>& camera, const std::string& config_path);
