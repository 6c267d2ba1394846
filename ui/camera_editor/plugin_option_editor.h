#pragma once
// A form over one plug-in's option descriptors that edits its JSON options
// text in place; holds no state between frames.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/host/plugin_info.h"

// One frame. `editorId` (null: "PluginOptions") scopes widget ids and picks
// help texts; `optionsText` null shows an error line. True when the text was
// rewritten this frame (compact, keys sorted, unknown members kept).
bool EditPluginOptions(const char* editorId, const std::vector<PluginOptionSpec>& specs, std::string* optionsText);

// One option's label and widget; true when the user stored a new value in
// `options`.
bool PluginOptionWidget(const char* editorId, const PluginOptionSpec& spec, nlohmann::json& options);

// The stored member when its JSON kind suits the option type, else the
// parsed default.
nlohmann::json CurrentOptionValue(const PluginOptionSpec& spec, const nlohmann::json& options);

// Item getter of the enumeration combo: `labels` is a std::vector<std::string>.
const char* ComboItemLabel(void* labels, int index);
