/*
 * Draws the boxes, tables and input rows that a settings pane is built from. A section's height is
 * measured at its end and handed back by the caller on the next frame. Begin and end calls come in
 * pairs, because the first pushes a colour and opens a child window that the second closes.
 */
#include "ui/pages/settings/settings_section.h"

#include <cfloat>
#include <cmath>

#include "ui/translation.h"

namespace {

const ImVec4 kSectionBackground(0.082f, 0.125f, 0.208f, 1.0f);
const ImVec4 kSectionTitle(0.576f, 0.773f, 0.988f, 1.0f);

}  // namespace

bool BeginSettingsSection(const char* id, const char* title_key, float height) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kSectionBackground);
    // 1.86 has no auto-height children: before the first measurement a small
    // box stands in for one frame.
    const float box_height = height > 0.0f ? height : ImGui::GetFrameHeightWithSpacing() * 2.0f;
    const bool visible = ImGui::BeginChild(id, ImVec2(-FLT_MIN, box_height), true, 0);
    if (visible) {
        ImGui::TextColored(kSectionTitle, "%s", Tr(title_key));
        ImGui::Separator();
    }
    return visible;
}

void EndSettingsSection(bool visible, float* height) {
    // A clipped section has drawn no body to measure, so it keeps its last height.
    if (visible) {
        // The cursor stands one item spacing below the last item; that gap is replaced by the
        // bottom padding. Cursor 104, spacing 4 and padding 8 give 108.
        const ImGuiStyle& style = ImGui::GetStyle();
        *height = ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y;
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::Spacing();
}

bool BeginSettingsTable(const char* id, float font_size) {
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) return false;
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 10.0f * font_size);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

void EndSettingsTable() {
    ImGui::EndTable();
}

void SettingsRow(const char* label_key, float min_height) {
    ImGui::TableNextRow(0, min_height);
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr(label_key));
    ImGui::TableSetColumnIndex(1);
    // Holds for the next item only; a second widget in the cell needs its own width.
    ImGui::SetNextItemWidth(-FLT_MIN);
}

bool FiniteFloatInput(const char* id, float* value, float step, float step_fast, const char* format) {
    // Editing a copy leaves the caller's value untouched when the input is refused.
    float typed = *value;
    if (!ImGui::InputFloat(id, &typed, step, step_fast, format)) return false;
    if (!std::isfinite(typed)) return false;
    *value = typed;
    return true;
}
