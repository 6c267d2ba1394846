/*
 * Shows the storage settings from local copies and writes all three back in one edit when one of
 * them changed in this frame. The debug log box is separate: it sets the log level and the
 * caller's flag at once and does not count as a settings change.
 */
#include "ui/pages/settings/data_storage_section.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "app/published_app_config.h"
#include "ui/file_dialog.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

// The position in this list is the combo's item number, so LayoutItem depends on the order.
constexpr const char* kLayouts[] = {"flat", "yyyymmdd", "yyyymmdd_tree"};

// Any other layout ("custom" included) shows as the dated folders.
int LayoutItem(const std::string& layout) {
    if (layout == kLayouts[0]) return 0;
    if (layout == kLayouts[2]) return 2;
    return 1;
}

}  // namespace

bool DrawDataStorageBody(const AppConfig& current, float font_size, bool* debug_log) {
    std::string data = current.data;
    std::string layout = current.storage_layout;
    bool watermark = current.overlayWatermark;
    bool changed = false;

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("OutputRoot"));
    ImGui::SameLine();
    // ImGui hides the text from "##" on but includes it in the button's ID, which keeps it apart
    // from another button with the same label.
    const std::string browse = std::string(Tr("Browse")) + "##dp";
    if (ImGui::Button(browse.c_str())) {
        // The data folder changes only through the picker.
        if (std::optional<std::string> folder = PickFolderDialog(Tr("OutputRoot"))) {
            // Reached only when a folder was picked; a picker that returns none leaves the setting
            // alone. The hint below shows the new folder in the same frame.
            data = *folder;
            changed = true;
        }
    }
    ImGui::SameLine();
    HintText(data.c_str());

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Layout"));
    ImGui::SameLine();
    // An empty layout is a change in itself: the dated layout is stored on the first draw, without
    // a click, and the function returns true.
    if (layout.empty()) {
        layout = kLayouts[1];
        changed = true;
    }
    const int shown = LayoutItem(layout);
    int picked = shown;
    ImGui::SetNextItemWidth(12.0f * font_size);
    // Comparing with the item shown protects an unlisted layout. "custom" shows as item 1;
    // choosing item 1 again keeps "custom", while choosing item 2 stores "yyyymmdd_tree".
    if (ImGui::Combo("##set_storage_layout", &picked, kLayouts, 3) && picked != shown) {
        layout = kLayouts[picked];
        changed = true;
    }

    ImGui::Separator();
    // The |= form draws the box in every case; a short-circuiting || would skip it once `changed`
    // is set.
    changed |= ImGui::Checkbox(Tr("Watermark Overlay"), &watermark);
    ImGui::SameLine();
    HintText(Tr("(station/camera/time on saved images & videos)"));

    ImGui::Separator();
    // The level applies to all registered spdlog loggers, not just to this page.
    if (ImGui::Checkbox(Tr("Debug Log"), debug_log))
        spdlog::set_level(*debug_log ? spdlog::level::trace : spdlog::level::info);
    if (changed) {
        // Only these three fields are assigned; the edit leaves the other settings as they are.
        EditAppConfig([&](AppConfig& edited) {
            edited.data = data;
            edited.storage_layout = layout;
            edited.overlayWatermark = watermark;
        });
    }
    return changed;
}
