/*
 * Provides the measuring and converting steps between the solver calls of an AutoSolve fit.
 * Catalogue stars are projected to distorted pixels, index pairs from the matcher become weighted
 * matches by id, the checked solvers fit those on a copy, and the residuals are reduced to RMS
 * values. Nothing is stored between calls; zone and coverage figures share one radius scale
 * because both normalise by HalfDiagonal.
 */
#include "solve/auto_solve_fit_tools.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solve/auto_solve_anchors.h"
#include "solve/star_matching.h"

double HalfDiagonal(double cx, double cy) {
    // A centre of (300, 400) gives 500. The floor keeps the normalising length above zero when the
    // centre is at the origin.
    return std::max(std::hypot(cx, cy), 1.0);
}

// The pointer refers into the caller's vector and is valid only until that vector is changed or
// destroyed.
const StarObservation* FindObservationById(const std::vector<StarObservation>& observations, std::int32_t id) {
    for (const StarObservation& o : observations)
        if (o.id == id) return &o;
    return nullptr;
}

ZoneRmsResult ZoneRms(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                      const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                      const SkyFitSolution& solution, double cx, double cy, const ProjectionContext& projection,
                      std::vector<StarResidual>* residuals_out) {
    std::vector<StarResidual> residuals;
    backend.ComputeResiduals(observations, stars, matches, solution, cx, cy, residuals, projection);
    // Copied out before the early returns, so the caller's list is replaced even when the RMS
    // comes back infinite.
    if (residuals_out) *residuals_out = residuals;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Infinity makes a fit without usable pairs fail the callers' isfinite tests instead of
    // looking perfect.
    ZoneRmsResult z{kInf, kInf, kInf};
    if (residuals.empty()) return z;

    const double hd = HalfDiagonal(cx, cy);
    double sum_all = 0.0, sum_outer = 0.0, sum_inner = 0.0;
    int n_all = 0, n_outer = 0, n_inner = 0;
    // residuals[k] is taken to belong to matches[k]. Errors of 3 and 4 px give sqrt(25 / 2) = 3.54
    // px.
    for (std::size_t k = 0; k < residuals.size() && k < matches.size(); ++k) {
        const StarObservation* o = FindObservationById(observations, matches[k].obs_id);
        if (!o) continue;
        const double e = residuals[k].radial_err_px * residuals[k].radial_err_px;
        sum_all += e;
        ++n_all;
        const double r = NormalizedRadius(o->x, o->y, cx, cy, hd);
        // Pairs between 0.35 and 0.6 enter the overall figure but neither zone.
        if (r >= 0.6) {
            sum_outer += e;
            ++n_outer;
        }
        if (r <= 0.35) {
            sum_inner += e;
            ++n_inner;
        }
    }
    if (n_all == 0) return z;
    z.rms_all = std::sqrt(sum_all / n_all);
    // A zone without pairs borrows the overall RMS, so it stays finite whenever the overall value
    // is.
    z.rms_outer = n_outer > 0 ? std::sqrt(sum_outer / n_outer) : z.rms_all;
    z.rms_inner = n_inner > 0 ? std::sqrt(sum_inner / n_inner) : z.rms_all;
    return z;
}

std::vector<ProjectedStar> ProjectCatalogStars(const std::vector<CatalogStar>& stars, const SkyFitSolution& solution,
                                               const ProjectionContext& projection, std::int32_t width,
                                               std::int32_t height, double cx, double cy) {
    SkyFitPointing pointing;
    RotatePointingToTime(solution.pointing, projection, cx, cy, pointing, &solution.distortion);
    const double hd = HalfDiagonal(cx, cy);
    std::vector<ProjectedStar> out;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        double x = 0.0;
        double y = 0.0;
        if (!ProjectJ2000ToPixel(pointing, projection, stars[i].ra_rad, stars[i].dec_rad, cx, cy, x, y)) continue;
        double dx = x - cx;
        double dy = y - cy;
        // Distortion acts on the offset from the centre and changes dx and dy in place, hence the
        // split and the re-adding around it.
        solution.distortion.Distort(cx, cy, dx, dy);
        const double xd = cx + dx;
        const double yd = cy + dy;
        if (xd < -32.0 || yd < -32.0 || xd > width + 32.0 || yd > height + 32.0) continue;
        // Stores the index in `stars`; skipped stars make positions in `out` differ from it.
        out.push_back(ProjectedStar{static_cast<std::int32_t>(i), xd, yd, NormalizedRadius(xd, yd, cx, cy, hd)});
    }
    return out;
}

std::vector<StarMatch> PairsToMatches(const std::vector<StarObservation>& observations,
                                      const std::vector<CatalogStar>& stars, const std::vector<MatchPair>& pairs,
                                      double radius) {
    std::vector<StarMatch> out;
    out.reserve(pairs.size());
    for (const MatchPair& p : pairs) {
        // With a radius of 8 px, a pair 1.6 px apart or closer weighs 1.0, one at 4 px 0.7, and
        // one at 8 px would get 0.2 but is held at 0.35.
        const double w = std::clamp(1.2 - p.distance_px / std::max(1.0, radius), 0.35, 1.0);
        // The pairs carry indices, so both vectors must be the ones the matching ran on, in the
        // same order.
        out.push_back(MakeStarMatch(observations[static_cast<std::size_t>(p.observation_index)].id,
                                    stars[static_cast<std::size_t>(p.catalog_index)].hr, w));
    }
    return out;
}

double MatchCoverage(const std::vector<StarObservation>& observations, const std::vector<StarMatch>& matches, double cx,
                     double cy) {
    const double hd = HalfDiagonal(cx, cy);
    // A maximum, not an average: one matched star near a corner is enough for high coverage.
    // Matches without an observation are ignored.
    double best = 0.0;
    for (const StarMatch& m : matches)
        if (const StarObservation* o = FindObservationById(observations, m.obs_id))
            best = std::max(best, NormalizedRadius(o->x, o->y, cx, cy, hd));
    return best;
}

namespace {

bool PositiveScale(const SkyFitSolution& s) {
    // A scale that is NaN fails these comparisons too.
    return s.pointing.scale_x > 0.0 && s.pointing.scale_y > 0.0;
}

}  // namespace

bool SolvePointingChecked(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                          const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                          double cy, SkyFitSolution& solution, const ProjectionContext& projection) {
    // The backend works on a copy, so whatever it writes before failing never reaches the caller.
    SkyFitSolution fitted = solution;
    if (!backend.SolvePointing(observations, stars, matches, cx, cy, fitted, projection) || !PositiveScale(fitted))
        return false;
    solution = std::move(fitted);
    return true;
}

bool SolveDistortionChecked(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                            double cy, SkyFitSolution& solution, const ProjectionContext& projection) {
    // The copy also hands over the distortion type and starting parameters, which the caller must
    // have set beforehand.
    SkyFitSolution fitted = solution;
    if (!backend.SolveDistortion(observations, stars, matches, cx, cy, fitted, projection) || !PositiveScale(fitted))
        return false;
    solution = std::move(fitted);
    return true;
}
