#pragma once
// Option schemas of plug-ins and the JSON option texts that go with them
// (parsing and the canonical form of a text are in records/options_text.h).
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "plugins/host/plugin_info.h"
#include "records/options_text.h"

// Every function taking `error` stores its message there on failure (when
// non-null); those marked so also clear it on success.

// Clears `error` on success. An empty list is valid.
bool ValidateOptionSchema(const std::vector<PluginOptionSpec>& specs, std::string* error);

// Checks the values list of an enumeration; `values` receives the parsed array.
bool ValidateEnumValues(const PluginOptionSpec& spec, nlohmann::json* values, std::string* error);

// Whether a stored value has the JSON kind an option of `type` takes.
bool OptionKindMatches(int32_t type, const nlohmann::json& value);

bool ValidateOptionValue(const PluginOptionSpec& spec, const nlohmann::json& value, std::string* error);

// Schema, then text, then every present value. Clears `error` on success.
bool ValidateOptionsText(const std::vector<PluginOptionSpec>& specs, const std::string& text, std::string* error);

// The parsed text with every missing key set to its default; values present
// are kept unchecked. Throws std::invalid_argument with the message.
nlohmann::json BuildMergedOptions(const std::vector<PluginOptionSpec>& specs, const std::string& text);

// Replaces `text` by its canonical form with the plug-in's defaults filled
// in; on any error leaves it unchanged and logs a warning.
void ApplyOptionDefaults(const PluginInfo& info, std::string* text);

// Base text with the overrides' members replacing its own; canonical output.
bool MergePluginOptions(const std::string& base, const nlohmann::json& overrides, std::string* out, std::string* error);
