#pragma once
// Reading the JSON descriptor that a plug-in's plugin_info returns.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "plugins/host/plugin_info.h"

// Fills `info` (path and options empty) from the descriptor with its defaults.
// On failure stores the reason in `error` and leaves `info` unchanged.
bool ParsePluginInfo(const char* text, PluginInfo* info, std::string* error);

// A string member: absent gives `fallback`; any other JSON kind is an error.
bool ReadPluginInfoString(const nlohmann::json& object, const char* key, const std::string& fallback, std::string* out,
                          std::string* error);

// A count member: an unsigned JSON integer up to 4294967295; absent gives `fallback`.
bool ReadPluginInfoCount(const nlohmann::json& object, const char* key, uint32_t fallback, uint32_t* out,
                         std::string* error);
