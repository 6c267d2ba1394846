/*
 * Draws the System pane section by section from one snapshot of the published configuration. A
 * section copies the fields it edits, lets the widgets change the copy and hands it to
 * EditAppConfig only when something changed. Text buffers, section heights and the running
 * Confidence edit live in SystemSettingsState, since they must outlast a frame. Saving to the
 * database is a separate step, run by the button at the end.
 */
#include "ui/pages/settings/system_settings.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/published_app_config.h"
#include "app/services.h"
#include "ui/camera_editor/text_buffer.h"
#include "ui/last_det_conf.h"
#include "ui/pages/settings/data_storage_section.h"
#include "ui/pages/settings/plugin_backends_section.h"
#include "ui/pages/settings/settings_bounds.h"
#include "ui/pages/settings/settings_save.h"
#include "ui/pages/settings/settings_section.h"
#include "ui/translation.h"
#include "ui/ui_scale.h"
#include "ui/ui_state.h"
#include "ui/widgets.h"

namespace {

// These values index `section_heights`, so a new section also needs a larger array there.
enum Section { kStation, kScale, kYolo, kPlugins, kShower, kMemory, kData };

const ImVec4 kUnavailableColor{0.95f, 0.65f, 0.25f, 1.0f};

// The content scale of the current window, else of the primary monitor; 1
// without either (no GLFW window, as in headless runs).
float AutoContentScale() {
    float x = 0.0f;
    float y = 0.0f;
    if (GLFWwindow* window = glfwGetCurrentContext()) {
        glfwGetWindowContentScale(window, &x, &y);
    } else if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        glfwGetMonitorContentScale(monitor, &x, &y);
    }
    return x > 0.0f ? x : 1.0f;
}

// A station float field held to `range` as it is typed.
bool StationFloat(const char* label, const char* id, float* value, const FloatRange* range, float row) {
    SettingsRow(label, row);
    if (!FiniteFloatInput(id, value, 0.0f, 0.0f, "%.3f")) return false;
    // Altitude passes null and is not limited.
    if (range) *value = ClampToRange(*value, *range);
    return true;
}

void DrawStationRows(SystemSettingsState& state, const StationCfg& current, float row) {
    // All rows edit this one copy, so several changes in a frame are published together.
    StationCfg station = current;
    bool changed = false;
    SettingsRow("Name", row);
    // ImGui edits the characters in place, so the text lives in the state's buffer and is copied
    // to the station on a change.
    if (ImGui::InputText("##s_name", state.station_name, sizeof state.station_name)) {
        station.name = state.station_name;
        changed = true;
    }
    // With `||` in place of `|=` the rows after a changed one would not be drawn in that frame.
    changed |= StationFloat("Longitude", "##s_lon", &station.longitude, &kLongitudeRange, row);
    changed |= StationFloat("Latitude", "##s_lat", &station.latitude, &kLatitudeRange, row);
    changed |= StationFloat("Altitude", "##s_alt", &station.altitude, nullptr, row);
    changed |= StationFloat("UTC Offset", "##s_utc", &station.utcoffset, &kUtcOffsetRange, row);
    if (changed) EditAppConfig([&](AppConfig& config) { config.station = station; });
}

void DrawScaleRow(float current, float row) {
    float scale = current;
    SettingsRow("Font Scale", row);
    // Replaces the full width set by SettingsRow to leave room for the hint: a text 50 wide and a
    // spacing of 8 end the field 58 before the cell's edge.
    ImGui::SetNextItemWidth(-ImGui::CalcTextSize(Tr("(auto)")).x - ImGui::GetStyle().ItemSpacing.x);
    const bool changed = FiniteFloatInput("##s_font_scale", &scale, 0.1f, 0.5f, "%.2f");
    // The setting follows each change, but the new scale is requested only once the edit is
    // complete, so the text does not resize while it is typed. That check concerns the last item
    // and so has to come before the hint is drawn.
    if (changed) EditAppConfig([&](AppConfig& config) { config.font_scale = scale; });
    // The frame loop clamps and applies the request between frames.
    if (ImGui::IsItemDeactivatedAfterEdit()) SetPendingUiScale(scale > 0.0f ? scale : AutoContentScale());
    ImGui::SameLine();
    HintText(scale <= 0.0f ? Tr("(auto)") : "");
}

// Why this session saves events unclassified whatever the box says; null
// while a classifier model is loaded. The model is chosen once at start-up.
const char* ClassifierUnavailableReason() {
    if (ClassificationEnabled) return nullptr;
    // Tested before the general answer, so that a missing plug-in is told apart from a missing
    // model.
    if (!Plugins || Plugins->classifier.empty()) return "Unavailable: no classifier plugin loaded";
    return "Unavailable: no classifier model loaded";
}

