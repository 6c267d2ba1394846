/*
 * Draws the table rows and selection tools, moves the keyboard cursor and decides whether a video
 * can be played. The cursor is current_row, apart from the ticked ids in selected_ids; moving it
 * goes through SelectMeteor, which also loads the preview. Rows may be empty pointers, so access
 * by row number goes through EntryAt.
 */
#include "ui/meteor_list/meteor_rows.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "app/published_app_config.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/window_fit.h"

namespace {

// Keys count only while this window or one of its children has the focus and no text field is
// taking input.
bool ListHasKeys(const MeteorList& list) {
    return !list.empty() && !ImGui::GetIO().WantTextInput &&
           ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
}

// erase returns 0 when the id was not there, which is the case to insert it.
void ToggleSelected(MeteorListState& state, int64_t id) {
    if (!state.selected_ids.erase(id)) state.selected_ids.insert(id);
}

}  // namespace

// Null for a row outside the list or an empty entry, so callers need no check of their own. The
// result points into `list` and holds only until the list is changed.
const std::shared_ptr<Simd::Motion::Detector::Meteor>* EntryAt(const MeteorList& list, int row) {
    if (row < 0 || static_cast<size_t>(row) >= list.size() || !list[row]) return nullptr;
    return &list[row];
}

// Local time with the fraction cut off and no zero padding, for example 2024-3-7 5:2:9. A time
// that is not finite or cannot be converted gives an empty string.
std::string FormatEventTime(double event_time) {
    if (!std::isfinite(event_time)) return {};
    const std::time_t t = static_cast<std::time_t>(std::trunc(event_time));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    return fmt::format("{}-{}-{} {}:{}:{}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

void DrawMeteorRow(const MeteorList& list, MeteorListState& state, int row) {
    const auto* entry = EntryAt(list, row);
    if (!entry) return;
    const auto& meteor = **entry;
    ImGui::TableNextRow();

    const auto extra = state.extras.find(meteor.id);
    // -1 stands for a meteor without a classifier row; it matches neither tint below.
    const int label = extra == state.extras.end() ? -1 : extra->second.yolo_label;
    if (label == 1) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, IM_COL32(40, 200, 80, 80));
    if (label == 0) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, IM_COL32(220, 60, 60, 80));
    // Uses the second background layer, so the classifier's tint is not replaced. Comparing the
    // pointer too marks the meteor when the cursor has no row.
    if (row == state.current_row || state.current == *entry)
        ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, ImGui::GetColorU32(ImGuiCol_HeaderActive));

    ImGui::TableSetColumnIndex(0);
    // Each row repeats the "##sel" label, and two meteors may share a time; the row number keeps
    // their ImGui ids apart.
    ImGui::PushID(row);
    bool selected = state.selected_ids.count(meteor.id) > 0;
    if (ImGui::Checkbox("##sel", &selected)) {
        if (selected)
            state.selected_ids.insert(meteor.id);
        else
            state.selected_ids.erase(meteor.id);
        // Ticking moves the cursor here but does not call SelectMeteor, so the preview stays as it
        // was.
        state.current_row = row;
        state.scroll_to_row = row;
    }

    ImGui::TableSetColumnIndex(1);
    const std::string time = FormatEventTime(meteor.eventTime);
    if (ImGui::Selectable(time.c_str(), false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap))
        state.SelectMeteor(*entry, row);
    ImGui::PopID();

    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%s", meteor.showerCode.empty() ? Tr("...") : meteor.showerCode.c_str());
    ImGui::TableSetColumnIndex(3);
    ImGui::Text("%.1f", meteor.speed);
    ImGui::TableSetColumnIndex(4);
    char mag[32] = "";
    // A magnitude of exactly 99.0, or one that is not finite, leaves the cell blank.
    if (std::isfinite(meteor.magnitude) && meteor.magnitude != 99.0)
        std::snprintf(mag, sizeof mag, "%.1f", meteor.magnitude);
    ImGui::TextUnformatted(mag);
}

// Returns whether Delete Selected was clicked; nothing is deleted here. The counter is formatted
// after the two select buttons, so it shows their effect in the same frame.
bool DrawSelectionTools(MeteorListState& state, const MeteorList& list) {
    ImGui::BeginDisabled(list.empty());
    if (ImGui::Button(Tr("Select All"))) {
        state.selected_ids.clear();
        state.selected_ids.reserve(list.size());
        for (const auto& m : list)
            if (m) state.selected_ids.insert(m->id);
    }
    SameLineIfFits(ButtonWidth(Tr("Select None")));
    if (ImGui::Button(Tr("Select None"))) state.selected_ids.clear();
    ImGui::EndDisabled();
    char selected[64];
    std::snprintf(selected, sizeof selected, Tr("Selected: %zu"), state.selected_ids.size());
    SameLineIfFits(ImGui::CalcTextSize(selected).x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(selected);
    SameLineIfFits(ButtonWidth(Tr("Delete Selected")));
    ImGui::BeginDisabled(state.selected_ids.empty());
    const bool del = ImGui::Button(Tr("Delete Selected"));
    ImGui::EndDisabled();
    return del;
}

// Gives the key handlers a row to work from: a valid cursor is kept, else the first non-empty
// entry is selected. A list without such an entry leaves the state unchanged.
void EnsureCurrentMeteor(const MeteorList& list, MeteorListState& state) {
    if (EntryAt(list, state.current_row)) return;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]) {
            state.SelectMeteor(list[i], static_cast<int32_t>(i));
            return;
        }
}

