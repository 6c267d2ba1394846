#include "ui/camera_editor/plugin_option_editor.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "plugins/host/plugin_options.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/camera_editor/plugin_option_tooltip.h"
#include "ui/imgui_compat.h"
#include "ui/ui_language.h"

namespace {

using Json = nlohmann::json;

const ImVec4 kErrorColour(1.0f, 0.3f, 0.3f, 1.0f);
const ImVec4 kWarningColour(1.0f, 0.65f, 0.2f, 1.0f);

int ToIntRange(double v) {
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -2147483648.0, 2147483647.0);
    return static_cast<int>(std::trunc(v));
}

// Beyond float range the drag would hold an infinity, which JSON stores as null.
float ToFloatRange(double v) {
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

bool DrawValueWidget(const PluginOptionSpec& spec, const Json& current, Json& options) {
    switch (spec.type) {
        case 0: {
            bool v = current.get<bool>();
            if (!ImGui::Checkbox("##value", &v)) return false;
            options[spec.key] = v;
            return true;
        }
        case 1: {
            int v = ToIntRange(current.get<double>());
            const float speed = std::max(static_cast<float>(spec.step), 0.001f);
            if (!ImGui::DragInt("##value", &v, speed, ToIntRange(spec.min), ToIntRange(spec.max), "%d")) return false;
            options[spec.key] = v;
            return true;
        }
        case 2: {
            float v = ToFloatRange(current.get<double>());
            const float speed = std::max(static_cast<float>(spec.step), 0.0001f);
            if (!ImGui::DragFloat("##value", &v, speed, ToFloatRange(spec.min), ToFloatRange(spec.max), "%.3f"))
                return false;
            options[spec.key] = static_cast<double>(ToFloatRange(v));
            return true;
        }
        case 3:
        case 5: {
            const std::string text = current.get<std::string>();
            std::vector<char> buffer(std::max<size_t>(text.size() + 1, 256), '\0');
            std::copy(text.begin(), text.end(), buffer.begin());
            if (!ImGui::InputText("##value", buffer.data(), buffer.size())) return false;
            options[spec.key] = std::string(buffer.data());
            return true;
        }
        case 4: {
            const Json values = Json::parse(spec.values_json, nullptr, false);
            std::vector<std::string> choices;
            std::vector<std::string> labels;
            int selected = 0;
            for (const Json& element : values.is_array() ? values : Json::array()) {
                choices.push_back(element.value("value", std::string()));
                labels.push_back(element.value("label", std::string()));
                if (current.is_string() && choices.back() == current.get<std::string>())
                    selected = static_cast<int>(choices.size()) - 1;
            }
            int picked = selected;
            if (!imgui_compat::Combo("##value", &picked, ComboItemLabel, &labels, static_cast<int>(labels.size())))
                return false;
            options[spec.key] = choices[static_cast<size_t>(picked)];
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

Json CurrentOptionValue(const PluginOptionSpec& spec, const Json& options) {
    if (options.is_object()) {
        auto it = options.find(spec.key);
        if (it != options.end() && OptionKindMatches(spec.type, *it)) return *it;
    }
    return Json::parse(spec.default_json, nullptr, false);
}

const char* ComboItemLabel(void* labels, int index) {
    const auto& list = *static_cast<const std::vector<std::string>*>(labels);
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)].c_str() : "";
}

bool PluginOptionWidget(const char* editorId, const PluginOptionSpec& spec, Json& options) {
    ImGui::PushID(spec.key.c_str());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(spec.label.empty() ? spec.key.c_str() : spec.label.c_str());
    if (imgui_compat::IsItemHoveredDelayed(0.40f, ImGuiHoveredFlags_AllowWhenDisabled)) {
        const std::string help = PluginOptionTooltip(editorId ? editorId : "", spec, UiLanguage == 1);
        ShowHelpTooltip(help);
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool readOnly = (spec.flags & 2u) != 0;
    if (readOnly) ImGui::BeginDisabled();
    const bool changed = DrawValueWidget(spec, CurrentOptionValue(spec, options), options);
    if (readOnly) ImGui::EndDisabled();
    ImGui::PopID();
    return changed;
}

bool EditPluginOptions(const char* editorId, const std::vector<PluginOptionSpec>& specs, std::string* optionsText) {
    // These messages are shown as they stand in both languages.
    if (!optionsText) {
        ImGui::TextColored(kErrorColour, "Plugin option storage is unavailable.");
        return false;
    }
    std::string error;
    if (!ValidateOptionSchema(specs, &error)) {
        ImGui::TextColored(kErrorColour, "Plugin descriptor error: %s", error.c_str());
        return false;
    }
    Json options;
    if (!ParseOptionsText(*optionsText, &options, &error)) {
        ImGui::TextColored(kErrorColour, "Plugin options error: %s", error.c_str());
        return false;
    }
    if (!ValidateOptionsText(specs, *optionsText, &error))
        ImGui::TextColored(kWarningColour, "Plugin option value warning: %s", error.c_str());
    const char* id = editorId ? editorId : "PluginOptions";
    ImGui::PushID(id);
    bool changed = false;
    bool anyAdvanced = false;
    for (const PluginOptionSpec& spec : specs) {
        if (spec.flags & 1u)
            anyAdvanced = true;
        else
            changed |= PluginOptionWidget(id, spec, options);
    }
    if (anyAdvanced && ImGui::CollapsingHeader("Advanced plugin options")) {
        for (const PluginOptionSpec& spec : specs)
            if (spec.flags & 1u) changed |= PluginOptionWidget(id, spec, options);
    }
    ImGui::PopID();
    if (!changed) return false;
    *optionsText = SerializeOptionsObject(options);
    return true;
}
