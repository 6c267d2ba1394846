/*
 * Draws the capture rows of a camera from what its plug-in reports about devices, formats and
 * controls. DrawCaptureRows compares the key of each cache with one built from the record and,
 * when they differ, runs a refresh that queries the plug-in and reads its JSON answer. Devices
 * come first, then formats, then controls, because the later keys contain the device that an
 * earlier step may have changed. A refresh can also write to the record, for instance taking the
 * first listed device when none is set. Without device listing, plain fields for device, width and
 * height are drawn instead.
 */
#include "ui/camera_editor/device_discovery.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/one_shot_capture.h"
#include "capture/redact_url.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/camera_editor/device_text.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

using Json = nlohmann::json;

// Plug-in texts may quote the device URL.
std::string ErrorText(const CameraPluginEntry& entry, void* ctx) {
    return RedactStreamUrl(PluginLastErrorText(entry, ctx));
}

// The last two placeholders stand side by side, so without an error text the message simply ends
// after the status.
void LogFailure(const char* what, const std::string& type, PluginStatus status, const std::string& error) {
    spdlog::debug("{} for {} (status={}{}{})", what, type, status, error.empty() ? "" : ", error=", error);
}

// One listing call on a context of its own; nullopt when no text came back
// or it is not JSON. The context never outlives the call.
template <class Call>
std::optional<Json> QueryListing(const CameraPluginEntry& entry, const std::string& type, const char* createFailure,
                                 const char* callFailure, Call call) {
    void* ctx = nullptr;
    PluginStatus status = entry.table.create(&ctx);
    if (status != PLUGIN_OK || !ctx) {
        // There is no usable context at this point, so the error is asked for with a null one.
        LogFailure(createFailure, type, status, ErrorText(entry, nullptr));
        return std::nullopt;
    }
    char* text = nullptr;
    status = call(ctx, &text);
    // The error text is read before the context it belongs to is destroyed. A failed status does
    // not end the query: if the plug-in still returned text, that text is parsed.
    if (status != PLUGIN_OK) LogFailure(callFailure, type, status, ErrorText(entry, ctx));
    entry.table.destroy(ctx);
    if (!text) return std::nullopt;
    // The last argument turns exceptions off, so text that is not JSON gives a discarded value,
    // tested below.
    Json parsed = Json::parse(text, nullptr, false);
    // The parsed value holds its own copies, so the text can go back to the plug-in that allocated
    // it, and this happens before the early return for bad JSON.
    entry.table.free_string(text);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Elements of the wrong kind are skipped; one warning per answer.
template <class Read>
void ForEachListed(const Json& list, const std::string& type, const char* what, Read read) {
    // Holds only the first problem, so a long list of bad entries still gives a single log line.
    std::string firstError;
    if (!list.is_array()) firstError = std::string("answer is ") + list.type_name() + ", not an array";
    for (const Json& element : list.is_array() ? list : Json::array()) {
        if (!element.is_object()) {
            if (firstError.empty()) firstError = std::string("element is ") + element.type_name() + ", not an object";
            continue;
        }
        // Reading a key with the wrong value type throws; catching it here drops one element and
        // lets the loop go on.
        try {
            read(element);
        } catch (const Json::exception& e) {
            if (firstError.empty()) firstError = e.what();
        }
    }
    if (!firstError.empty()) spdlog::warn("Camera {} listing of {} has malformed entries: {}", what, type, firstError);
}

// QueryListing calls create, destroy and free_string without testing them, so this check has to
// pass before any device or format query.
bool CanListDevices(const CameraPluginEntry* entry) {
    return entry && entry->table.create && entry->table.destroy && entry->table.list_devices &&
           entry->table.list_formats && entry->table.free_string;
}

bool CanListControls(const CameraPluginEntry* entry) {
    return entry && entry->table.create && entry->table.destroy && entry->table.list_controls &&
           entry->table.free_string;
}

// Rebuilds the list and settles the selection in three cases: the record's device is listed and
// gets selected; it is set but not listed and is appended with a note; or it is empty and the
// first listed device is taken into the record.
void RefreshDevices(DeviceListCache& cache, const CameraPluginEntry& entry, CameraConfig& config) {
    cache.ids.clear();
    cache.labels.clear();
    cache.selected = 0;
    std::optional<Json> list = QueryListing(
        entry, config.type, "Camera enumeration context creation failed", "Camera device enumeration failed",
        [&](void* ctx, char** text) { return entry.table.list_devices(ctx, text); });
    bool matched = false;
    if (list) {
        ForEachListed(*list, config.type, "device", [&](const Json& e) {
            // Both values are read before anything is stored, so an element that throws leaves
            // `ids` and `labels` the same length. The rows index both with one number.
            std::string id = e.value("id", std::string());
            std::string label = e.value("name", std::string());
            // With duplicate ids the first one is selected.
            if (!matched && id == config.device) {
                matched = true;
                cache.selected = static_cast<int>(cache.ids.size());
            }
            cache.ids.push_back(std::move(id));
            // Only the label is redacted; the id stays as reported, because it is what gets
            // written to the record.
            cache.labels.push_back(RedactStreamUrl(label));
        });
    }
    if (matched) return;
    if (!config.device.empty()) {
        cache.ids.push_back(config.device);
        cache.labels.push_back(RedactStreamUrl(config.device) + " (not detected)");
        cache.selected = static_cast<int>(cache.ids.size()) - 1;
    } else if (!cache.ids.empty()) {
        cache.selected = 0;
        config.device = cache.ids[0];
        ResetCaptureFormat(config);
    }
}

bool SameFormat(const CameraConfig& a, const CameraConfig& b) {
    return a.width == b.width && a.height == b.height && a.fps == b.fps && a.format == b.format;
}

std::string FormatLabel(const CameraConfig& c, const char* suffix) {
    char label[128];
    // A record with 1920, 1080, 30 and "MJPG" gives "1920x1080 @30fps (MJPG)" plus the suffix. A
    // longer text is cut to 127 characters.
    std::snprintf(label, sizeof label, "%dx%d @%dfps (%s)%s", c.width, c.height, c.fps, c.format.c_str(), suffix);
    return label;
}

// Copies just the four format fields. Cached entries are full copies of the record from the time
// of the refresh, so assigning a whole entry would bring back old values of everything else.
void CopyFormat(const CameraConfig& from, CameraConfig& to) {
    to.width = from.width;
    to.height = from.height;
    to.fps = from.fps;
    to.format = from.format;
}

void RefreshFormats(FormatListCache& cache, const CameraPluginEntry& entry, CameraConfig& config) {
    cache.entries.clear();
    cache.labels.clear();
    cache.selected = 0;
    std::optional<Json> list = QueryListing(
        entry, config.type, "Camera format enumeration context creation failed", "Camera format enumeration failed",
        [&](void* ctx, char** text) { return entry.table.list_formats(ctx, config.device.c_str(), text); });
    bool matched = false;
    if (list) {
        ForEachListed(*list, config.type, "format", [&](const Json& e) {
            CameraConfig c = config;
            c.width = e.value("width", 0);
            c.height = e.value("height", 0);
            c.fps = e.value("fps", 0);
            c.format = e.value("format", std::string());
            // There is no guard against a second match here, so among equal formats the last one
            // is selected.
            if (SameFormat(c, config)) {
                matched = true;
                cache.selected = static_cast<int>(cache.entries.size());
            }
            cache.labels.push_back(FormatLabel(c, ""));
            cache.entries.push_back(std::move(c));
        });
    }
    if (matched) return;
    // A format the record already has is kept even if the plug-in does not list it, and is marked
    // with " *". The frame rate alone does not count as one: 0x0 at 25 fps with no format name
    // takes the first listed entry.
    if (config.width >= 1 || config.height >= 1 || !config.format.empty()) {
        cache.entries.push_back(config);
        cache.labels.push_back(FormatLabel(config, " *"));
        cache.selected = static_cast<int>(cache.entries.size()) - 1;
    } else if (!cache.entries.empty()) {
        cache.selected = 0;
        CopyFormat(cache.entries[0], config);
    }
}

void RefreshControls(CaptureDiscoveryState& state, const CameraPluginEntry* entry, const CameraConfig& config) {
    // Cleared before the early returns, so a device that cannot be queried does not keep the
    // controls of the previous one.
    state.exposure = CameraControlInfo{};
    state.gain = CameraControlInfo{};
    if (!CanListControls(entry) || config.device.empty()) return;
    std::optional<Json> description = QueryListing(
        *entry, config.type, "Camera control enumeration context creation failed", "Camera control enumeration failed",
        [&](void* ctx, char** text) { return entry->table.list_controls(ctx, config.device.c_str(), text); });
    if (!description) return;
    // A control of the wrong shape keeps its defaults.
    auto read = [&](const char* name, CameraControlInfo& out) {
        try {
            out = ParseCameraControl(*description, name);
        } catch (const Json::exception& e) {
            out = CameraControlInfo{};
            spdlog::warn("Camera control listing of {} has a malformed {}: {}", config.type, name, e.what());
        }
    };
    read("exposure", state.exposure);
    read("gain", state.gain);
}

// Leaves out the device, so picking another one from the list does not enumerate again. Type "x"
// with id 3 gives "x|3"; the separator means a key is never empty.
std::string DeviceKey(const CameraConfig& c) {
    return c.type + "|" + std::to_string(c.id);
}

// Adds the device, because the formats are asked for per device.
std::string FormatKey(const CameraConfig& c) {
    return DeviceKey(c) + "|" + c.device;
}

// Leaves out the camera id: the query depends only on the type and the device.
std::string ControlKey(const CameraConfig& c) {
    return c.type + "|" + c.device;
}

// Callback for the combo. The pointer it returns belongs to the cached vector, so the labels must
// not change while the combo is drawn.
const char* LabelAt(void* labels, int index) {
    return (*static_cast<const std::vector<std::string>*>(labels))[static_cast<size_t>(index)].c_str();
}

bool RefreshButton(const char* id) {
    const bool pressed = ImGui::Button(id);
    ImGui::SameLine();
    // Applies to the next widget only and stretches it to the right edge, so the field must be
    // drawn directly after this call.
    ImGui::SetNextItemWidth(-FLT_MIN);
    return pressed;
}

void DrawPlainDeviceField(char* deviceBuffer) {
    ImGui::InputText("##c_device", deviceBuffer, kCameraDeviceBufferSize);
}

double ClampToControl(double v, const CameraControlInfo& c) {
    // With a range of 1 to 100, 0.5 becomes 1 and 250 becomes 100; NaN fails both comparisons and
    // becomes the maximum.
    return v < c.min ? c.min : (v < c.max ? v : c.max);
}

// Auto on when the device can only run it automatically, off when it cannot.
void ForceAuto(bool& autoFlag, const CameraControlInfo& c) {
    if (!c.autoSupported) autoFlag = false;
    if (!c.manualSupported && c.autoSupported) autoFlag = true;
}

void DrawUnsupported(const char* label, int helpLanguage) {
    BeginFieldRow(label, helpLanguage);
    ImGui::TextDisabled("%s", Tr("Unsupported"));
}

void DrawExposureRows(CaptureDiscoveryState& state, CameraConfig& config, int helpLanguage) {
    const CameraControlInfo& c = state.exposure;
    if (!c.present) return;
    if (!c.supported) return DrawUnsupported("Exposure (ms)", helpLanguage);
    // Comes before the widgets, so the checkbox and the disabled state below already see the
    // corrected flag.
    ForceAuto(config.exposureAuto, c);
    if (c.autoSupported) {
        BeginFieldRow("Auto Exposure", helpLanguage);
        ImGui::Checkbox("##cam_exp_auto", &config.exposureAuto);
    }
    BeginFieldRow("Exposure (ms)", helpLanguage);
    // Checked in every frame, not just after an edit, so drawing the row can change the record.
    // With a range of 1 to 100 and a default of 0.5, an exposure of 0 becomes 1, since the default
    // is itself held within the range.
    if (config.exposureMs < c.min || config.exposureMs > c.max)
        config.exposureMs = c.min > c.defaultValue ? c.min : std::min(c.max, c.defaultValue);
    ImGui::BeginDisabled(config.exposureAuto || !c.manualSupported);
    if (ImGui::InputDouble("##cam_exp_ms", &config.exposureMs, c.step, 10.0 * c.step, "%.3f"))
        config.exposureMs = ClampToControl(config.exposureMs, c);
    ImGui::EndDisabled();
}

void DrawGainRows(CaptureDiscoveryState& state, CameraConfig& config, int helpLanguage) {
    const CameraControlInfo& c = state.gain;
    if (!c.present) return;
    if (!c.supported) return DrawUnsupported("Gain", helpLanguage);
    ForceAuto(config.gainAuto, c);
    if (c.autoSupported) {
        BeginFieldRow("Auto Gain", helpLanguage);
        ImGui::Checkbox("##cam_gain_auto", &config.gainAuto);
    }
    DrawGainRow(config, c, helpLanguage);
}

}  // namespace

