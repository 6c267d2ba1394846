#pragma once
// The Camera tab's device, format, resolution, exposure and gain rows, drawn
// from the camera plug-in's listings, which are cached until their key
// (type, id, device) changes.
#include <string>
#include <vector>

#include "plugins/host/plugin_registry.h"
#include "records/camera_config.h"
#include "ui/camera_editor/field_rows.h"

struct DeviceListCache {
    std::string key;
    std::vector<std::string> ids;
    std::vector<std::string> labels;
    int selected = 0;
};

struct FormatListCache {
    std::string key;
    std::vector<CameraConfig> entries;
    std::vector<std::string> labels;
    int selected = 0;
};

struct ControlListCache {
    std::string key;
};

struct CaptureDiscoveryState {
    DeviceListCache devices;
    FormatListCache formats;
    ControlListCache controls;
    CameraControlInfo exposure;
    CameraControlInfo gain;
};

// The rows between "Camera Options" and "Mask"; `entry` is the registered
// camera plug-in of `config.type`, or null.
void DrawCaptureRows(CaptureDiscoveryState& state, const CameraPluginEntry* entry, CameraConfig& config,
                     char* deviceBuffer, int helpLanguage);

void DrawDeviceRow(DeviceListCache& cache, CameraConfig& config, char* deviceBuffer, int helpLanguage);
void DrawFormatRow(FormatListCache& cache, CameraConfig& config, int helpLanguage);
