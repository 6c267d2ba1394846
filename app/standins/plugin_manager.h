#pragma once
// Stand-in for the plug-in registry until the plug-in host lands: the
// registries start-up reads, filled by nothing but tests.
#include <map>
#include <string>

#include "plugins/host/plugin_api.h"
#include "plugins/host/plugin_info.h"

struct PluginEntry {
  std::string type;
  PluginInfo info;
  SkyFitSolverPluginApi skyfit_table{};  // only the solver category uses it here
};

using PluginRegistry = std::map<std::string, PluginEntry>;

class PluginManager {
 public:
  void LoadDirectory(const std::string& directory);

  PluginRegistry camera;
  PluginRegistry classifier;
  PluginRegistry detector;
  PluginRegistry video_exporter;
  PluginRegistry video_reader;
  PluginRegistry skyfit_solver;
};

const PluginEntry* FindPluginEntry(const PluginRegistry& registry, const std::string& type);
