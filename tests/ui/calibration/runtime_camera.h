#pragma once
// A runtime camera object that is never started: enough for the page's
// camera choice and labels.
#include <memory>
#include <string>

#include "capture/cam_plugin.h"

inline std::shared_ptr<CamPlugin> RuntimeCamera(int id, const std::string& name) {
    CameraConfig config;
    config.id = id;
    config.name = name;
    return std::make_shared<CamPlugin>(config, nullptr, StationCfg{}, nullptr, nullptr);
}