void DrawDeviceRow(DeviceListCache& cache, CameraConfig& config, char* deviceBuffer, int helpLanguage) {
    BeginFieldRow("Device", helpLanguage);
    // An empty key never equals a built one, so DrawCaptureRows queries the devices again in the
    // next frame.
    if (RefreshButton("R##dev_refresh")) cache.key.clear();
    if (cache.labels.empty()) {
        DrawPlainDeviceField(deviceBuffer);
        // Refers to the last widget drawn, so nothing may come between the field and this test.
        if (ImGui::IsItemDeactivatedAfterEdit()) CommitDeviceBuffer(config, deviceBuffer);
        return;
    }
    int picked = cache.selected;
    // Picking the device that is already selected changes nothing, so its capture format is not
    // reset.
    if (imgui_compat::Combo("##c_device", &picked, LabelAt, &cache.labels, static_cast<int>(cache.labels.size())) &&
        picked != cache.selected) {
        cache.selected = picked;
        config.device = cache.ids[static_cast<size_t>(picked)];
        ResetCaptureFormat(config);
    }
}

void DrawFormatRow(FormatListCache& cache, CameraConfig& config, int helpLanguage) {
    BeginFieldRow("Format", helpLanguage);
    if (RefreshButton("R##fmt_refresh")) cache.key.clear();
    // Guards the index, so a selection outside the labels shows an empty preview.
    const char* preview = cache.selected >= 0 && static_cast<size_t>(cache.selected) < cache.labels.size()
                              ? cache.labels[static_cast<size_t>(cache.selected)].c_str()
                              : "";
    if (!ImGui::BeginCombo("##c_fmt", preview)) return;
    for (size_t i = 0; i < cache.labels.size(); ++i) {
        // Two formats can have the same label; the index keeps their widget ids apart.
        ImGui::PushID(static_cast<int>(i));
        // Clicking the selected item copies its values again.
        if (ImGui::Selectable(cache.labels[i].c_str(), static_cast<int>(i) == cache.selected)) {
            cache.selected = static_cast<int>(i);
            CopyFormat(cache.entries[i], config);
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void DrawCaptureRows(CaptureDiscoveryState& state, const CameraPluginEntry* entry, CameraConfig& config,
                     char* deviceBuffer, int helpLanguage) {
    RedactDeviceBuffer(config, deviceBuffer);
    if (CanListDevices(entry)) {
        if (state.devices.key != DeviceKey(config)) {
            // Stored before the query, so a listing that fails is not repeated in every frame but
            // only after a key change or the refresh button.
            state.devices.key = DeviceKey(config);
            RefreshDevices(state.devices, *entry, config);
        }
        DrawDeviceRow(state.devices, config, deviceBuffer, helpLanguage);
        // Tested after the device row, so a device picked in this frame gets its own formats
        // before the format row is drawn.
        if (state.formats.key != FormatKey(config)) {
            state.formats.key = FormatKey(config);
            RefreshFormats(state.formats, *entry, config);
        }
        if (!state.formats.labels.empty()) DrawFormatRow(state.formats, config, helpLanguage);
        BeginFieldRow("Resolution", helpLanguage);
        char text[64];
        // Built after the format row, so it shows the values just picked.
        std::snprintf(text, sizeof text, "%dx%d @%d fps", config.width, config.height, config.fps);
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::BeginDisabled();
        ImGui::InputText("##cam_res", text, sizeof text, ImGuiInputTextFlags_ReadOnly);
        ImGui::EndDisabled();
    } else {
        BeginFieldRow("Device", helpLanguage);
        ImGui::SetNextItemWidth(-FLT_MIN);
        DrawPlainDeviceField(deviceBuffer);
        if (ImGui::IsItemDeactivatedAfterEdit()) CommitDeviceBuffer(config, deviceBuffer);
        BeginFieldRow("Width", helpLanguage);
        ImGui::InputInt("##cam_w", &config.width, 0, 0);
        BeginFieldRow("Height", helpLanguage);
        ImGui::InputInt("##cam_h", &config.height, 0, 0);
    }
    // Runs for both layouts, since a plug-in can offer controls without being able to list
    // devices.
    if (state.controls.key != ControlKey(config)) {
        state.controls.key = ControlKey(config);
        RefreshControls(state, entry, config);
    }
    DrawExposureRows(state, config, helpLanguage);
    DrawGainRows(state, config, helpLanguage);
}
