/*
 * Draws one meteor list page per frame and carries out what the user asks of it. DrawMeteorList
 * first brings the state in line with the list (deletions, classifier rows, selection, cursor),
 * then draws toolbar, table and detail column, and runs the confirmation popups last. Clicks and
 * the Delete key only open a popup; the deletion happens in the frame where ConfirmPopup returns
 * true. The Latest list is drawn from a copy, so UiDataMutex is held just for the copying and not
 * while drawing.
 */
#include "ui/meteor_list/deleted_meteors.h"
#include "ui/meteor_list/meteor_list_view.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/database_call.h"
#include "app/ui_data.h"
#include "app/file_detection/file_detection_job.h"
#include "store/database.h"
#include "ui/meteor_list/classifier_batch.h"
#include "ui/meteor_list/meteor_delete.h"
#include "ui/meteor_list/meteor_detail.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/window_fit.h"
#include "ui/ui_state.h"

namespace {

// Folds `v` into the running hash `h`. The shifts of `h` make the result depend on the order, so
// the same two ids swapped normally give another value.
uint64_t Combine(uint64_t h, uint64_t v) {
    return h ^ (v + 0x9E3779B9ull + (h << 6) + (h >> 2));
}

// An empty entry counts as id -1. Widening through int64_t turns that into 64 set bits, where
// going through uint32_t would give only 32.
uint64_t SignExtended(const std::shared_ptr<Simd::Motion::Detector::Meteor>& m) {
    return static_cast<uint64_t>(static_cast<int64_t>(m ? m->id : -1));
}

// Drops selected ids that are no longer listed, so the count and a batch delete cover only rows
// the user can see. The set of listed ids keeps this linear in list plus selection.
void PruneSelection(MeteorListState& state, const MeteorList& list) {
    if (state.selected_ids.empty()) return;
    std::unordered_set<int64_t> listed;
    listed.reserve(list.size());
    for (const auto& m : list)
        if (m) listed.insert(m->id);
    std::erase_if(state.selected_ids, [&](int64_t id) { return !listed.count(id); });
}

// Finds the row of the current meteor again by id when the cursor was reset to -1. A cursor that
// is already set is left alone, and a meteor not in the list leaves it at -1.
void RestoreCurrentRow(MeteorListState& state, const MeteorList& list) {
    if (state.current_row >= 0 || !state.current) return;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->id == state.current->id) {
            state.current_row = static_cast<int32_t>(i);
            return;
        }
}

// True only in the frame the question is accepted. `id` is translated before use, so the matching
// OpenPopup must pass Tr() of the same key from the same window, or ImGui computes another popup
// id and nothing opens.
bool ConfirmPopup(const char* id, const char* question) {
    bool confirmed = false;
    if (ImGui::BeginPopupModal(Tr(id), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(Tr(question));
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        // Enter and Escape are read without key repeat, so a key held down does not count again.
        const bool ok = ImGui::Button(Tr("OK")) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ENTER, false) ||
                        imgui_compat::IsGlfwKeyPressed(GLFW_KEY_KP_ENTER, false);
        ImGui::SameLine();
        const bool cancel = ImGui::Button(Tr("Cancel")) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ESCAPE, false);
        if (ok) confirmed = true;
        // Both answers close the popup; EndPopup may be called only when BeginPopupModal returned
        // true.
        if (ok || cancel) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return confirmed;
}

int RejectedCount(const MeteorListState& state) {
    int r = 0;
    for (const auto& [id, extra] : state.extras)
        if (extra.yolo_label == 0) ++r;
    return r;
}

// Replaces the selection with the listed meteors the classifier labelled 0. Meteors without a
// classifier row are passed over, and the first match becomes the current meteor; with no match
// the selection ends up empty and the current meteor stays.
void SelectRejected(MeteorListState& state, const MeteorList& list) {
    state.selected_ids.clear();
    int first = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) continue;
        const auto it = state.extras.find(list[i]->id);
        if (it == state.extras.end() || it->second.yolo_label != 0) continue;
        state.selected_ids.insert(list[i]->id);
        if (first < 0) first = static_cast<int>(i);
    }
    if (first >= 0) state.SelectMeteor(list[first], first);
}

