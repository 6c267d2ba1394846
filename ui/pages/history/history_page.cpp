/*
 * Shows one local day of stored meteors, with a toolbar above the shared meteor list. Picking a
 * date drops the old rows and selection, turns the date into two local midnights and reads the
 * store between them; other frames redraw the rows already held. The YOLO and radiant buttons only
 * set requests in the list state, which goes to DrawMeteorList at the end of the frame. The
 * toolbar's measured height is remembered, so rows that wrapped get their room in the next frame.
 */
#include "ui/pages/history/history_page.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "app/database_call.h"
#include "store/database.h"
#include "ui/date_picker.h"
#include "ui/meteor_list/deleted_meteors.h"
#include "ui/meteor_list/meteor_list_view.h"
#include "ui/translation.h"
#include "ui/ui_state.h"
#include "ui/window_fit.h"

namespace {

constexpr int32_t kHistoryLimit = 10000;

// mktime normalises the day: 31 January with day_offset 1 is 32 January, which becomes 1 February.
// tm_isdst -1 lets it work out daylight saving itself. The next midnight is asked for, not
// computed as start + 86400, because a day can last 23 or 25 hours.
int64_t LocalMidnight(const std::tm& date, int day_offset) {
    std::tm t{};
    t.tm_year = date.tm_year;
    t.tm_mon = date.tm_mon;
    t.tm_mday = date.tm_mday + day_offset;
    t.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&t));
}

bool Fits32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> LocalDayBounds(const std::tm& date) {
    const int64_t start = LocalMidnight(date, 0);
    const int64_t end = LocalMidnight(date, 1);
    // mktime reports failure as -1. The range check must hold before QueryHistoryDay casts both
    // bounds to 32 bits.
    if (start == -1 || end == -1 || !Fits32(start) || !Fits32(end) || end <= start) return std::nullopt;
    return std::make_pair(start, end);
}

MeteorList QueryHistoryDay(const std::tm& date) {
    const auto bounds = LocalDayBounds(date);
    if (!bounds) return {};
    MeteorList found;
    const DatabaseCallResult read = CallDatabase("GetMeteors", [&](DataBase& db) {
        found = db.GetMeteorsInRange(static_cast<int32_t>(bounds->first), static_cast<int32_t>(bounds->second), 0,
                                     kHistoryLimit);
    });
    // To the caller a failed read looks the same as a day without events.
    if (read.status != DatabaseCallStatus::kDone) return {};
    // The store's range includes its end; the next midnight belongs to the next day.
    const double end = static_cast<double>(bounds->second);
    std::erase_if(found, [&](const auto& m) { return !m || m->eventTime >= end; });
    return found;
}

void DrawHistoryPage(HistoryPageState& state) {
    if (!state.list) state.list = std::make_unique<MeteorListState>();
    MeteorListState& list = *state.list;
    if (state.date.tm_year == 0) {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &state.date);
    }

    const float f = ImGui::GetFontSize();
    bool delete_selected = false;
    // The band is 3.2 font sizes high and grows when its controls wrap into
    // more rows (a narrow window or a large font scale).
    const float band = 3.2f * f;
    const float y0 = (band - ImGui::GetFrameHeight()) / 2.0f;
    float used = band;
    if (ImGui::BeginChild("##history_toolbar", ImVec2(-FLT_MIN, ToolbarBandHeight("##history_toolbar", band)), 0,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        ImGui::SetCursorPosY(y0);
        ImGui::PushItemWidth(15.0f * f);
        if (DatePicker("##Date", state.date)) {
            state.meteors.clear();
            // The current meteor, its row and the selected ids refer to the old day's rows, so
            // they go with them.
            list.current.reset();
            list.selected_ids.clear();
            list.current_row = -1;
            state.meteors = QueryHistoryDay(state.date);
            list.deletions_seen = DeletedMeteorCount();  // the day as the store has it now
        }
        ImGui::PopItemWidth();
        SameLineIfFits(ButtonWidth(Tr("Select All")));
        delete_selected = DrawSelectionTools(list, state.meteors);
        if (list.yolo_running.load()) {
            SameLineIfFits(10.0f * f);
            ImGui::ProgressBar(list.yolo_progress.load(), ImVec2(10.0f * f, 0.0f), Tr("YOLO"));
            SameLineIfFits(ButtonWidth(Tr("Stop")));
            if (ImGui::Button(Tr("Stop"))) list.yolo_stop.store(true);
        } else {
            SameLineIfFits(ButtonWidth(Tr("Run YOLO (Selected)")));
            ImGui::BeginDisabled(!ClassificationEnabled || list.selected_ids.empty());
            if (ImGui::Button(Tr("Run YOLO (Selected)"))) list.yolo_selected_request = true;
            ImGui::EndDisabled();
        }
        SameLineIfFits(ButtonWidth(Tr("Radiant View")));
        if (ImGui::Button(Tr("Radiant View"))) {
            list.CaptureRadiantRows(state.meteors);
            list.radiant_view_request = true;
        }
        if (!state.meteors.empty()) {
            char total[96];
            std::snprintf(total, sizeof total, Tr("Total meteors : %zu"), state.meteors.size());
            SameLineIfFits(ImGui::CalcTextSize(total).x);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(total);
        }
        // With a font size of 20 and a frame height of 26, band is 64 and y0 is 19: one row gives
        // 19 + 26 + 19 = 64, the plain band. With a spacing of 4, a second row adds 30 and the
        // band becomes 94.
        used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + y0;
    }
    ImGui::EndChild();
    RememberToolbarBand("##history_toolbar", used);
    // ImGui derives a popup's id from the window it is opened in, so this waits until the toolbar
    // child has ended.
    if (delete_selected) ImGui::OpenPopup(Tr("ConfirmDelBatch"));
    // EndChild leaves the child as the last item, so these are the toolbar's corners; a widget
    // drawn in between would move the line.
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(lo.x, hi.y - 0.5f), ImVec2(hi.x, hi.y - 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 2.0f);

    DrawMeteorList(list, state.meteors, kHistoryList);
}
