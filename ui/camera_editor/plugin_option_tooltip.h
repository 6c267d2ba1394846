#pragma once
// The bilingual help shown over a plug-in option's label: a description,
// then its key, default, range and step or choices, and its marks.
#include <string>
#include <string_view>

#include "plugins/host/plugin_info.h"

std::string PluginOptionTooltip(std::string_view editorId, const PluginOptionSpec& spec, bool chinese);

// The display texts of an enumeration's choices joined by ", "; empty for
// other types or a values text that is not an array.
std::string EnumChoicesText(const PluginOptionSpec& spec);

// Six decimals with trailing zeros and a trailing point removed; "?" for
// infinities and NaN.
std::string FormatOptionNumber(double value);
