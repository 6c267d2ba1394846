#pragma once
// Stage 1: the camera pointing (no distortion) fitted on one crop's best
// anchors, outliers dropped, accepted only with small residuals.

#include <string>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/auto_solve_anchors.h"
#include "solve/skyfit_solver_backend.h"
#include "solve/star_match.h"

// Fewer anchors than this leave the pointing fit undetermined.
constexpr std::size_t kMinAnchors = 6;

struct Stage1Result {
    bool ok = false;
    SkyFitSolution solution;
    std::vector<StarObservation> observations;  // the anchors', in anchor order
    std::vector<CatalogStar> stars;
    std::vector<StarMatch> matches;  // after tightening
    std::vector<StarResidual> residuals;
    double rms = 0.0;
    std::string detail;
};

Stage1Result FitStage1Pointing(SkyFitSolverBackend& backend, const std::vector<AutoSolveAnchor>& anchors,
                               const SkyFitSolution& initial, double cx, double cy,
                               const ProjectionContext& projection);

// Distortion type 0 with every coefficient list emptied; flags kept.
void MakePointingOnly(SkyFitDistortion& distortion);
