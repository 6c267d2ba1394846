#include "ui/camera_editor/field_rows.h"

#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "records/camera_ranges.h"
#include "ui/camera_editor/camera_help_table.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/ui_language.h"

int CameraHelpLanguage() {
    return UiLanguage == 1 ? 1 : 0;
}

void ShowHelpTooltip(std::string_view text) {
    if (text.empty()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void BeginFieldRow(const char* label, int helpLanguage) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr(label));
    if (imgui_compat::IsItemHoveredDelayed(0.40f, ImGuiHoveredFlags_AllowWhenDisabled))
        ShowHelpTooltip(LookupCameraHelp(label, helpLanguage));
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(10.0f * ImGui::GetFontSize());
}

namespace {

// Plug-ins describe controls with any JSON number ("max": 1e10, NaN): the
// value is brought into int's range before the conversion.
int RoundToInt(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

int ClampInt(int v, int lo, int hi) {
    return v < lo ? lo : (v < hi ? v : hi);
}

}  // namespace

void DrawGainRow(CameraConfig& config, const CameraControlInfo& gain, int helpLanguage) {
    BeginFieldRow("Gain", helpLanguage);
    const bool disabled = config.gainAuto || !gain.manualSupported;
    const int lo = RoundToInt(gain.min);
    const int hi = RoundToInt(gain.max);
    int step = RoundToInt(gain.step);
    // The fast step is ten steps; it must stay an int too.
    step = ClampInt(step, 1, std::numeric_limits<int>::max() / 10);
    if (config.gain < lo || config.gain > hi) config.gain = ClampInt(RoundToInt(gain.defaultValue), lo, hi);
    ImGui::BeginDisabled(disabled);
    if (ImGui::InputInt("##cam_gain", &config.gain, step, 10 * step)) config.gain = ClampInt(config.gain, lo, hi);
    ImGui::EndDisabled();
}

namespace {

void FovInput(const char* id, double* value) {
    ImGui::SetNextItemWidth(5.0f * ImGui::GetFontSize());
    if (ImGui::InputDouble(id, value, 0.0, 0.0, "%.2f")) *value = ClampToLimit(*value, camera_limits::kEditorFovDeg);
}

}  // namespace

void DrawFovRow(CameraConfig& config, int helpLanguage) {
    BeginFieldRow("FOV (deg)", helpLanguage);
    // Axis letters stay as they are in every language.
    ImGui::TextUnformatted("H");
    ImGui::SameLine();
    FovInput("##c_fov_h", &config.fovHorizDeg);
    ImGui::SameLine();
    ImGui::TextUnformatted("V");
    ImGui::SameLine();
    FovInput("##c_fov_v", &config.fovVertDeg);
}

CameraControlInfo ParseCameraControl(const nlohmann::json& description, const char* name) {
    CameraControlInfo info;
    if (!description.is_object()) return info;
    auto it = description.find(name);
    if (it == description.end() || !it->is_object()) return info;
    const nlohmann::json& c = *it;
    info.present = true;
    info.supported = c.value("supported", false);
    info.min = c.value("min", 0.0);
    info.max = c.value("max", 0.0);
    info.step = c.value("step", 1.0);
    info.defaultValue = c.value("default", info.min);
    info.autoSupported = c.value("auto_supported", false);
    info.manualSupported = c.value("manual_supported", true);
    if (!(info.step > 0.0)) info.step = 1.0;
    return info;
}

void EditRecalibrationInt(bool* changed, const char* id, int* field) {
    ImGui::InputInt(id, field, 0, 0);
    if (ImGui::IsItemDeactivatedAfterEdit()) *changed = true;
}

void EditRecalibrationDouble(bool* changed, const char* id, double* field) {
    ImGui::InputDouble(id, field, 0.0, 0.0, "%.2f");
    if (ImGui::IsItemDeactivatedAfterEdit()) *changed = true;
}
