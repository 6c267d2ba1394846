#pragma once
// Stand-in for the video exporter until the plug-in service lands.
#include <string>

#include "plugins/host/plugin_manager.h"

class VideoExporter {
 public:
  void SetBackend(const VideoExporterPluginEntry* entry) { entry_ = entry; }
  bool Configure(const std::string& options_json);

 private:
  const VideoExporterPluginEntry* entry_ = nullptr;
};