// The toolbar reports its delete clicks instead of opening the popups itself: it runs inside a
// child window, where ImGui would derive a different popup id from the one ConfirmPopup uses.
struct ToolbarClicks {
    bool delete_current = false;
    bool delete_selected = false;
};

ToolbarClicks DrawLatestToolbar(MeteorListState& state, const MeteorList& list) {
    ToolbarClicks clicks;
    const float f = ImGui::GetFontSize();
    // 3.2 font sizes high, taller when the controls wrap into more rows.
    const float band = 3.2f * f;
    // Centres a single row of controls in the band. With a font size of 20 the band is 64; a frame
    // height of 26 gives y0 = 19.
    const float y0 = (band - ImGui::GetFrameHeight()) * 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##top_toolbar", ImVec2(-FLT_MIN, ToolbarBandHeight("##top_toolbar", band)), 0,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // BeginChild has already taken the zero padding, so the style is restored before the contents
    // are drawn.
    ImGui::PopStyleVar();
    ImGui::SetCursorPosY(y0);

    clicks.delete_selected = DrawSelectionTools(state, list);
    char total[64];
    std::snprintf(total, sizeof total, Tr("Total: %zu"), list.size());
    SameLineIfFits(ImGui::CalcTextSize(total).x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(total);
    SameLineIfFits(ButtonWidth(Tr("Radiant View")));
    if (ImGui::Button(Tr("Radiant View"))) {
        // The snapshot is taken at the click, and the popup is only requested here;
        // DrawRadiantView opens it later in the frame.
        state.CaptureRadiantRows(list);
        state.radiant_view_request = true;
    }
    // Room for the wider of its two faces (a glyph, a blank and the word).
    SameLineIfFits(ButtonWidth(Tr("Pause")) + 1.5f * f);
    DrawPlayPauseButton(state);
    const std::string remove = std::string("\xef\x80\x94 ") + Tr("Delete");
    SameLineIfFits(ButtonWidth(remove.c_str()));
    ImGui::BeginDisabled(!state.current);
    clicks.delete_current = ImGui::Button(remove.c_str());
    ImGui::EndDisabled();
    // While a run is under way or classification is off, a disabled button stands in, so a second
    // run cannot be started from here.
    if (ClassificationEnabled && !state.yolo_running.load()) {
        const bool only_selected = !state.selected_ids.empty();
        const char* run = Tr(only_selected ? "Run YOLO (Selected)" : "Run YOLO (All)");
        SameLineIfFits(ButtonWidth(run));
        if (ImGui::Button(run)) StartYoloBatch(state, list, only_selected);
    } else {
        SameLineIfFits(ButtonWidth(Tr("Run YOLO")));
        ImGui::BeginDisabled();
        ImGui::Button(Tr("Run YOLO"));
        ImGui::EndDisabled();
    }
    SameLineIfFits(ButtonWidth(Tr("Select YOLO Non-meteors")));
    ImGui::BeginDisabled(RejectedCount(state) == 0);
    if (ImGui::Button(Tr("Select YOLO Non-meteors"))) SelectRejected(state, list);
    ImGui::EndDisabled();
    // The cursor sits one item spacing below the last row; taking that off and adding y0 gives
    // equal margins above and below. One row of height 26 at y0 = 19 gives 19 + 26 + 19 = 64,
    // exactly the band; wrapped rows give more, which is remembered for ToolbarBandHeight.
    const float used = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + y0;
    ImGui::EndChild();
    RememberToolbarBand("##top_toolbar", used);

    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + ImGui::GetContentRegionAvail().x, p.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
    return clicks;
}

void DrawTable(MeteorListState& state, const MeteorList& list) {
    const float f = ImGui::GetFontSize();
    const int n = static_cast<int>(list.size());
    ImGui::BeginGroup();
    if (ImGui::BeginTable("##meteors", 5,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV |
                              ImGuiTableFlags_ScrollY,
                          ImVec2(24.0f * f, ImGui::GetContentRegionAvail().y), 0.0f)) {
        ImGui::TableSetupColumn(Tr("Sel"), ImGuiTableColumnFlags_WidthFixed, 2.2f * f);
        ImGui::TableSetupColumn(Tr("Time"), ImGuiTableColumnFlags_WidthFixed, 8.5f * f);
        ImGui::TableSetupColumn(Tr("Shower"), ImGuiTableColumnFlags_WidthFixed, 3.0f * f);
        ImGui::TableSetupColumn(Tr("Speed"), ImGuiTableColumnFlags_WidthFixed, 3.0f * f);
        ImGui::TableSetupColumn(Tr("Mag"), ImGuiTableColumnFlags_WidthFixed, 5.3f * f);
        // Keeps the header row in view while the rows scroll; ImGui wants this set before the
        // first row is submitted.
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableHeadersRow();

        const int target = state.scroll_to_row;
        const bool pending = target >= 0 && target < n;
        const ImGuiIO& io = ImGui::GetIO();
        // The user's own scrolling wins: a pending target stays in scroll_to_row until a frame
        // without wheel or middle-button drag.
        const bool scrolling =
            io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f || ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
        if (pending && !scrolling) {
            // Scroll by the row height to the target instead of laying out
            // every row.
            const float row_height = ImGui::GetFrameHeight() + ImGui::GetStyle().CellPadding.y * 2.0f;
            // The frozen header takes one row of the visible height. The target's middle is then
            // put at the middle of the rest: row height 24, view 480 and target 100 give 24 *
            // 100.5 - 240 = 2172, while target 3 gives -156, which is raised to 0.
            const float view = ImGui::GetWindowHeight() - row_height;
            ImGui::SetScrollY(std::max(0.0f, row_height * (static_cast<float>(target) + 0.5f) - view * 0.5f));
            state.scroll_to_row = -1;
        }
        // Only rows in view are submitted, so long lists stay cheap. The clipper relies on equal
        // row heights, as does the scroll computation above.
        ImGuiListClipper clipper;
        clipper.Begin(n);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) DrawMeteorRow(list, state, i);
        ImGui::EndTable();
    }
    ImGui::EndGroup();
}

