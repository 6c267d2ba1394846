#pragma once
// One solved crop turned into a calibration candidate: anchors, stage 1 in
// both roll orientations, refinement over the whole frame, photometric
// outlier rounds. The first refined candidate ends the search.

#include <cstdint>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/auto_solve_anchors.h"
#include "solve/auto_solve_result.h"
#include "solve/skyfit_solver_backend.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "imaging/image.h"

// What every crop of one run shares.
struct AutoSolveRunState {
    const Image* image = nullptr;
    const std::vector<StarObservation>* pool = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double cx = 0.0;
    double cy = 0.0;
    double hd = 1.0;
    ProjectionContext fitting;  // jd 0: plain J2000, no refraction
    ProjectionContext run_context;
    CatalogView catalog;
    float mag_limit = 6.0f;
    SkyFitSolverBackend* backend = nullptr;
    SkyFitDistortion requested;
    std::int32_t camera_id = -1;
    std::int32_t next_catalog_id = -1;
    std::int32_t next_observation_id = 1;
    AutoSolveResult best;
    bool accepted = false;
};

// One crop that astrometry.net solved.
struct SolvedCrop {
    std::int32_t pass = 0;
    std::int32_t band = 0;
    double size = 0.0;
    CropRect rect;
    const match_struct* match = nullptr;
    std::vector<CropStar> stars;  // as handed to the solver
    SkyFitSolution blind;
};

// Records the candidate in run.best when it ranks higher; sets run.accepted
// when the refinement succeeded.
void EvaluateSolvedCrop(AutoSolveRunState& run, const SolvedCrop& crop);

// roll + pi wrapped into (-pi, pi], normalised about the crop-relative centre.
SkyFitSolution FlipRoll(const SkyFitSolution& solution, const ProjectionContext& fitting, double cx, double cy);

// Half the image diagonal at the solution's scale plus 15 %, within 5 to 179 degrees.
double RefineCatalogRadius(std::int32_t width, std::int32_t height, double scale_arcsec_per_px);
