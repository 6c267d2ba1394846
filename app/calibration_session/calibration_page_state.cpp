/*
 * Keeps observation ids within their range and returns a session to its start. New stars get their
 * id from TakeObservationId, and replaced lists pass through AdoptObservations; both fall back on
 * the same renumbering, which carries matches along.
 */
#include "app/calibration_session/calibration_page_state.h"

#include <algorithm>
#include <unordered_map>

namespace {

bool UsableId(std::int32_t id) {
    return id >= 1 && id <= kMaxObservationId;
}

void RenumberObservations(CalibrationPageState& s) {
    // Ids 5 and 9 become 1 and 2, and the next id is 3. Of duplicate ids emplace keeps the first,
    // so their matches follow the first star; a match that names no star keeps its id.
    std::unordered_map<std::int32_t, std::int32_t> renamed;
    std::int32_t next = 1;
    for (StarObservation& o : s.observations) {
        renamed.emplace(o.id, next);
        o.id = next++;
    }
    const auto rename = [&renamed](std::int32_t& id) {
        auto it = renamed.find(id);
        if (it != renamed.end()) id = it->second;
    };
    for (StarMatch& m : s.matches) rename(m.obs_id);
    rename(s.selected_obs_id);
    rename(s.match_obs_id);
    s.next_obs_id = next;
}

}  // namespace

void AdoptObservations(CalibrationPageState& s) {
    const bool room = std::all_of(s.observations.begin(), s.observations.end(),
                                  [](const StarObservation& o) { return UsableId(o.id); });
    if (room) {
        // Ids 3 and 7 with a next id of 1 give 8; a next id of 20 stays 20.
        std::int32_t largest = 0;
        for (const StarObservation& o : s.observations) largest = std::max(largest, o.id);
        // largest + 1 cannot overflow: every id is at most kMaxObservationId.
        s.next_obs_id = std::max({s.next_obs_id, largest + 1, 1});
    } else {
        RenumberObservations(s);
    }
    s.selected_obs_id = -1;
    s.match_mode = 0;
    s.match_obs_id = -1;
}

std::int32_t TakeObservationId(CalibrationPageState& s) {
    // At 2147483647 no id is left; with three stars, renumbering makes the new one 4.
    if (!UsableId(s.next_obs_id)) RenumberObservations(s);
    return s.next_obs_id++;
}

void SetSessionDistortionModel(SkyFitSolution& solution) {
    solution.distortion.type = 4;
    solution.distortion.equal_aspect = true;
    solution.distortion.force_distortion_centre = false;
    solution.distortion.asymmetry_corr = false;
}

void CalibrationPageState::ResetSession() {
    observations.clear();
    catalog_stars.clear();
    matches.clear();
    residuals.clear();
    solution = SkyFitSolution{};
    next_obs_id = 1;
    next_match_id = 1;
    proj_ctx = ProjectionContext{0.0, 0.0, 0.0, true};
    has_initial_guess = false;
    selected_obs_id = -1;
    match_mode = 0;
    match_obs_id = -1;
    // Must follow the new solution above, which would otherwise wipe these settings.
    SetSessionDistortionModel(solution);
}
