#include "ui/camera_editor/plugin_option_editor.h"

bool EditPluginOptions(const char*, const std::vector<PluginOptionSpec>&, std::string*) {
    return false;
}

bool PluginOptionWidget(const char*, const PluginOptionSpec&, nlohmann::json&) {
    return false;
}

nlohmann::json CurrentOptionValue(const PluginOptionSpec&, const nlohmann::json&) {
    return {};
}

const char* ComboItemLabel(void* labels, int index) {
    const auto& list = *static_cast<const std::vector<std::string>*>(labels);
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)].c_str() : "";
}
