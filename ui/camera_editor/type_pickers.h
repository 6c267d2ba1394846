#pragma once
// Combos that choose the camera, detector and video-exporter plug-ins of a
// camera configuration from the loaded ones, merging the chosen plug-in's
// option defaults into its options text.
#include <functional>
#include <string>
#include <vector>

#include "plugins/host/plugin_registry.h"
#include "records/camera_config.h"

// The "##c_type" combo. An empty type takes the first registered type (with
// `resetDevice`); an unregistered one is kept, shown "<type> (not loaded)",
// until the operator picks. A null or empty registry draws nothing.
void DrawCameraTypeCombo(CameraConfig& config, const CameraRegistry* registry,
                         const std::function<void(CameraConfig&)>& resetDevice);

// "##c_det_type" and "##c_exporter_type": item 0 (empty type) is the built-in
// detector or the automatic exporter choice.
void DrawDetectorTypeCombo(CameraConfig& config, const DetectorRegistry* registry);
void DrawExporterTypeCombo(CameraConfig& config, const VideoExporterRegistry* registry);

// Item getters over a std::vector<std::string>: index 0 is the translated
// "(Builtin)" or "(Auto)".
const char* DetectorTypeItemText(void* items, int index);
const char* ExporterTypeItemText(void* items, int index);

// The exporter a configuration with `type` uses: a non-empty type only when
// registered; an empty one "OPENCV", else "LIBAV", else the first registered.
const VideoExporterPluginEntry* ResolveVideoExporterEntry(const VideoExporterRegistry* registry,
                                                          const std::string& type);
