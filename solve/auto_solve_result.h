#pragma once
// What one AutoSolve run leaves for the calibration page; the same record
// holds every candidate the run evaluates. Plain value.

#include <cstdint>
#include <string>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "plugins/api/sfsolve_records.h"

struct AutoSolveResult {
    std::string status;
    std::int32_t outcome = 0;  // 0 failed, 1 blind only, 2 pointing OK, 3 distortion OK
    double crop = 0.0;         // size fraction of the crop that produced it
    std::int32_t anchors = 0;
    double stage1_rms_px = 0.0;
    double final_rms_px = 0.0;
    std::int32_t stage2_pairs = 0;  // matches the refinement gained over stage 1
    std::string detail;
    std::string model;  // "blind", "pointing" or a distortion model key
    bool fell_back = false;
    SkyFitSolution solution;
    ProjectionContext context{0.0, 0.0, 0.0, true};
    std::vector<CatalogStar> catalog_stars;
    std::vector<StarObservation> observations;
    std::vector<StarMatch> matches;
    std::vector<StarResidual> residuals;  // one per match
    std::int32_t next_obs_id = 1;
    bool has_solution = false;
    double center_az_deg = 0.0;
    double center_alt_deg = 0.0;
    double fov_deg = 0.0;
    std::int32_t camera_id = -1;
};

std::string FormatAutoSolveStatus(const AutoSolveResult& result);

// True when `candidate` should replace `best`; ties keep `best`.
bool IsBetterAutoSolveCandidate(const AutoSolveResult& candidate, const AutoSolveResult& best);

// fov_deg, center_az_deg and center_alt_deg from the solution and context;
// nothing changes without a positive scale.
void FillCentreHorizon(AutoSolveResult& result, std::int32_t image_width);

// Largest id + 1; 1 for an empty list or one of negative ids only. An id of
// 2147483647 leaves no room: the result is then that id, and the page
// renumbers the observations when it takes them.
std::int32_t NextObservationId(const std::vector<StarObservation>& observations);

// The pool's observations that some match refers to, each once, by id.
std::vector<StarObservation> CollectMatchedObservations(const std::vector<StarObservation>& pool,
                                                        const std::vector<StarMatch>& matches);
