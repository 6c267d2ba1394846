/*
 * Draws the settings page as two child windows side by side: a navigation list on the left and the
 * chosen editor on the right. Both share `state.selection`, which the list sets and the right side
 * reads later in the same frame, so a click takes effect at once. A camera's entry is loaded when
 * the selection changes, before it is drawn.
 */
#include "ui/pages/settings/settings_page.h"

#include <imgui.h>

#include <string>

#include "app/app_state.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

void DrawNavigation(SettingsPageState& state, float F) {
    const ImVec2 row(0.0f, 1.6f * F);
    if (ImGui::Selectable(Tr("System"), state.selection == -1, 0, row)) state.selection = -1;
    const auto& cameras = TheAppConfig.cameras;
    if (cameras.empty()) return;
    ImGui::Separator();
    HintText(Tr("Cameras"));
    for (size_t i = 0; i < cameras.size(); ++i) {
        const int index = static_cast<int>(i);
        // The index keeps the ids of two cameras with the same name apart.
        ImGui::PushID(index);
        const std::string label = cameras[i].name.empty() ? Tr("Cam ") + std::to_string(i + 1) : cameras[i].name;
        if (ImGui::Selectable(label.c_str(), state.selection == index, 0, row)) state.selection = index;
        ImGui::PopID();
    }
}

}  // namespace

void DrawSettingsPanel(SettingsPageState& state) {
    const auto camera_count = static_cast<int>(TheAppConfig.cameras.size());
    // A camera removed elsewhere returns the page to System.
    if (state.selection >= camera_count) state.selection = -1;
    const float F = ImGui::GetFontSize();
    const ImVec2 available = ImGui::GetContentRegionAvail();

    if (imgui_compat::BeginChild("##set_nav", ImVec2(9.0f * F, available.y), true, 0)) DrawNavigation(state, F);
    // ImGui wants EndChild even when BeginChild returned false.
    ImGui::EndChild();

    ImGui::SameLine();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Leaves room for two frame-high rows and three gaps: 600 available with frames of 20 and
    // spacing of 4 gives 548.
    const float editor_height = available.y - 2.0f * ImGui::GetFrameHeight() - 3.0f * style.ItemSpacing.y;
    if (imgui_compat::BeginChild("##set_content", ImVec2(0.0f, available.y), false, 0)) {
        // Loading again on each frame would overwrite what the entry has gathered since it was
        // selected.
        if (state.selection != state.loaded_selection) {
            state.loaded_selection = state.selection;
            if (state.selection >= 0 && state.selection < camera_count)
                LoadCameraEntry(state.camera, TheAppConfig.cameras[static_cast<size_t>(state.selection)]);
        }
        if (state.selection == -1)
            DrawSystemSettings(state.system, F);
        else if (state.selection < camera_count)
            DrawCameraEntry(state.camera, static_cast<size_t>(state.selection), F, editor_height);
    }
    ImGui::EndChild();
}
