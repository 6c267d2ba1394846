#include "ui/pages/settings/data_storage_section.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>

#include "app/app_state.h"
#include "ui/file_dialog.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

constexpr const char* kLayouts[] = {"flat", "yyyymmdd", "yyyymmdd_tree"};

// Any other layout ("custom" included) shows as the dated folders.
int LayoutItem(const std::string& layout) {
    if (layout == kLayouts[0]) return 0;
    if (layout == kLayouts[2]) return 2;
    return 1;
}

}  // namespace

bool DrawDataStorageBody(float font_size, bool* debug_log) {
    AppConfig& config = TheAppConfig;
    bool changed = false;

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("OutputRoot"));
    ImGui::SameLine();
    const std::string browse = std::string(Tr("Browse")) + "##dp";
    if (ImGui::Button(browse.c_str())) {
        // The data folder changes only through the picker.
        if (std::optional<std::string> folder = PickFolderDialog(Tr("OutputRoot"))) {
            config.data = *folder;
            changed = true;
        }
    }
    ImGui::SameLine();
    HintText(config.data.c_str());

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Layout"));
    ImGui::SameLine();
    if (config.storage_layout.empty()) {
        config.storage_layout = kLayouts[1];
        changed = true;
    }
    const int shown = LayoutItem(config.storage_layout);
    int picked = shown;
    ImGui::SetNextItemWidth(12.0f * font_size);
    if (ImGui::Combo("##set_storage_layout", &picked, kLayouts, 3) && picked != shown) {
        config.storage_layout = kLayouts[picked];
        changed = true;
    }

    ImGui::Separator();
    changed |= ImGui::Checkbox(Tr("Watermark Overlay"), &config.overlayWatermark);
    ImGui::SameLine();
    HintText(Tr("(station/camera/time on saved images & videos)"));

    ImGui::Separator();
    if (ImGui::Checkbox(Tr("Debug Log"), debug_log))
        spdlog::set_level(*debug_log ? spdlog::level::trace : spdlog::level::info);
    return changed;
}
