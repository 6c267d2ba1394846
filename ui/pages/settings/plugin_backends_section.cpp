/*
 * Lays out table rows for three plug-in categories, each with a type choice and, where the chosen
 * plug-in has options, an editor for them. The rows work on a local copy, and its six fields are
 * written back in one edit if a row reports a change. In each category the type row must run
 * before the options row, because a new pick brings its defaults and decides which options are
 * listed. The caller must have begun a table with at least two columns.
 */
#include "ui/pages/settings/plugin_backends_section.h"

#include <imgui.h>

#include "app/published_app_config.h"
#include "app/services.h"
#include "plugins/host/plugin_options.h"
#include "ui/camera_editor/plugin_option_editor.h"
#include "ui/pages/settings/plugin_type_combo.h"
#include "ui/pages/settings/settings_section.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

// The section's fields, edited as the rows are drawn.
struct PluginChoices {
    // DrawPluginBackendRows fills these by position, so their order matters.
    std::string classifier_type;
    std::string classifier_options;
    std::string video_reader_type;
    std::string video_reader_options;
    std::string skyfit_solver_type;
    std::string skyfit_solver_options;
};

// Kept in Chinese in both interface languages.
constexpr const char* kSecurityNote = "第三方插件与 Vantor 进程具有相同权限，只安装和加载可信来源的 DLL/SO。";

// The type row of one category; a newly picked plug-in's option defaults join
// the options text, keeping every value already there.
template <class Api>
bool TypeRow(const char* label, const char* id, const PluginRegistry<Api>& registry, std::string* type,
             std::string* options, float min_height) {
    SettingsRow(label, min_height);
    // Without a new pick the options text stays untouched, so defaults are not merged again on
    // each frame.
    if (!PluginTypeCombo(id, registry, type)) return false;
    // A type not found in the registry adds no defaults, but the pick still counts as a change.
    if (const PluginEntry<Api>* entry = FindPluginEntry(registry, *type)) ApplyOptionDefaults(entry->info, options);
    return true;
}

bool OptionsRow(const char* label, const char* editor_id, const PluginInfo* info, std::string* options,
                float min_height) {
    // An unknown plug-in, or one without options, gets no row at all rather than an empty one.
    if (!info || info->options.empty()) return false;
    SettingsRow(label, min_height);
    return EditPluginOptions(editor_id, info->options, options);
}

template <class Api>
const PluginInfo* InfoOf(const PluginEntry<Api>* entry) {
    // Passes a missing entry on as null, which OptionsRow takes as nothing to draw.
    return entry ? &entry->info : nullptr;
}

}  // namespace

bool DrawPluginBackendRows(const AppConfig& current, char* plugin_dir, size_t plugin_dir_size) {
    static const ClassifierRegistry kNoClassifiers;
    static const VideoReaderRegistry kNoReaders;
    static const SkyFitSolverRegistry kNoSolvers;
    const ClassifierRegistry& classifiers = Plugins ? Plugins->classifier : kNoClassifiers;
    const VideoReaderRegistry& readers = Plugins ? Plugins->video_reader : kNoReaders;
    const SkyFitSolverRegistry& solvers = Plugins ? Plugins->skyfit_solver : kNoSolvers;
    // Initialised by position: the order must match the fields of PluginChoices. All six are
    // strings, so two swapped values would still compile and end up in the wrong setting.
    PluginChoices config{current.classifier_type,      current.classifier_options, current.video_reader_type,
                         current.video_reader_options, current.skyfit_solver_type, current.skyfit_solver_options};
    const float row = 1.7f * ImGui::GetFontSize();
    bool changed = false;

    // The row height is a minimum of 1.7 font sizes, for example 34 at a font size of 20.
    SettingsRow("Plugin Directory", row);
    // Plug-ins load once at start-up and the folder is not stored, so a typed
    // folder would do nothing: shown for reading and copying only.
    ImGui::InputText("##s_plugin_dir", plugin_dir, plugin_dir_size, ImGuiInputTextFlags_ReadOnly);

    // Built by hand without a minimum height, so the wrapped note sets the height of its row.
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Security"));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextWrapped("%s", kSecurityNote);

    // With |= the row is drawn even when `changed` is already true; || would make later rows
    // disappear for a frame.
    changed |= TypeRow("Classifier", "##s_classifier_type", classifiers, &config.classifier_type,
                       &config.classifier_options, row);
    // With no classifier chosen the row stays and shows a hint in place of the editor.
    if (config.classifier_type.empty()) {
        SettingsRow("Classifier Options", row);
        HintText(Tr("Select a classifier backend to edit its options."));
    } else {
        // Looked up from the local copy after the type row, so a classifier picked in this frame
        // already shows its own options.
        changed |=
            OptionsRow("Classifier Options", "classifier-options",
                       InfoOf(FindPluginEntry(classifiers, config.classifier_type)), &config.classifier_options, row);
    }

    changed |= TypeRow("Video Reader", "##s_video_reader_type", readers, &config.video_reader_type,
                       &config.video_reader_options, row);
    // No test for an empty type here: the resolver decides which entry stands for the type, and a
    // null result leaves the row out.
    changed |= OptionsRow("Video Reader Options", "video-reader-options",
                          InfoOf(ResolveVideoReaderEntry(config.video_reader_type)), &config.video_reader_options, row);

    changed |= TypeRow("SkyFit Solver", "##s_skyfit_solver_type", solvers, &config.skyfit_solver_type,
                       &config.skyfit_solver_options, row);
    // Same pattern as the video reader: the options shown belong to the entry the resolver
    // returns, while the stored type stays as picked.
    changed |=
        OptionsRow("SkyFit Options", "skyfit-options", InfoOf(ResolveSkyFitSolverEntry(config.skyfit_solver_type)),
                   &config.skyfit_solver_options, row);
    if (changed) {
        // Type and options of a category are stored in the same edit, so the new type is not
        // published with the options text from before its defaults joined. Fields not named here
        // keep their values.
        EditAppConfig([&](AppConfig& edited) {
            edited.classifier_type = config.classifier_type;
            edited.classifier_options = config.classifier_options;
            edited.video_reader_type = config.video_reader_type;
            edited.video_reader_options = config.video_reader_options;
            edited.skyfit_solver_type = config.skyfit_solver_type;
            edited.skyfit_solver_options = config.skyfit_solver_options;
        });
    }
    return changed;
}
