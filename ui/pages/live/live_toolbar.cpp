/*
 * Draws one row in a child of fixed height: name, rate, state and type from the left, then three
 * buttons set against the right edge. Pause, Resume and Output act at once, while an Edit click is
 * only returned, so that the caller opens the editor in its own scope. The state badge follows
 * LiveStateOf, which ranks the camera's conditions and reports the first that holds.
 */
#include "ui/pages/live/live_toolbar.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>

#include "ui/imgui_compat.h"
#include "ui/pages/live/icons.h"
#include "ui/pages/live/output_folder.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

const ImVec4 kNameColour(0.576f, 0.773f, 0.988f, 1.0f);

}  // namespace

LiveState LiveStateOf(const CamPlugin& camera, bool stalled) {
    // The first match wins: a camera both reconnecting and paused shows as reconnecting, while one
    // both paused and stalled shows as stopped.
    if (camera.Reconnecting()) return LiveState::kReconnecting;
    if (!camera.Running() || !camera.Detecting()) return LiveState::kStopped;
    // A running stream without frames is being reconnected by its plug-in.
    if (stalled) return LiveState::kReconnecting;
    if (camera.PausedForDaytime()) return LiveState::kDaytime;
    return LiveState::kDetecting;
}

const char* CameraTypeBadge(const CameraConfig& config) {
    // The result may point into `config`, so it is valid only while that record lives and its type
    // is unchanged.
    return config.type.empty() ? "OPENCV" : config.type.c_str();
}

bool DrawLiveToolbar(CamPlugin& camera, bool stalled) {
    const float f = ImGui::GetFontSize();
    bool edit_clicked = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // A width of -FLT_MIN stretches the child to the right edge. A clipped child draws nothing but
    // still needs its EndChild.
    if (!imgui_compat::BeginChild("##cam_toolbar", ImVec2(-FLT_MIN, 3.2f * f), false, flags)) {
        ImGui::EndChild();
        return false;
    }
    // Read before the first item is placed, so it is the full inner height against which
    // everything in the row is centred.
    const float H = ImGui::GetContentRegionAvail().y;
    const bool detecting = camera.Detecting();
    const CameraConfig& config = camera.Config();

    // With the scale set, GetFontSize returns the enlarged size, so the name is centred by its
    // real height. The scale goes back to 1 before the badges, which are laid out with the
    // unscaled `f`.
    ImGui::SetWindowFontScale(1.35f);
    ImGui::Dummy(ImVec2(5, 1));
    ImGui::SameLine();
    ImGui::SetCursorPosY((H - ImGui::GetFontSize()) / 2);
    ImGui::TextColored(kNameColour, "%s", config.name.c_str());
    ImGui::SetWindowFontScale(1.0f);

    // For example, with H 50 and f 16 the badges start at (50 - 16) / 2 = 17.
    const float badge_y = (H - f) / 2;
    ImGui::SameLine(0, 0.6f * f);
    char rate[24];
    std::snprintf(rate, sizeof rate, "%.0f FPS", stalled ? 0.0 : static_cast<double>(camera.MeasuredFps()));
    // SameLine goes back to the previous item's line, so the height is set again before each item.
    ImGui::SetCursorPosY(badge_y);
    DrawBadge(rate, IM_COL32(59, 130, 246, 200), IM_COL32(255, 255, 255, 255));

    ImGui::SameLine(0, 0.4f * f);
    ImGui::SetCursorPosY(badge_y);
    switch (LiveStateOf(camera, stalled)) {
        case LiveState::kDetecting:
            DrawBadge(Tr("Active"), IM_COL32(16, 185, 129, 40), IM_COL32(16, 185, 129, 255));
            break;
        case LiveState::kDaytime:
            DrawBadge(Tr("Daytime"), IM_COL32(245, 158, 11, 40), IM_COL32(245, 158, 11, 255));
            break;
        case LiveState::kReconnecting:
            DrawBadge(Tr("Reconnecting"), IM_COL32(249, 115, 22, 40), IM_COL32(249, 115, 22, 255));
            break;
        case LiveState::kStopped:
            DrawBadge(Tr("Offline"), IM_COL32(100, 116, 139, 40), IM_COL32(148, 163, 184, 255));
            break;
    }

    ImGui::SameLine(0, 0.4f * f);
    ImGui::SetCursorPosY(badge_y);
    DrawBadge(CameraTypeBadge(config), IM_COL32(100, 116, 139, 40), IM_COL32(100, 116, 139, 255));

    const float w = 7 * f;
    const float yb = (H - ImGui::GetFrameHeight()) / 2;
    ImGui::SameLine();
    // Right-aligns three buttons and the two gaps between them. With w 112, spacing 8, the cursor
    // at 300 and 700 available, x is 300 + 700 - 336 - 16 = 648, and the last button ends at 1000,
    // the right edge.
    const float x =
        ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 3 * w - 2 * ImGui::GetStyle().ItemSpacing.x;
    ImGui::SetCursorPosX(x);
    ImGui::SetCursorPosY(yb);
    // The button names the action, not the state. The badge above is already drawn, so it follows
    // a click from the next frame on.
    if (detecting) {
        if (OutlineButton(IconLabel(kIconPause, "Pause").c_str(), ImVec2(w, 0))) camera.SetDetecting(false);
    } else {
        if (PrimaryButton(IconLabel(kIconPlay, "Resume").c_str(), ImVec2(w, 0))) camera.SetDetecting(true);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(yb);
    if (OutlineButton(IconLabel(kIconGear, "Edit").c_str(), ImVec2(w, 0))) edit_clicked = true;
    ImGui::SameLine();
    ImGui::SetCursorPosY(yb);
    if (OutlineButton(IconLabel(kIconFolder, "Output").c_str(), ImVec2(w, 0))) OpenCameraOutputFolder(config);
    ImGui::EndChild();
    return edit_clicked;
}
