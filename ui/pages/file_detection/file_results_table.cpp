/*
 * Draws the results table and its context menu from the frame's copy of the rows and the flattened
 * entries. Each line takes its colour and class from the verdict cache, and clicks and menu
 * choices are passed on to the functions that change the page. Lines whose meteor is still with
 * the saver are greyed out, show dashes and take neither a click nor a menu.
 */
#include "ui/pages/file_detection/file_results_table.h"

#include <imgui.h>

#include <cfloat>
#include <string>

#include "ui/translation.h"

namespace {

ImU32 Rgba(int r, int g, int b, int a) {
    return IM_COL32(r, g, b, a);
}

// Gives -1 both for an unstored meteor and for one without a cached verdict, so either shows
// dashes and no tint.
int LabelOf(const MeteorListState& list, const Simd::Motion::Detector::Meteor& m) {
    if (m.id < 0) return -1;
    const auto it = list.extras.find(m.id);
    return it == list.extras.end() ? -1 : it->second.yolo_label;
}

void Dashes() {
    ImGui::TextDisabled("--");
}

}  // namespace

// The row is checked against the live list, and an index outside it, such as -1, leaves only the
// list-wide items. Clearing the results stays enabled during a run because it keeps the rows in
// place.
void DrawFileResultMenu(FileDetectionPageState& page, int row, bool run_active) {
    if (row >= 0 && static_cast<size_t>(row) < page.rows.size()) {
        if (ImGui::MenuItem(Tr("Remove File from List"), nullptr, false, !run_active)) RemoveFileFromList(page, row);
        ImGui::Separator();
    }
    if (ImGui::MenuItem(Tr("Clear All Results"))) ClearAllFileResults(page);
    if (ImGui::MenuItem(Tr("Clear File List"), nullptr, false, !run_active)) ClearFileList(page);
}

void DrawFileResultsTable(FileDetectionPageState& page, const FileResultRows& rows,
                          const std::vector<FileResultEntry>& entries, bool run_active) {
    MeteorListState& list = *page.list;
    const float u = ImGui::GetFontSize();
    if (!ImGui::BeginTable(
            "##fd_res", 4,
            ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_ScrollY,
            ImVec2(-FLT_MIN, ImGui::GetContentRegionAvail().y)))
        return;
    ImGui::TableSetupColumn(Tr("File"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(Tr("Speed"), ImGuiTableColumnFlags_WidthFixed, 3.8f * u);
    ImGui::TableSetupColumn(Tr("Length"), ImGuiTableColumnFlags_WidthFixed, 3.8f * u);
    ImGui::TableSetupColumn(Tr("Class"), ImGuiTableColumnFlags_WidthFixed, 4.8f * u);
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableHeadersRow();

    const int target = list.scroll_to_row;
    const ImGuiIO& io = ImGui::GetIO();
    // Scrolling by wheel or middle drag wins over the request, which is cleared only once applied
    // and so waits for a later frame.
    const bool scroll = target >= 0 && static_cast<size_t>(target) < entries.size() && io.MouseWheel == 0.0f &&
                        !ImGui::IsMouseDragging(ImGuiMouseButton_Middle);

    for (const FileResultEntry& e : entries) {
        const int n = e.number;
        // `rows` must be the copy that `entries` was built from, not page.rows: the menu below can
        // shrink page.rows while this loop still indexes by e.row.
        const FileResultRow& row = rows[static_cast<size_t>(e.row)];
        const bool pending = e.meteor && IsMeteorPending(*e.meteor);
        const int label = e.meteor && !pending ? LabelOf(list, *e.meteor) : -1;
        ImGui::TableNextRow();
        if (!e.meteor)
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, Rgba(50, 50, 55, 90));
        else if (label == 1)
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, Rgba(40, 200, 80, 55));
        else if (label == 0)
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, Rgba(220, 60, 60, 55));
        ImGui::TableSetColumnIndex(0);
        // Meteors of one file share its name as label, so the line number is what keeps their
        // ImGui ids apart.
        ImGui::PushID(n);
        bool selected = n == list.current_row;
        // A file line also counts as selected when its file is on show and no meteor is current.
        if (!e.meteor)
            selected = selected || (e.row == page.selected_row && !list.current);
        else
            selected = selected || (list.current && list.current == e.meteor);
        ImGui::BeginDisabled(pending);
        const bool clicked = ImGui::Selectable(row.file_name.c_str(), selected, ImGuiSelectableFlags_SpanAllColumns);
        ImGui::EndDisabled();
        // The popup attaches to the last item, so it has to follow the Selectable directly.
        if (!pending && ImGui::BeginPopupContextItem("##rctx")) {
            if (e.meteor) {
                if (ImGui::MenuItem(Tr("Delete Detection"))) DelMeteor(page, e.row, e.meteor);
                ImGui::Separator();
            }
            DrawFileResultMenu(page, e.row, run_active);
            ImGui::EndPopup();
        }
        if (clicked && !pending) ActivateFileResultEntry(page, rows, e);
        if (scroll && n == target) ImGui::SetScrollHereY(0.5f);
        ImGui::PopID();

        ImGui::TableSetColumnIndex(1);
        if (e.meteor && !pending)
            ImGui::Text("%.1f", e.meteor->speed);
        else
            Dashes();
        ImGui::TableSetColumnIndex(2);
        if (e.meteor && !pending)
            ImGui::Text("%.0f", e.meteor->length);
        else
            Dashes();
        ImGui::TableSetColumnIndex(3);
        if (label == 1)
            ImGui::TextColored(ImVec4(0.063f, 0.725f, 0.506f, 1.0f), "%s", Tr("Meteor"));
        else if (label == 0)
            ImGui::TextColored(ImVec4(0.937f, 0.267f, 0.267f, 1.0f), "%s", Tr("Other"));
        else
            Dashes();
    }
    if (scroll) list.scroll_to_row = -1;
    ImGui::EndTable();
}
