#pragma once
// Stand-in for the classifier until its plug-in service lands.
#include <string>

#include "plugins/host/plugin_manager.h"

// Chooses the classifier model; without classifier plug-ins nothing is
// enabled.
bool SelectClassifierModel(const PluginManager& plugins, const std::string& data_dir);
