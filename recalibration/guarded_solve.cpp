/*
 * Calls the solver, tests what it returns before a caller may use it, and converts a fit into a
 * stored form that is proved by carrying it back to the event time. The solver functions share the
 * backend's last_error text, which is read straight after a failed call, before another call can
 * replace it. The conversion works on the fit alone and reports failure as a plain false, and a
 * refused solve is handed over together with its reason code.
 */
#include "recalibration/guarded_solve.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "astro/time_coords.h"
#include "recalibration/recalibration_reason.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// In radians; 1e-10 is about 0.00002 arcseconds.
constexpr double kStoredTolerance = 1e-10;

}  // namespace

int SolverFailureReason(const SkyFitSolverBackend& backend) {
    return backend.last_error == "solver_invariant_violation" ? recalibration_reason::kSolverInvariantViolation
                                                              : recalibration_reason::kSolverFailed;
}

// The solution is both the starting point and the result. With too few matches it is left
// untouched, but after a failed or refused solver call it is not restored, so the caller must not
// go on using it.
bool SolveFixedScaleChecked(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                            double cy, const ProjectionContext& context, SkyFitSolution& solution, int& reason) {
    if (matches.size() < 4) {
        reason = recalibration_reason::kTooFewMatches;
        return false;
    }
    // The solver overwrites the solution, so the terms it must leave alone can be compared only
    // with a copy taken beforehand.
    const SkyFitSolution before = solution;
    if (!backend.SolveFixedScalePointing(observations, stars, matches, cx, cy, solution, context)) {
        reason = SolverFailureReason(backend);
        return false;
    }
    if (!solution.IsValid() || !before.SameFixedTerms(solution) || !solution.converged) {
        reason = recalibration_reason::kSolverInvariantViolation;
        return false;
    }
    return true;
}

int ComputeCheckedResiduals(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                            const SkyFitSolution& solution, double cx, double cy, const ProjectionContext& context,
                            std::vector<StarResidual>& residuals) {
    if (!backend.ComputeResiduals(observations, stars, matches, solution, cx, cy, residuals, context)) {
        return SolverFailureReason(backend);
    }
    // Residuals are paired with matches by position, so a list of another length cannot be
    // assigned to them.
    if (residuals.size() != matches.size()) return recalibration_reason::kSolverInvariantViolation;
    for (const StarResidual& r : residuals) {
        const double h = std::hypot(r.dx, r.dy);
        const bool finite = std::isfinite(r.dx) && std::isfinite(r.dy) && std::isfinite(r.radial_err_px) &&
                            std::isfinite(r.angular_err_arcsec);
        // The finite test is needed because comparisons with NaN are false and would let it
        // through. The radial error must then equal the length of (dx, dy): for 3 and 4 that is 5,
        // with a tolerance of 5e-9, and below one pixel the tolerance stays at 1e-9.
        if (!finite || r.radial_err_px < 0.0 || std::fabs(r.radial_err_px - h) > 1e-9 * std::max(1.0, h)) {
            return recalibration_reason::kSolverInvariantViolation;
        }
    }
    return 0;
}

bool MakeStoredEventSolution(const SkyFitSolution& fit, const ProjectionContext& context, double cx, double cy,
                             SkyFitSolution& out) {
    out = fit;
    SkyFitPointing& p = out.pointing;
    // Only a fit on apparent places has a refracted centre; the carry below
    // refracts it back under the same flag.
    if (context.refraction) CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, p.ra0_rad, p.dec0_rad);
    // fmod keeps the sign of its input, so a right ascension of -0.5 stays negative until the next
    // line turns it into about 5.783.
    p.ra0_rad = std::fmod(p.ra0_rad, kTwoPi);
    if (p.ra0_rad < 0.0) p.ra0_rad += kTwoPi;
    if (!std::isfinite(p.ra0_rad) || !std::isfinite(p.dec0_rad)) return false;
    p.ref_time_unix = fit.pointing.ref_time_unix;
    p.pos_angle_ref_rad = p.roll_rad;
    SkyFitPointing carried;
    // Finds the stored roll by trial: carry it to the event time, measure how far the result
    // misses the fitted roll, and add that miss. The remainder takes the short way round, so a
    // difference of 6.2 counts as about -0.083. Eight rounds may end without reaching 1e-12, which
    // is why the result is still compared below.
    for (int round = 0; round < 8; ++round) {
        RotatePointingToTime(p, context, cx, cy, carried, &out.distortion);
        const double d = std::remainder(fit.pointing.roll_rad - carried.roll_rad, kTwoPi);
        p.roll_rad = std::remainder(p.roll_rad + d, kTwoPi);
        p.pos_angle_ref_rad = p.roll_rad;
        if (std::fabs(d) <= 1e-12) break;
    }
    // The loop changes the roll after its last carry, so the comparison needs a fresh carry with
    // the final value.
    RotatePointingToTime(p, context, cx, cy, carried, &out.distortion);
    p.scale_x = fit.pointing.scale_x;
    p.scale_y = fit.pointing.scale_y;
    p.f_scale_px_per_deg = fit.pointing.f_scale_px_per_deg;
    p.ref_time_unix = fit.pointing.ref_time_unix;
    // RA alone is ill-conditioned near the pole: its miss counts as arc on the sky.
    const double ra_miss =
        std::remainder(carried.ra0_rad - fit.pointing.ra0_rad, kTwoPi) * std::cos(fit.pointing.dec0_rad);
    return std::fabs(ra_miss) <= kStoredTolerance &&
           std::fabs(carried.dec0_rad - fit.pointing.dec0_rad) <= kStoredTolerance &&
           std::fabs(std::remainder(carried.roll_rad - fit.pointing.roll_rad, kTwoPi)) <= kStoredTolerance &&
           out.IsValid();
}

void RejectEventSolve(EventSolveResult& output, EventSolveResult&& working, int code) {
    working.accepted = false;
    working.reason = code;
    output = std::move(working);
    // Leaves the caller a default result in place of a moved-from one.
    working = EventSolveResult{};
}
