#pragma once
// Stand-ins for the classifier and the video exporter until the plug-in
// services land.
#include <string>

#include "app/standins/plugin_manager.h"

// Chooses the classifier model; without classifier plug-ins nothing is
// enabled.
bool SelectClassifierModel(const PluginManager& plugins, const std::string& data_dir);

class VideoExporter {
 public:
  void SetBackend(const PluginEntry* entry) { entry_ = entry; }
  bool Configure(const std::string& options_json);

 private:
  const PluginEntry* entry_ = nullptr;
};