// Moves to the next non-empty entry in the given direction. With row 2 empty, going down from row
// 1 lands on row 3; past either end nothing changes, so the cursor does not wrap.
void StepCurrentMeteor(const MeteorList& list, MeteorListState& state, int direction) {
    if (list.empty()) {
        state.current_row = -1;
        return;
    }
    const int n = static_cast<int>(list.size());
    int from;
    if (EntryAt(list, state.current_row))
        from = direction > 0 ? state.current_row + 1 : state.current_row - 1;
    else
        from = direction > 0 ? 0 : n - 1;
    const int step = direction > 0 ? 1 : -1;
    for (int i = from; i >= 0 && i < n; i += step)
        if (list[i]) {
            state.SelectMeteor(list[i], i);
            return;
        }
}

void AddCurrentToSelection(const MeteorList& list, MeteorListState& state) {
    if (const auto* e = EntryAt(list, state.current_row)) state.selected_ids.insert((*e)->id);
}

void HandleMeteorListKeys(const MeteorList& list, MeteorListState& state) {
    if (!ListHasKeys(list)) return;
    const bool up = imgui_compat::IsGlfwKeyPressed(GLFW_KEY_UP, true);
    const bool down = imgui_compat::IsGlfwKeyPressed(GLFW_KEY_DOWN, true);
    const bool shift = ImGui::GetIO().KeyShift;
    auto current_id = [&]() -> const std::shared_ptr<Simd::Motion::Detector::Meteor>* {
        return EntryAt(list, state.current_row);
    };
    // Tested before the plain arrows, which would otherwise catch the same keys. The selection is
    // extended by the row arrived at; the row left keeps its tick as it was.
    if (shift && (up || down)) {
        EnsureCurrentMeteor(list, state);
        StepCurrentMeteor(list, state, up ? -1 : +1);
        AddCurrentToSelection(list, state);
    } else if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_SPACE, true)) {
        EnsureCurrentMeteor(list, state);
        if (const auto* e = current_id()) ToggleSelected(state, (*e)->id);
    } else if (up || down) {
        EnsureCurrentMeteor(list, state);
        StepCurrentMeteor(list, state, up ? -1 : +1);
    } else if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_LEFT, true)) {
        EnsureCurrentMeteor(list, state);
        if (const auto* e = current_id()) state.selected_ids.erase((*e)->id);
        StepCurrentMeteor(list, state, +1);
    } else if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_RIGHT, true)) {
        EnsureCurrentMeteor(list, state);
        if (const auto* e = current_id()) state.selected_ids.insert((*e)->id);
        StepCurrentMeteor(list, state, +1);
    }
}

// With a configured type that very reader must be loaded; without one, any loaded reader will do.
bool IsVideoReaderAvailable(const MeteorListState& state) {
    if (state.video_readers == nullptr) return false;
    // The reader opens the configured type only; another loaded reader does not help.
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    if (!config->video_reader_type.empty())
        return FindPluginEntry(*state.video_readers, config->video_reader_type) != nullptr;
    return !state.video_readers->empty();
}

namespace {

// The error_code overload does not throw for a path that cannot be read; it reports false, as for
// a missing file.
bool HasVideoFile(const MeteorListState& state) {
    if (!state.current || state.current->video.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(state.current->video), ec);
}

}  // namespace

bool HasPlayableVideo(const MeteorListState& state) {
    return HasVideoFile(state) && IsVideoReaderAvailable(state);
}

// Empty when there is nothing to explain: either the meteor has no video file or it can be played.
std::string PlaybackOffNote(const MeteorListState& state) {
    if (!HasVideoFile(state) || IsVideoReaderAvailable(state)) return {};
    const std::string type = ReadAppConfig()->video_reader_type;
    if (type.empty()) return Tr("Playback off: no video reader plug-in is loaded");
    const char* format = Tr("Playback off: video reader '%s' is not loaded");
    // Large enough because the name replaces the two characters of %s: a format of 40 and a name
    // of 3 need 41, and 43 are reserved. The extra 1 passed to snprintf is the string's own
    // terminator, and resize cuts to the length written.
    std::string note(std::strlen(format) + type.size(), '\0');
    note.resize(static_cast<size_t>(std::snprintf(note.data(), note.size() + 1, format, type.c_str())));
    return note;
}
