#pragma once
// Stand-ins for the classifier and the video exporter until the plug-in
// services land.
#include <string>

#include "plugins/host/plugin_manager.h"

// Chooses the classifier model; without classifier plug-ins nothing is
// enabled.
bool SelectClassifierModel(const PluginManager& plugins, const std::string& data_dir);

class VideoExporter {
 public:
  void SetBackend(const VideoExporterPluginEntry* entry) { entry_ = entry; }
  bool Configure(const std::string& options_json);

 private:
  const VideoExporterPluginEntry* entry_ = nullptr;
};
