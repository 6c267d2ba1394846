/*
 * Fits windows and control rows to the current font, style and viewport. Band heights live in the
 * current window's ImGui storage, so a height stored in one frame shapes the band in the next.
 */
#include "ui/window_fit.h"

#include <algorithm>

void FitNextWindowToViewport(ImVec2 wanted) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float margin = ImGui::GetFontSize();
    // The floor of 1 keeps the size limit positive when the work area is under two margins, as
    // when minimised.
    const ImVec2 room(std::max(viewport->WorkSize.x - 2.0f * margin, 1.0f),
                      std::max(viewport->WorkSize.y - 2.0f * margin, 1.0f));
    ImGui::SetNextWindowPos(viewport->GetWorkCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::min(wanted.x, room.x), std::min(wanted.y, room.y)), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), room);
}

float ButtonWidth(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
}

float CheckboxWidth(const char* label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label, nullptr, true).x;
}

void SameLineIfFits(float width) {
    ImGui::SameLine();
    // Measured after SameLine, so spacing is already deducted; NewLine then drops to the next row
    // without a blank one.
    if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

namespace {

// The key also hashes the ID stack, so reader and writer must run at the same window and ID level.
ImGuiID BandKey(const char* id) {
    ImGui::PushID(id);
    const ImGuiID key = ImGui::GetID("band_height");
    ImGui::PopID();
    return key;
}

}  // namespace

float ToolbarBandHeight(const char* id, float min_height) {
    return std::max(min_height, ImGui::GetStateStorage()->GetFloat(BandKey(id), 0.0f));
}

void RememberToolbarBand(const char* id, float used_height) {
    ImGui::GetStateStorage()->SetFloat(BandKey(id), used_height);
}
