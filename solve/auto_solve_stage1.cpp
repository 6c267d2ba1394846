/*
 * Fits a distortion-free pointing to at most 16 leading anchors, then alternates between dropping
 * pairs with large residuals and solving again. Up to three solves run, all on the same result
 * record. A last measurement decides whether the fit passes.
 */
#include "solve/auto_solve_stage1.h"

#include <algorithm>
#include <cmath>

#include "solve/auto_solve_fit_tools.h"
#include "solve/star_matching.h"

namespace {

constexpr std::size_t kMaxFitAnchors = 16;
constexpr int kMaxSolves = 3;
constexpr double kGatePx = 10.0;

// max(min(2.2 rms, 9), 4); NaN gives 9.
double Tolerance(double rms) {
    // An rms of 1 gives 4, 3 gives 6.6 and 5 gives 9. NaN needs its own case because std::min and
    // std::max would pass it on, and no residual would then compare as within tolerance.
    const double t = 2.2 * rms;
    const double capped = std::isnan(t) ? 9.0 : std::min(t, 9.0);
    return std::max(capped, 4.0);
}

}  // namespace

void MakePointingOnly(SkyFitDistortion& distortion) {
    distortion.type = 0;
    distortion.params.clear();
    distortion.params_fwd_x.clear();
    distortion.params_fwd_y.clear();
    distortion.params_rev_x.clear();
    distortion.params_rev_y.clear();
}

Stage1Result FitStage1Pointing(SkyFitSolverBackend& backend, const std::vector<AutoSolveAnchor>& anchors,
                               const SkyFitSolution& initial, double cx, double cy,
                               const ProjectionContext& projection) {
    Stage1Result r;
    if (anchors.size() < kMinAnchors) {
        r.detail = "anchor 过少";
        return r;
    }
    const std::size_t used = std::min(anchors.size(), kMaxFitAnchors);
    for (std::size_t i = 0; i < used; ++i) {
        r.observations.push_back(anchors[i].observation);
        r.stars.push_back(anchors[i].star);
        r.matches.push_back(MakeStarMatch(anchors[i].observation.id, anchors[i].star.hr, anchors[i].weight));
    }
    r.solution = initial;
    MakePointingOnly(r.solution.distortion);

    for (int solve = 1; solve <= kMaxSolves; ++solve) {
        if (!SolvePointingChecked(backend, r.observations, r.stars, r.matches, cx, cy, r.solution, projection)) {
            r.detail = "Stage 1 pointing 拟合失败";
            return r;
        }
        r.rms =
            ZoneRms(backend, r.observations, r.stars, r.matches, r.solution, cx, cy, projection, &r.residuals).rms_all;
        const double t = Tolerance(r.rms);
        std::vector<StarMatch> kept;
        // Residual j belongs to match j; a NaN residual fails the test and its pair is dropped.
        for (std::size_t j = 0; j < r.matches.size() && j < r.residuals.size(); ++j)
            if (r.residuals[j].radial_err_px <= t) kept.push_back(r.matches[j]);
        // Stops when nothing was dropped or too few would remain: if 5 of 7 pairs pass, all 7
        // stay.
        if (kept.size() >= r.matches.size() || kept.size() < kMinAnchors) break;
        r.matches = std::move(kept);
    }

    // The third round may trim matches without another solve, so residuals are measured again to
    // line up with the final list.
    const ZoneRmsResult z =
        ZoneRms(backend, r.observations, r.stars, r.matches, r.solution, cx, cy, projection, &r.residuals);
    r.rms = z.rms_all;
    if (std::isfinite(z.rms_all) && z.rms_all <= kGatePx && z.rms_inner <= kGatePx) {
        r.ok = true;
    } else {
        r.detail = "Stage 1 RMS gate 未通过";
    }
    return r;
}
