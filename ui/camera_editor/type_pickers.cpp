/*
 * Draws the three plug-in type combos and writes a pick back into the camera configuration. Each
 * combo rebuilds its list of names from the registry on every call, finds the stored type in it,
 * and acts only when the picked index differs from the selected one. A new type is stored first,
 * and then MergeDefaults applies that plug-in's option defaults to the matching options text. The
 * detector and exporter combos share one template in which item 0 is the empty type; the camera
 * combo has no such item and also resets the device.
 */
#include "ui/camera_editor/type_pickers.h"

#include <imgui.h>

#include "plugins/host/plugin_options.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

// The index is not checked, so it must be below the list's size. The returned pointer belongs to
// the string in the list and is good only while that list is unchanged.
const char* ItemText(void* items, int index) {
    return (*static_cast<const std::vector<std::string>*>(items))[static_cast<size_t>(index)].c_str();
}

// A null registry or a type without an entry leaves the options text as it was.
template <class Api>
void MergeDefaults(const PluginRegistry<Api>* registry, const std::string& type, std::string* options) {
    if (!registry) return;
    if (const PluginEntry<Api>* entry = FindPluginEntry(*registry, type)) ApplyOptionDefaults(entry->info, options);
}

// Item 0 stands for the built-in or automatic choice.
template <class Api>
void DrawOptionalTypeCombo(const char* id, const PluginRegistry<Api>* registry, std::string& type, std::string* options,
                           const char* (*itemText)(void*, int)) {
    // Item 0 is kept as an empty string because that is also the stored type for it. With A and B
    // registered the list is "", A, B, and a stored B selects index 2.
    std::vector<std::string> items{std::string()};
    int selected = 0;
    if (registry) {
        for (const auto& [name, entry] : *registry) {
            if (name == type) selected = static_cast<int>(items.size());
            items.push_back(name);
        }
    }
    int picked = selected;
    if (!imgui_compat::Combo(id, &picked, itemText, &items, static_cast<int>(items.size())) || picked == selected)
        return;
    type = items[static_cast<size_t>(picked)];
    // Item 0 names no plug-in, so the options text stays as it is.
    if (picked != 0) MergeDefaults(registry, type, options);
}

}  // namespace

void DrawCameraTypeCombo(CameraConfig& config, const CameraRegistry* registry,
                         const std::function<void(CameraConfig&)>& resetDevice) {
    // Besides hiding the combo, this guarantees that items[0] exists for a new record below.
    if (!registry || registry->empty()) return;
    std::vector<std::string> items;
    int selected = -1;
    for (const auto& [name, entry] : *registry) {
        if (name == config.type) selected = static_cast<int>(items.size());
        items.push_back(name);
    }
    if (config.type.empty()) {
        // A new record takes the first loaded camera type.
        resetDevice(config);
        // Written after the reset, which receives the whole record and could otherwise overwrite
        // the type or its options.
        config.type = items[0];
        MergeDefaults(registry, config.type, &config.camera_plugin_options);
        selected = 0;
    } else if (selected < 0) {
        // A camera whose plug-in did not load keeps its type and device.
        items.push_back(config.type + " (not loaded)");
        // The extra entry sits right after the registered names, at index registry->size(). The
        // bound check on the pick rejects that index, so the "(not loaded)" text can't be stored
        // as a type.
        selected = static_cast<int>(items.size()) - 1;
    }
    int picked = selected;
    if (!imgui_compat::Combo("##c_type", &picked, ItemText, &items, static_cast<int>(items.size())) ||
        picked == selected || static_cast<size_t>(picked) >= registry->size())
        return;
    resetDevice(config);
    config.type = items[static_cast<size_t>(picked)];
    MergeDefaults(registry, config.type, &config.camera_plugin_options);
}

void DrawDetectorTypeCombo(CameraConfig& config, const DetectorRegistry* registry) {
    DrawOptionalTypeCombo("##c_det_type", registry, config.detector_type, &config.detector_options,
                          DetectorTypeItemText);
}

void DrawExporterTypeCombo(CameraConfig& config, const VideoExporterRegistry* registry) {
    DrawOptionalTypeCombo("##c_exporter_type", registry, config.video_exporter_type, &config.video_exporter_options,
                          ExporterTypeItemText);
}

// The translation happens when the item is drawn, so the list and the stored type stay free of
// translated text.
const char* DetectorTypeItemText(void* items, int index) {
    return index == 0 ? Tr("(Builtin)") : ItemText(items, index);
}

const char* ExporterTypeItemText(void* items, int index) {
    return index == 0 ? Tr("(Auto)") : ItemText(items, index);
}

// The result points into the registry and must not outlive the entry.
const VideoExporterPluginEntry* ResolveVideoExporterEntry(const VideoExporterRegistry* registry,
                                                          const std::string& type) {
    if (!registry) return nullptr;
    if (!type.empty()) return FindPluginEntry(*registry, type);
    if (const auto* e = FindPluginEntry(*registry, "OPENCV")) return e;
    if (const auto* e = FindPluginEntry(*registry, "LIBAV")) return e;
    return registry->empty() ? nullptr : &registry->begin()->second;
}
