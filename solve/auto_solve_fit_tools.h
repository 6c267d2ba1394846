#pragma once
// Tools the AutoSolve fits share: catalogue stars predicted in the image,
// candidate pairs turned into weighted matches, residual RMS by zone and how
// far from the centre the matches reach.

#include <cstdint>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/skyfit_solver_backend.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"

struct ZoneRmsResult {
    double rms_all = 0.0;
    double rms_outer = 0.0;  // r_norm >= 0.6
    double rms_inner = 0.0;  // r_norm <= 0.35
};

// Residual RMS overall, near the edge and near the centre; +infinity when no
// pair counts. `residuals_out` (optional) receives the solver's residuals.
ZoneRmsResult ZoneRms(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                      const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                      const SkyFitSolution& solution, double cx, double cy, const ProjectionContext& projection,
                      std::vector<StarResidual>* residuals_out);

// Catalogue stars predicted in the image (up to 32 px outside it), in list order.
std::vector<ProjectedStar> ProjectCatalogStars(const std::vector<CatalogStar>& stars, const SkyFitSolution& solution,
                                               const ProjectionContext& projection, std::int32_t width,
                                               std::int32_t height, double cx, double cy);

// One match per pair; weight falls from 1 to 0.35 with the pair's distance.
std::vector<StarMatch> PairsToMatches(const std::vector<StarObservation>& observations,
                                      const std::vector<CatalogStar>& stars, const std::vector<MatchPair>& pairs,
                                      double radius);

// Largest normalised radius of a matched observation; 0 without matches.
double MatchCoverage(const std::vector<StarObservation>& observations, const std::vector<StarMatch>& matches, double cx,
                     double cy);

// max(hypot(cx, cy), 1).
double HalfDiagonal(double cx, double cy);

// The first observation with `id`, or null.
const StarObservation* FindObservationById(const std::vector<StarObservation>& observations, std::int32_t id);

// The solver's fits as AutoSolve takes them: a result whose scale is not
// positive (the sky turned through the projection's centre) counts as a
// failed fit and leaves `solution` as it was.
bool SolvePointingChecked(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                          const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                          double cy, SkyFitSolution& solution, const ProjectionContext& projection);
bool SolveDistortionChecked(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                            double cy, SkyFitSolution& solution, const ProjectionContext& projection);
