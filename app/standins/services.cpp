#include "app/standins/services.h"

bool SelectClassifierModel(const PluginManager&, const std::string&) { return false; }

bool VideoExporter::Configure(const std::string&) { return entry_ != nullptr; }
