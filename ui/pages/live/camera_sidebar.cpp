/*
 * Draws the camera list as a fixed header above a scrolling child with one row for each non-null
 * runtime camera. Today's counts are refreshed before the rows, which look themselves up by camera
 * id. Selection and pausing take effect at once, while add, edit and delete only raise the
 * caller's flags.
 */
#include "ui/pages/live/camera_sidebar.h"

#include <imgui.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "app/camera_manager.h"
#include "ui/imgui_compat.h"
#include "ui/pages/live/icons.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

void DrawHeader(bool* add_request) {
    const float f = ImGui::GetFontSize();
    const float band = 3.2f * f;
    ImGui::Dummy(ImVec2(5, 1));
    ImGui::SameLine();
    // Text and button are centred separately because their heights differ. With a font size of 20
    // and a vertical padding of 3, the band is 64, the text starts at 22 and the 26 high button at
    // 19. SameLine goes back to the text's line, so the button's position is set after it.
    ImGui::SetCursorPosY((band - f) / 2);
    HintText(Tr("CAMERAS"));
    ImGui::SameLine(imgui_compat::ContentRegionMaxX() - 5 * f);
    ImGui::SetCursorPosY((band - (ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y)) / 2);
    if (OutlineButton(IconLabel(kIconAdd, "Add").c_str())) *add_request = true;
    ImGui::SetCursorPosY(band);
    const ImVec2 pos = ImGui::GetWindowPos();
    const float y = ImGui::GetCursorScreenPos().y - 2;
    ImVec4 separator = ImGui::GetStyleColorVec4(ImGuiCol_Separator);
    // Full opacity, whatever alpha the theme gives its separators.
    separator.w = 1.0f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + ImGui::GetWindowWidth(), y),
                                        ImGui::ColorConvertFloat4ToU32(separator), 2.0f);
}

void DrawRow(const std::shared_ptr<CamPlugin>& camera, const TodayCounts& today, bool* edit_request,
             bool* delete_request) {
    // Compares the objects, not the ids, so two cameras that both have id -1 are not both shown as
    // selected.
    const bool selected = SelectedCamera == camera;
    const bool online = camera->Detecting();
    const auto found = today.counts.find(camera->Config().id);
    // A camera missing from the counts shows 0.
    const int count = found == today.counts.end() ? 0 : found->second;
    char id[32];
    std::snprintf(id, sizeof id, "##sr%d", camera->Config().id);
    // Cameras without a row all have id -1: the object keeps their widgets apart.
    ImGui::PushID(camera.get());
    if (SidebarRow(id, camera->Config().name.c_str(), selected, online, count)) SelectedCamera = camera;
    ImGui::PushID(camera->Config().id);
    // The menu belongs to the item drawn last, so this has to follow SidebarRow with no other
    // widget in between.
    if (ImGui::BeginPopupContextItem("##cam_ctx", ImGuiPopupFlags_MouseButtonRight)) {
        const std::string toggle = online ? IconLabel(kIconPause, "Pause") : IconLabel(kIconPlay, "Resume");
        if (ImGui::MenuItem(toggle.c_str())) camera->SetDetecting(!online);
        if (ImGui::MenuItem(IconLabel(kIconGear, "Edit").c_str())) {
            SelectedCamera = camera;
            *edit_request = true;
        }
        ImGui::Separator();
        if (ImGui::MenuItem(IconLabel(kIconBin, "Delete").c_str())) {
            // The request carries no camera: selecting this one is what tells the delete window
            // which camera is meant.
            SelectedCamera = camera;
            *delete_request = true;
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace

void DrawCameraSidebar(TodayCounts& today, bool* add_request, bool* edit_request, bool* delete_request) {
    DrawHeader(add_request);
    RefreshTodayCounts(today, RuntimeCameras, ImGui::GetTime(), std::time(nullptr));

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (imgui_compat::BeginChild("##cam_list", ImVec2(avail.x - 2, avail.y), false, ImGuiWindowFlags_NoScrollbar)) {
        // Rows only raise flags for a delete, so RuntimeCameras does not lose an entry while this
        // loop walks it.
        for (const auto& camera : RuntimeCameras) {
            if (camera) DrawRow(camera, today, edit_request, delete_request);
        }
    }
    // ImGui needs EndChild even when BeginChild returned false.
    ImGui::EndChild();
    ImGui::PopStyleVar();
}