// `enabled` is the frame's state of the box (detConf >= 0).
void DrawYoloRows(SystemSettingsState& state, float current, bool enabled, float row) {
    float conf = current;
    bool changed = false;
    SettingsRow("Enable YOLO", row);
    // Toggles the local `enabled`, so the Confidence field below follows in the same frame.
    if (ImGui::Checkbox("##s_yolo_en", &enabled)) {
        if (enabled) {
            // Brings back the threshold from before: 0.6 switched off is stored as -1, and
            // switching on again restores 0.6.
            conf = LastDetConf;
        } else {
            // A NaN fails this comparison and is not remembered.
            if (conf >= 0.0f) LastDetConf = conf;
            conf = -1.0f;
        }
        changed = true;
    }
    // The box is the stored wish for the next start; say when it cannot hold now.
    if (const char* reason = ClassifierUnavailableReason()) {
        ImGui::SameLine();
        ImGui::TextColored(kUnavailableColor, "%s", Tr(reason));
    }

    SettingsRow("Confidence", row);
    ImGui::BeginDisabled(!enabled);
    float typed = conf;
    const bool edited = ImGui::InputFloat("##s_conf", &typed, 0.0f, 0.0f, "%.3f");
    // Starts the edit from the value in use, so that an edit without a finite value is judged by
    // that one and not by a leftover of the previous edit.
    if (ImGui::IsItemActivated()) state.typed_conf = conf;
    if (edited && std::isfinite(typed)) {
        state.typed_conf = typed;
        // At 1.0 nothing passes and every event would be dropped as rejected.
        // A negative value waits for the edit to complete: it switches
        // classification off rather than disabling the field under the cursor
        // ("-0" on the way to "-0.3" included).
        if (!std::signbit(typed)) {
            // 0.5 stays 0.5, while 1.0 becomes 0.99.
            conf = std::min(typed, kMaxDetConf);
            changed = true;
        }
    }
    // Decides by the last finite value typed. For "-0.3", the steps "-0" and "-0.3" both leave
    // `conf` alone, and only completing the edit sets it to -1.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        if (std::signbit(state.typed_conf)) {
            conf = -1.0f;  // LastDetConf keeps the last threshold in use
            changed = true;
        } else if (conf >= 0.0f) {
            LastDetConf = conf;
        }
    }
    ImGui::EndDisabled();
    if (changed) EditAppConfig([&](AppConfig& config) { config.detConf = conf; });
}

bool ShowerFloat(const char* label, const char* id, float* value, float step, float step_fast, const char* format,
                 float row) {
    SettingsRow(label, row);
    bool changed = FiniteFloatInput(id, value, step, step_fast, format);
    // Checked without an edit too: a stored -1 becomes 0 and is written back when the row is
    // drawn. NaN fails the comparison and stays.
    if (*value < 0.0f) {
        *value = 0.0f;
        changed = true;
    }
    return changed;
}

void DrawShowerRows(const AppConfig& current, float row) {
    float max_sep = current.showerMaxRadiantSepDeg;
    float height_weight = current.showerScoreHeightWeight;
    bool changed = ShowerFloat("Max Sep (deg)", "##s_shower_max_sep", &max_sep, 0.1f, 1.0f, "%.2f", row);
    changed |= ShowerFloat("Height Weight", "##s_shower_height_weight", &height_weight, 0.01f, 0.1f, "%.3f", row);
    if (changed) {
        EditAppConfig([&](AppConfig& config) {
            config.showerMaxRadiantSepDeg = max_sep;
            config.showerScoreHeightWeight = height_weight;
        });
    }
}

bool IntRow(const char* label, const char* id, int32_t* value, float row) {
    SettingsRow(label, row);
    return ImGui::InputInt(id, value, 1, 100);
}

// Changes only the caller's copy. Values below their floor are possible here; the caller raises
// them before publishing.
bool DrawMemoryRows(MemoryMonitorSettings& m, float row) {
    SettingsRow("Enable", row);
    bool changed = ImGui::Checkbox("##s_memmon_enable", &m.enable);
    changed |= IntRow("Interval (ms)", "##s_memmon_interval", &m.interval, row);
    changed |= IntRow("RSS Warn (MB)", "##s_memmon_rss_warn", &m.rss_warn, row);
    changed |= IntRow("RSS Critical (MB)", "##s_memmon_rss_critical", &m.rss_critical, row);
    changed |= IntRow("Swap Warn (MB)", "##s_memmon_swap_warn", &m.swap_warn, row);
    changed |= IntRow("Growth Warn (MB)", "##s_memmon_growth_warn", &m.growth_warn, row);
    changed |= IntRow("Growth Window (s)", "##s_memmon_growth_window", &m.growth_window, row);
    changed |= IntRow("Log Cooldown (s)", "##s_memmon_log_cooldown", &m.log_cooldown, row);
    return changed;
}

