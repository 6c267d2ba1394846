/*
 * Lists the measured stars with their catalogue pairs, and removes them singly or all together.
 * Everything is linked by id: an observation's id leads to its match, and the match's cat_id to a
 * catalogue star. The selected id in the session ties the highlighted row to the delete button.
 * Since ids are stored in several places, a deletion also has to clear the matches, the selection
 * and the pending pairing that name the observation.
 */
#include "ui/pages/calibration/observation_table.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solve/star_matching.h"
#include "ui/translation.h"

namespace {

// Magnitudes from here up count as unknown and show as dashes; the 99 that DrawRow sets for a
// missing star lies above it.
constexpr float kNoMagnitude = 90.0f;
const ImVec4 kLargeDifference(1.0f, 0.3f, 0.3f, 1.0f);

// Takes a pointer and a count, so that one search serves both the session's vector and the whole
// catalogue. Null when no star has the number.
const CatalogStar* FindByHr(const CatalogStar* stars, size_t count, int hr) {
    for (size_t i = 0; i < count; ++i)
        if (stars[i].hr == hr) return &stars[i];
    return nullptr;
}

// The result points into the vector, so it holds only until the matches change.
const StarMatch* FirstMatchOf(const std::vector<StarMatch>& matches, int obs_id) {
    for (const StarMatch& m : matches)
        if (m.obs_id == obs_id) return &m;
    return nullptr;
}

void Absent() {
    ImGui::TextDisabled("--");
}

void DrawRow(CalibrationPageState& s, const StarObservation& o, bool photometry) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    char label[16];
    std::snprintf(label, sizeof label, "%d", o.id);
    // Spans all columns, so a click anywhere in the row selects the star.
    if (ImGui::Selectable(label, o.id == s.selected_obs_id, ImGuiSelectableFlags_SpanAllColumns))
        s.selected_obs_id = o.id;
    ImGui::TableSetColumnIndex(1);
    ImGui::Text("%.1f", o.x);
    ImGui::TableSetColumnIndex(2);
    ImGui::Text("%.1f", o.y);
    ImGui::TableSetColumnIndex(3);
    ImGui::Text("%.1f", o.snr);

    const StarMatch* match = FirstMatchOf(s.matches, o.id);
    const CatalogStar* session_star =
        match ? FindByHr(s.catalog_stars.data(), s.catalog_stars.size(), match->cat_id) : nullptr;
    const CatalogStar* named = session_star;
    // The loaded stars may no longer include the matched one, for instance after another field was
    // loaded; the whole catalogue can still name it.
    if (match && !named) named = FindByHr(s.catalog.stars, s.catalog.count, match->cat_id);
    ImGui::TableSetColumnIndex(4);
    if (named)
        ImGui::TextUnformatted(named->name.c_str());
    else
        Absent();
    // Without photometry the table has only five columns, so there are no further cells to fill.
    if (!photometry) return;

    // Only a star from the loaded list supplies a magnitude. One found in the whole catalogue
    // shows its name, but dashes here and in the difference.
    const float cat_mag = session_star ? session_star->vmag : 99.0f;
    ImGui::TableSetColumnIndex(5);
    if (o.mag < kNoMagnitude)
        ImGui::Text("%.1f", o.mag);
    else
        Absent();
    ImGui::TableSetColumnIndex(6);
    if (cat_mag < kNoMagnitude)
        ImGui::Text("%.1f", cat_mag);
    else
        Absent();
    ImGui::TableSetColumnIndex(7);
    const float observed = static_cast<float>(o.mag);
    if (observed < kNoMagnitude && cat_mag < kNoMagnitude) {
        // Positive means measured fainter than catalogued: 5.2 against 4.0 gives +1.20, which is
        // red because it is more than one magnitude off.
        const float d = observed - cat_mag;
        if (std::fabs(d) > 1.0f)
            ImGui::TextColored(kLargeDifference, "%+.2f", d);
        else
            ImGui::Text("%+.2f", d);
    } else {
        Absent();
    }
}

// The id counters run on, unlike in UpdateTimeOnly.
void ClearAllObservations(CalibrationPageState& s) {
    s.observations.clear();
    s.matches.clear();
    s.residuals.clear();
    s.selected_obs_id = -1;
    s.match_obs_id = -1;
    s.match_mode = 0;
    s.status = Tr("Cleared all observations");
}

}  // namespace

void DrawObservationTable(CalibrationPageState& s, float em) {
    // Read once for the whole table: the column count, the headers and the cells of each row must
    // agree on it.
    const bool photometry = s.solution.photom_valid;
    const ImGuiStyle& style = ImGui::GetStyle();
    // Keeps a line free below for the buttons, but gives the scrolling table at least six font
    // sizes.
    const float height = std::max(
        6.0f * em, ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - style.ItemSpacing.y);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##sf_obs_tbl", photometry ? 8 : 5, flags, ImVec2(0.0f, height))) {
        ImGui::TableSetupColumn(Tr("ID"), ImGuiTableColumnFlags_WidthFixed, 2.5f * em);
        ImGui::TableSetupColumn(Tr("X"), ImGuiTableColumnFlags_WidthFixed, 3.5f * em);
        ImGui::TableSetupColumn(Tr("Y"), ImGuiTableColumnFlags_WidthFixed, 3.5f * em);
        ImGui::TableSetupColumn(Tr("SNR"), ImGuiTableColumnFlags_WidthFixed, 3.0f * em);
        ImGui::TableSetupColumn(Tr("Match"), ImGuiTableColumnFlags_WidthStretch);
        if (photometry) {
            ImGui::TableSetupColumn(Tr("Mag"), ImGuiTableColumnFlags_WidthFixed, 3.0f * em);
            ImGui::TableSetupColumn(Tr("Cat"), ImGuiTableColumnFlags_WidthFixed, 3.0f * em);
            ImGui::TableSetupColumn(Tr("\u0394"), ImGuiTableColumnFlags_WidthFixed, 3.0f * em);
        }
        ImGui::TableHeadersRow();
        for (size_t i = 0; i < s.observations.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            DrawRow(s, s.observations[i], photometry);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Placed after the row loop, so the list does not change while it is being walked. With
    // nothing selected the id is -1 and the call returns at once.
    if (ImGui::Button(Tr("Delete Sel"))) DeleteObservation(s, s.selected_obs_id);
    ImGui::SameLine();
    if (ImGui::Button(Tr("Clear All"))) ClearAllObservations(s);
}

void DeleteObservation(CalibrationPageState& s, int observation_id) {
    if (observation_id < 0) return;
    const auto carries = [observation_id](const StarObservation& o) { return o.id == observation_id; };
    // An unknown id changes nothing, so residuals and status survive a needless call.
    if (std::none_of(s.observations.begin(), s.observations.end(), carries)) return;
    EraseMatchesOfObservation(s.matches, observation_id);
    std::erase_if(s.observations, carries);
    if (s.selected_obs_id == observation_id) s.selected_obs_id = -1;
    // A pairing begun for this star is called off, or it would go on with an id that no longer
    // exists.
    if (s.match_obs_id == observation_id) {
        s.match_obs_id = -1;
        s.match_mode = 0;
    }
    // The whole list is cleared, not just the deleted star's share.
    s.residuals.clear();
    s.status = std::string(Tr("Deleted obs #")) + std::to_string(observation_id);
}