// While a file detection runs: its progress and a Stop that cancels it.
void DrawFileDetectionProgressRow() {
    // 1.0 or more means no detection is running, and the row takes no space.
    const float progress = FileDetectionProgress.load();
    if (progress >= 1.0f) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float a = ImGui::GetContentRegionAvail().x;
    const float b = ImGui::CalcTextSize(Tr("Stop")).x + 2.0f * style.FramePadding.x;
    // What is left for the bar beside the button. With 300 available, a button of 50 and a spacing
    // of 8 it is 242; with 120 it is 62, under the limit of 80, so the bar takes the full width
    // and Stop moves to the next line.
    const float w = a - b - style.ItemSpacing.x;
    ImGui::ProgressBar(progress, ImVec2(w < 80.0f ? -FLT_MIN : w, 0.0f), Tr("Detecting"));
    if (w >= 80.0f) ImGui::SameLine();
    if (ImGui::Button(Tr("Stop"))) FileDetectionCancel.store(true);
}

}  // namespace

uint64_t MeteorListSignature(const MeteorList& list) {
    if (list.empty()) return 0;
    const uint64_t n = static_cast<uint64_t>(list.size());
    return Combine(Combine(n * 0x4E67C6A7ull, SignExtended(list.front())), SignExtended(list.back()));
}

