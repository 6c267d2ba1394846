#pragma once
// Refinement: the stage-1 pointing matched against the catalogue over the
// whole frame with shrinking radii, the requested distortion model fitted
// once the matches reach far enough, the best pass kept and trimmed.

#include <cstdint>
#include <string>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/skyfit_solver_backend.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"

struct RefineResult {
    bool ok = false;
    SkyFitSolution solution;
    std::vector<StarMatch> matches;
    std::vector<StarResidual> residuals;
    std::string model = "pointing";
    bool fell_back = false;  // the requested model failed; poly3 replaced it
    double rms = 0.0;
    std::string detail;
    bool by_chance = false;  // failed because its pointing holds no more pairs than chance gives
};

// "pointing", "radial3", "radial5", "poly3", "poly3r3", "poly3r5".
const char* AutoSolveModelKey(DistortionType type);

// Pairs within `radius` px that the solution would find among random
// observations: the catalogue stars it puts in the frame times the pool's
// density times the circle. The refinement weighs against it the pairs its
// pointing alone holds, so a distortion's own freedom cannot pass for stars.
double ChancePairs(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                   const SkyFitSolution& solution, double cx, double cy, std::int32_t width, std::int32_t height,
                   const ProjectionContext& projection, double radius);

RefineResult RefineSolution(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const SkyFitSolution& initial, double cx, double cy,
                            std::int32_t width, std::int32_t height, const ProjectionContext& projection,
                            double stage1_rms, const SkyFitDistortion& requested);
