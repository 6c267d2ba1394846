#pragma once
// The plug-in back-end choice of one category, and which registered plug-in
// an empty (automatic) choice stands for.
#include <string>
#include <vector>

#include "plugins/host/plugin_registry.h"

// A combo over "(Auto)" (the empty type) and `names` in their order. True
// when the operator picked an item other than the current one; `type` then
// holds it. An unregistered type shows as "(Auto)" and keeps its text.
bool PluginTypeCombo(const char* id, const std::vector<std::string>& names, std::string* type);

template <class Api>
bool PluginTypeCombo(const char* id, const PluginRegistry<Api>& registry, std::string* type) {
    std::vector<std::string> names;
    names.reserve(registry.size());
    for (const auto& [name, entry] : registry) names.push_back(name);
    return PluginTypeCombo(id, names, type);
}

// The video reader whose options apply: the named one; for an empty type the
// one the previews use: "LIBAV", else "OPENCV", else the first registered.
const VideoReaderPluginEntry* ResolveVideoReaderEntry(const std::string& type);

// The calibration solver whose options apply: the named one; for an empty type
// "DEFAULT", else the first registered.
const SkyFitSolverPluginEntry* ResolveSkyFitSolverEntry(const std::string& type);
