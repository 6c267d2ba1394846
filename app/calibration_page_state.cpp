/*
 * Returns a calibration session to an empty start: stars, matches and results are dropped, ids
 * count from 1 again, and the distortion settings come last because the new solution would wipe
 * them.
 */
#include "app/calibration_page_state.h"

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
    SetSessionDistortionModel(solution);
}
