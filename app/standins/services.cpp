/*
 * Reports that no classifier model was enabled, whatever the arguments.
 */
#include "app/standins/services.h"

bool SelectClassifierModel(const PluginManager&, const std::string&) { return false; }
