/*
 * Shows a list of plug-in names as a drop-down with an extra first item for the empty type, and
 * turns a stored type into the registry entry it stands for. Item numbers run one ahead of the
 * name list, so the label callback and the write-back both subtract one. The two resolvers read
 * the global Plugins and return null while it is not set.
 */
#include "ui/pages/settings/plugin_type_combo.h"

#include <imgui.h>

#include "app/services.h"
#include "plugins/host/video_reader_client.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

// Items: 0 is the automatic choice, i the name at i - 1.
const char* PluginTypeItemLabel(void* data, int index) {
    const auto* names = static_cast<const std::vector<std::string>*>(data);
    if (index == 0) return Tr("(Auto)");
    return (*names)[static_cast<size_t>(index - 1)].c_str();
}

}  // namespace

bool PluginTypeCombo(const char* id, const std::vector<std::string>& names, std::string* type) {
    int current = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *type) {
            current = static_cast<int>(i) + 1;
            break;
        }
    }
    int picked = current;
    // The callback takes untyped data, hence the cast; it only reads the names.
    imgui_compat::Combo(id, &picked, PluginTypeItemLabel, const_cast<std::vector<std::string>*>(&names),
                        static_cast<int>(names.size()) + 1);
    // Comparing positions, not texts, lets an unregistered type survive: with names A and B and
    // type X, `current` is 0, and choosing "(Auto)" again changes nothing.
    if (picked == current) return false;
    *type = picked == 0 ? std::string() : names[static_cast<size_t>(picked - 1)];
    return true;
}

const VideoReaderPluginEntry* ResolveVideoReaderEntry(const std::string& type) {
    if (!Plugins) return nullptr;
    // The reader the previews open first.
    const std::vector<const VideoReaderPluginEntry*> readers = SelectVideoReaderPlugin(Plugins->video_reader, type);
    return readers.empty() ? nullptr : readers.front();
}

const SkyFitSolverPluginEntry* ResolveSkyFitSolverEntry(const std::string& type) {
    if (!Plugins) return nullptr;
    // A named solver is looked up as it stands, without falling back to "DEFAULT".
    if (!type.empty()) return FindPluginEntry(Plugins->skyfit_solver, type);
    if (const SkyFitSolverPluginEntry* entry = FindPluginEntry(Plugins->skyfit_solver, "DEFAULT")) return entry;
    return Plugins->skyfit_solver.empty() ? nullptr : &Plugins->skyfit_solver.begin()->second;
}