// Runs every frame but queries the database only when the signature differs or a reload was asked
// for. The initial signature 0 equals that of an empty list, so a list that starts empty causes no
// query.
void SyncMeteorExtras(MeteorListState& state, const MeteorList& list) {
    const uint64_t s = MeteorListSignature(list);
    // Reading and clearing in one atomic step keeps a request that the classifier task raises just
    // afterwards for the next frame. It comes before the early return so the flag is consumed
    // either way.
    const bool reload = state.extras_reload.exchange(false);
    if (!reload && s == state.extras_signature) return;
    state.extras_signature = s;
    state.extras.clear();
    state.extras_absent.clear();
    std::vector<int32_t> ids;
    ids.reserve(list.size());
    for (const auto& m : list)
        if (m) ids.push_back(m->id);
    CallDatabase("GetMeteorExtras", [&](DataBase& db) { state.extras = db.GetMeteorExtras(ids); });
}

// Call once per frame inside the page's window. `list` is the owner's list, while `shown` is what
// this frame draws: the copy for Latest, the list itself otherwise.
void DrawMeteorList(MeteorListState& state, MeteorList& list, uint8_t mode) {
    const bool shared = mode == kLatestList;
    DropDeletedMeteors(state, list, shared);
    MeteorList copy;
    if (shared) {
        // The copy shares the meteors and duplicates only the pointers, so the lock is short and
        // rows stay alive even if the original list drops them during the frame.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        copy = list;
    }
    MeteorList& shown = shared ? copy : list;
    const int n = static_cast<int>(shown.size());

    // These run before any drawing: the rows and toolbar read the classifier rows, the selection
    // and the cursor.
    SyncMeteorExtras(state, shown);
    PruneSelection(state, shown);
    RestoreCurrentRow(state, shown);
    if (state.yolo_selected_request) {
        // Cleared before the checks, so a request that cannot be met now is dropped and does not
        // start a run later.
        state.yolo_selected_request = false;
        if (ClassificationEnabled && !state.yolo_running.load() && !state.selected_ids.empty())
            StartYoloBatch(state, shown, true);
    }

    ToolbarClicks clicks;
    if (shared) {
        clicks = DrawLatestToolbar(state, shown);
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ESCAPE, false) && state.playing) StopPreviewVideo(state);
        // P is ignored while a text field has the input or any popup is open.
        if (!ImGui::GetIO().WantTextInput && imgui_compat::IsGlfwKeyPressed(GLFW_KEY_P, false) && !state.playing &&
            !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
            PlayPreviewVideo(state);
    }
    if (clicks.delete_current) ImGui::OpenPopup(Tr("ConfirmDel"));
    if (clicks.delete_selected) ImGui::OpenPopup(Tr("ConfirmDelBatch"));

    HandleMeteorListKeys(shown, state);
    if (n > 0 && !ImGui::GetIO().WantTextInput && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        imgui_compat::IsGlfwKeyPressed(GLFW_KEY_DELETE, true)) {
        // A selection takes precedence: with three meteors ticked, Delete asks about those three
        // and not about the current one.
        if (!state.selected_ids.empty())
            ImGui::OpenPopup(Tr("ConfirmDelBatch"));
        else if (state.current && state.current->id >= 0)
            ImGui::OpenPopup(Tr("ConfirmDel"));
    }

    DrawTable(state, shown);
    ImGui::SameLine();
    ImGui::BeginGroup();
    DrawFileDetectionProgressRow();
    // Latest has its play and delete buttons in the toolbar, so the detail column shows its own
    // only for the other lists.
    if (DrawDetail(state, !shared, !shared)) ImGui::OpenPopup(Tr("ConfirmDel"));
    // Both lists are passed on, since for Latest the drawn copy and the owner's list are separate
    // containers.
    if (ConfirmPopup("ConfirmDel", "Delete this meteor ?")) DeleteCurrentMeteor(state, list, shown, shared);
    if (ConfirmPopup("ConfirmDelBatch", "Delete selected meteors ?")) DeleteSelectedMeteors(state, list, shown, shared);
    state.DrawRadiantView();
    ImGui::EndGroup();
}
