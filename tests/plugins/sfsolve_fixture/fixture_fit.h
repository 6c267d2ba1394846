#pragma once
// The test solver's fits, in the program's own records. Every catalogue star
// is predicted exactly as the host projects it: the pointing carried to the
// context's moment (RotatePointingToTime), ProjectJ2000ToPixel (which refracts
// once when the context asks), then the distortion's Distort about (cx, cy).

#include <string>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "plugins/api/sfsolve_records.h"

namespace sfsolve_fixture {

// One match resolved to its two records.
struct Pair {
    const StarObservation* observation = nullptr;
    const CatalogStar* star = nullptr;
    double weight = 1.0;
};

struct Problem {
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> stars;
    std::vector<StarMatch> matches;
    double cx = 0.0;
    double cy = 0.0;
    ProjectionContext projection;
};

// Pairs of every match, in match order; false with a text for an unknown id.
bool ResolvePairs(const Problem& problem, std::vector<Pair>& pairs, std::string& error);

// The solution's pointing carried to the problem's moment, as the host projects with it.
SkyFitPointing PointingAtMoment(const SkyFitSolution& solution, const Problem& problem);
// Where `star` lands before the lens under a pointing from PointingAtMoment.
bool ProjectUndistorted(const SkyFitPointing& at, const Problem& problem, const CatalogStar& star, double& x,
                        double& y);
// Moves a position from before the lens to the image; false when it is not finite.
bool ApplyLens(const SkyFitSolution& solution, const Problem& problem, double& x, double& y);

// Damped least squares fits; each leaves the solution's other fields as they
// were and fills rms_px, rms_arcsec, inliers, total and converged.
bool FitPointing(const Problem& problem, SkyFitSolution& solution, std::string& error);    // ra0, dec0, roll, scale
bool FitFixedScale(const Problem& problem, SkyFitSolution& solution, std::string& error);  // ra0, dec0, roll
// The pointing and the model; a polynomial's shifts and x-axis linear terms are held.
bool FitDistortion(const Problem& problem, SkyFitSolution& solution, std::string& error);
// mag_lev from the matched fluxes; each matched observation's mag from it.
bool FitPhotometry(Problem& problem, SkyFitSolution& solution, std::string& error);

// (dx, dy) = projected catalogue position - observed position.
// `at` is the solution's PointingAtMoment, shared by all pairs of one solution.
StarResidual ResidualOf(const SkyFitSolution& solution, const SkyFitPointing& at, const Problem& problem,
                        const Pair& pair);

}  // namespace sfsolve_fixture
