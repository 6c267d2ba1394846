#pragma once
// The calibration page's session: a plain record the page draws and the
// persistence code (database, session files) reads and fills.
#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "astro/solve/star_match.h"
#include "astro/solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "plugins/host/sfsolve_records.h"

#include <cstdint>
#include <string>
#include <vector>

struct CalibrationPageState {
    std::int32_t image_width = 0;  // 0 or less while no image is known
    std::int32_t image_height = 0;
    double image_time = 0.0;  // unix seconds, 0 unknown
    std::string image_source;
    std::int32_t source_kind = 0;  // 1 image file, 0 live capture
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> catalog_stars;
    std::vector<StarMatch> matches;
    SkyFitSolution solution;
    std::vector<StarResidual> residuals;  // empty or one per match
    std::int32_t next_obs_id = 1;
    std::int32_t next_match_number = 1;
    ProjectionContext context;
    std::int32_t selected_camera = -1;  // index into RuntimeCameras
    CatalogView catalog_view;
    float catalog_mag_limit = 0.0f;
    double catalog_radius_deg = 0.0;
    bool has_initial_guess = false;  // pointing set (guess, solve or load)
    double guess_fov_deg = 0.0;
    double guess_az_deg = 0.0;
    double guess_el_deg = 0.0;
    double obs_time = 0.0;
    bool refresh_image = false;
    bool fit_image_to_view = false;
    std::int32_t selected_obs_id = -1;
    std::int32_t pick_mode = 0;  // 1 waiting for a catalogue pick
    std::int32_t pick_obs_id = -1;

    void Reset() { *this = CalibrationPageState{}; }
};