// A section whose body is one settings table.
template <class Body>
void TableSection(SystemSettingsState& state, Section section, const char* id, const char* title, const char* table_id,
                  float font_size, Body body) {
    // The section is ended in every case, the table only if it was opened. The height slot is read
    // at the start and updated at the end for the next frame.
    const bool visible = BeginSettingsSection(id, title, state.section_heights[section]);
    if (visible && BeginSettingsTable(table_id, font_size)) {
        body();
        EndSettingsTable();
    }
    EndSettingsSection(visible, &state.section_heights[section]);
}

}  // namespace

void DrawSystemSettings(SystemSettingsState& state, float F) {
    // Each section edits its own fields of this frame's copy and writes them
    // back through EditAppConfig when they change.
    const std::shared_ptr<const AppConfig> published = ReadAppConfig();
    // `published` must stay in scope as long as this reference is used: it keeps the snapshot
    // alive even after a section has published a newer one.
    const AppConfig& config = *published;
    // Filling the buffers on each frame would work against the text being typed.
    if (!state.texts_filled) {
        CopyToTextBuffer(state.station_name, sizeof state.station_name, config.station.name);
        // The folder plug-ins were loaded from at start-up.
        CopyToTextBuffer(state.plugin_dir, sizeof state.plugin_dir,
                         config.plugin_dir.empty() ? DefaultPluginDirectory() : config.plugin_dir);
        state.texts_filled = true;
    }
    // Taken before the sections run, so the box and the remembered threshold rest on the same
    // snapshot.
    const bool enabled = config.detConf >= 0.0f;  // false for NaN
    if (enabled) LastDetConf = config.detConf;
    const float row = 1.7f * F;

    TableSection(state, kStation, "##set_station", "Station Info", "##st_tbl", F,
                 [&] { DrawStationRows(state, config.station, row); });
    TableSection(state, kScale, "##set_scale", "Display Scale", "##scale_tbl", F,
                 [&] { DrawScaleRow(config.font_scale, row); });
    TableSection(state, kYolo, "##set_yolo", "YOLO Configuration", "##yolo_tbl", F,
                 [&] { DrawYoloRows(state, config.detConf, enabled, row); });
    TableSection(state, kPlugins, "##set_plugin_backends", "Plugin Backends", "##plugin_backend_tbl", F,
                 [&] { DrawPluginBackendRows(config, state.plugin_dir, sizeof state.plugin_dir); });
    TableSection(state, kShower, "##set_shower_assoc", "Shower Association", "##shower_assoc_tbl", F,
                 [&] { DrawShowerRows(config, row); });

    // Written out instead of using TableSection, because the limits apply even when the body is
    // skipped and a hint follows the table.
    MemoryMonitorSettings memmon = config.memmon;
    bool memmon_changed = false;
    const bool memory_visible = BeginSettingsSection("##set_memmon", "Memory Monitor", state.section_heights[kMemory]);
    if (memory_visible && BeginSettingsTable("##memmon_tbl", F)) {
        memmon_changed |= DrawMemoryRows(memmon, row);
        EndSettingsTable();
    }
    // Also while the section is clipped.
    memmon_changed |= ClampMemoryMonitorSettings(memmon);
    // A stored interval of 50 is raised to 100 and published without an edit. Once the values are
    // in range the clamp reports nothing, so this does not repeat on each frame.
    if (memmon_changed) EditAppConfig([&](AppConfig& edited) { edited.memmon = memmon; });
    if (memory_visible) HintText(Tr("Environment variables still override these values at runtime."));
    EndSettingsSection(memory_visible, &state.section_heights[kMemory]);

    const bool data_visible = BeginSettingsSection("##set_data", "Data Storage", state.section_heights[kData]);
    if (data_visible) DrawDataStorageBody(config, F, &state.debug_log);
    EndSettingsSection(data_visible, &state.section_heights[kData]);

    const std::string save = std::string("\xEF\x80\x8C ") + Tr("Save Settings");
    // No values are passed: the sections have already written their changes to the configuration
    // that is saved.
    if (PrimaryButton(save.c_str(), ImVec2(14.0f * F, 0.0f))) SaveSystemSettings();
}
