#pragma once
// The calibration page's session: a plain record the page draws and the
// persistence code (database, session files) reads and fills. It belongs to
// the interface thread; a running AutoSolve keeps its own slots apart, and
// the session's pixels are kept by the page beside it.
#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "plugins/api/sfsolve_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CalibrationPageState {
    std::int32_t width = 0;  // 0 or less while no image is known
    std::int32_t height = 0;
    double timestamp_unix = 0.0;  // unix seconds, 0 unknown
    std::string source;           // file path, or "live:" and the camera id
    std::int32_t src_type = 1;    // 1 image file, 0 live capture
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> catalog_stars;
    std::vector<StarMatch> matches;
    SkyFitSolution solution;
    std::vector<StarResidual> residuals;  // empty or one per match
    std::int32_t next_obs_id = 1;
    std::int32_t next_match_id = 1;
    ProjectionContext proj_ctx{0.0, 0.0, 0.0, true};

    // The pixels stay with the page (ui/pages/calibration), so that the record copies
    // cheaply; this is the texture they were last uploaded to.
    std::uint32_t texture_id = 0;
    bool texture_dirty = false;

    float zoom = 1.0f;
    float pan_x = 0.0f;
    float pan_y = 0.0f;
    bool panning = false;
    float pan_start_mouse_x = 0.0f;
    float pan_start_mouse_y = 0.0f;
    float pan_start_x = 0.0f;
    float pan_start_y = 0.0f;

    bool show_observations = true;
    bool show_matches = true;
    bool show_residuals = true;
    bool show_catalog = true;
    bool show_grid = true;
    bool show_matched_stars = false;
    bool solution_popup_open = false;
    bool open_solution_popup = false;
    bool fit_view_request = false;

    std::int32_t camera_index = 0;  // index into RuntimeCameras
    std::int32_t selected_obs_id = -1;
    std::string status;

    CatalogView catalog;
    bool catalog_loaded = false;
    float max_catalog_mag = 6.5f;
    double fov_radius_deg = 40.0;

    bool has_initial_guess = false;  // pointing set (guess, solve or load)
    double fov_horiz_deg = 90.0;
    double az_deg = 0.0;
    double el_deg = 45.0;
    double obs_time_unix = 0.0;

    char index_dir[2048] = {};
    std::map<int, double> fov_by_camera;  // last AutoSolve field of view by camera id

    std::int32_t match_mode = 0;  // 1 waiting for a catalogue pick
    std::int32_t match_obs_id = -1;
    std::int32_t highlight_cat_hr = -1;
    float nudge_step_deg = 0.5f;

    // Clears the stars, matches and solution; keeps the image, the view, the
    // camera choice, the guess values and the status.
    void ResetSession();

    // proj_ctx refracting as the solution's fit did (an AutoSolve fit saw true
    // places under a refracting session): where its pointing is projected.
    ProjectionContext SolutionContext() const { return ContextForPointing(proj_ctx, solution.pointing); }
};

// The largest observation id handed out; `next_obs_id` may be one above it.
inline constexpr std::int32_t kMaxObservationId = 2147483646;

// After the observations were replaced: ids outside 1..kMaxObservationId are
// renumbered 1..n in order (their matches follow), `next_obs_id` is made
// larger than every id, and the selection and a pending pick are dropped, as
// they may name an unrelated new observation.
void AdoptObservations(CalibrationPageState& s);

// The id of a new observation; `next_obs_id` moves past it. When no id is
// left the observations are renumbered first.
std::int32_t TakeObservationId(CalibrationPageState& s);

// The distortion model a fresh session fits: poly3 with radial terms, equal
// aspect, free centre, no asymmetry.
void SetSessionDistortionModel(SkyFitSolution& solution);
