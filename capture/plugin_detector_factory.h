#pragma once
// Makes the back-end that drives a detector plug-in.
#include <memory>
#include <string>

#include "capture/detector_backend.h"
#include "plugins/host/plugin_registry.h"

// Null when the plug-in could not create a context.
std::unique_ptr<IDetectorBackend> CreatePluginDetectorBackend(const DetectorPluginEntry& entry,
                                                              const std::string& options_json);
