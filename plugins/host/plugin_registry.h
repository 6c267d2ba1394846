#pragma once
// Registered plug-ins of one category, looked up by type name.
#include <map>
#include <string>
#include <utility>

#include "plugins/api/plugin_api.h"
#include "plugins/host/plugin_info.h"

// One registered plug-in. `table` is the host's copy of the plug-in's table:
// zero beyond the size it reported (so an absent optional slot is null), its
// header as the plug-in wrote it, get_options cleared for minor 0.
template <class Api>
struct PluginEntry {
    std::string type;
    PluginInfo info;
    Api table{};
};

// Ordered by byte-wise type name. Written only while plug-ins load; entries
// keep their address for the manager's lifetime, so users hold plain pointers.
template <class Api>
using PluginRegistry = std::map<std::string, PluginEntry<Api>>;

using CameraPluginEntry = PluginEntry<CameraPluginApi>;
using ClassifierPluginEntry = PluginEntry<ClassifierPluginApi>;
using DetectorPluginEntry = PluginEntry<DetectorPluginApi>;
using VideoExporterPluginEntry = PluginEntry<VideoExporterPluginApi>;
using VideoReaderPluginEntry = PluginEntry<VideoReaderPluginApi>;
using SkyFitSolverPluginEntry = PluginEntry<SkyFitSolverPluginApi>;

using CameraRegistry = PluginRegistry<CameraPluginApi>;
using ClassifierRegistry = PluginRegistry<ClassifierPluginApi>;
using DetectorRegistry = PluginRegistry<DetectorPluginApi>;
using VideoExporterRegistry = PluginRegistry<VideoExporterPluginApi>;
using VideoReaderRegistry = PluginRegistry<VideoReaderPluginApi>;
using SkyFitSolverRegistry = PluginRegistry<SkyFitSolverPluginApi>;

// The entry registered under `type`, or null.
template <class Api>
const PluginEntry<Api>* FindPluginEntry(const PluginRegistry<Api>& registry, const std::string& type) {
    auto it = registry.find(type);
    return it == registry.end() ? nullptr : &it->second;
}

// The plug-in's last-error text for `ctx` (null: the calling thread's), copied
// at once; empty when the slot is absent or returns null.
template <class Api>
std::string PluginLastErrorText(const Api& table, void* ctx) {
    if (!table.get_last_error) return {};
    const char* text = table.get_last_error(ctx);
    return text ? std::string(text) : std::string();
}

template <class Api>
std::string PluginLastErrorText(const PluginEntry<Api>& entry, void* ctx) {
    return PluginLastErrorText(entry.table, ctx);
}

// ", error=" and the plug-in's last-error text, for log lines that end
// "(status={}{}{})"; both empty when the plug-in gave no text.
struct ErrorSuffix {
    std::string separator;
    std::string text;
};

template <class Api>
ErrorSuffix PluginErrorSuffix(const Api& table, void* ctx) {
    std::string text = PluginLastErrorText(table, ctx);
    if (text.empty()) return {};
    return {", error=", std::move(text)};
}

template <class Api>
ErrorSuffix PluginErrorSuffix(const PluginEntry<Api>& entry, void* ctx) {
    return PluginErrorSuffix(entry.table, ctx);
}
