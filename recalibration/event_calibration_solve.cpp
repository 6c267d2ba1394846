/*
 * Matches one event's stars to the catalogue, refits the pointing in two stages and judges the
 * outcome on validation matches kept out of both fits. A wide-radius match about the carried base
 * is split by grid into train and validation parts. The coarse fit uses train, the tight-radius
 * match about that fit keeps the same validation choice, and RobustRefit then clips and refits
 * train alone. Figures are measured on the solution in its stored form, and the gates compare them
 * with the limits. One working result gathers observations, matches, flags and solution along the
 * way, and a refusal hands it to RejectEventSolve with a reason code.
 */
#include "recalibration/event_calibration_solve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>
#include <utility>

#include "astro/projection.h"
#include "recalibration/event_reference_stars.h"
#include "recalibration/event_solve_helpers.h"
#include "recalibration/grid_coverage.h"
#include "recalibration/guarded_solve.h"
#include "recalibration/match_split.h"
#include "recalibration/residual_statistics.h"
#include "recalibration/robust_statistics.h"

namespace {

namespace rr = recalibration_reason;

// The first catalogue fault, or 0.
int CheckCatalog(CatalogView catalog) {
    if (catalog.count == 0 || catalog.stars == nullptr) return rr::kCatalogUnavailable;
    const double two_pi = 2.0 * std::numbers::pi;
    const double half_pi = 0.5 * std::numbers::pi;
    std::unordered_set<std::int32_t> seen;
    seen.reserve(catalog.count);
    for (std::size_t i = 0; i < catalog.count; ++i) {
        const CatalogStar& s = catalog.stars[i];
        // One bad or repeated star refuses the whole catalogue, since matches name stars by hr and
        // a repeated hr would make that reference ambiguous. Right ascension is half-open, so 0
        // passes and 2 pi does not, while both poles are valid declinations.
        const bool sound = s.hr >= 0 && std::isfinite(s.ra_rad) && s.ra_rad >= 0.0 && s.ra_rad < two_pi &&
                           std::isfinite(s.dec_rad) && s.dec_rad >= -half_pi && s.dec_rad <= half_pi &&
                           std::isfinite(s.vmag) && std::isfinite(s.bv);
        if (!sound || !seen.insert(s.hr).second) return rr::kCatalogUnavailable;
    }
    return 0;
}

// Longitude is accepted from -360 to 360, so both the signed and the 0 to 360 conventions pass. An
// event time of zero or less is refused, as are NaN and infinities in the time or the coordinates.
bool SiteIsSound(double event_time, const StationCfg& station) {
    const double lat = station.latitude;
    const double lon = station.longitude;
    return std::isfinite(event_time) && event_time > 0.0 && std::isfinite(lat) && std::isfinite(lon) &&
           std::isfinite(station.altitude) && lat >= -90.0 && lat <= 90.0 && lon >= -360.0 && lon <= 360.0;
}

// Every observation on a usable pixel (rounded, clamped into the image).
bool ObservationsOnUsablePixels(const std::vector<StarObservation>& observations, const EventFrameAnalysis& analysis,
                                int width, int height) {
    for (const StarObservation& o : observations) {
        // The clamp matters at the far edge: with a width of 1920, x = 1919.6 rounds to 1920 and
        // is brought back to column 1919. The index below needs a mask of exactly width * height
        // bytes, which the caller checks first.
        const long col = std::clamp(std::lround(o.x), 0L, static_cast<long>(width - 1));
        const long row = std::clamp(std::lround(o.y), 0L, static_cast<long>(height - 1));
        if (analysis.usable_mask[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                 static_cast<std::size_t>(col)] == 0) {
            return false;
        }
    }
    return true;
}

// Compares observation ids only, so a star counts as shared even when the two lists pair it with
// different catalogue entries.
bool SharesObservation(const std::vector<StarMatch>& a, const std::vector<StarMatch>& b) {
    std::unordered_set<std::int32_t> ids;
    for (const StarMatch& m : b) ids.insert(m.obs_id);
    for (const StarMatch& m : a) {
        if (ids.count(m.obs_id) != 0) return true;
    }
    return false;
}

// The refit's clip is no tighter than centroids can be measured: on a tighter
// one a good fit loses a sound match or two on every refit and never settles.
constexpr double kResidualMadFloorPx = 0.2;

// Fixed for the whole solve once filled in: both fits and the residual checks use this one context
// and image centre, so their pixel errors can be compared.
struct SolveSetUp {
    ProjectionContext context;
    double cx = 0.0;
    double cy = 0.0;
    int width = 0;
    int height = 0;
};

// The robust refit over T: at most three fits, dropping matches beyond the
// clip; 0 or a reason. `train` ends as the final T.
int RobustRefit(SkyFitSolverBackend& solver, const EventSolveResult& working, const ProjectedCatalog& reference,
                const SolveSetUp& set_up, double final_radius, std::vector<StarMatch>& train,
                SkyFitSolution& solution) {
    for (int iteration = 0; iteration < 3; ++iteration) {
        if (train.size() < 4) return rr::kTooFewMatches;
        // Kept to prove that the backend moved only what it may: a fit that alters a fixed term is
        // refused even if it converged.
        const SkyFitSolution before = solution;
        if (!solver.SolveFixedScalePointing(working.observations, reference.stars, train, set_up.cx, set_up.cy,
                                            solution, set_up.context)) {
            return SolverFailureReason(solver);
        }
        if (!solution.IsValid() || !before.SameFixedTerms(solution) || !solution.converged) {
            return rr::kSolverInvariantViolation;
        }
        // Residuals are taken from the stored form of the fit, so the clip judges the solution
        // that would be saved and not the backend's working one.
        SkyFitSolution stored;
        if (!MakeStoredEventSolution(solution, set_up.context, set_up.cx, set_up.cy, stored)) {
            return rr::kSolverInvariantViolation;
        }
        std::vector<StarResidual> residuals;
        const int code = ComputeCheckedResiduals(solver, working.observations, reference.stars, train, stored,
                                                 set_up.cx, set_up.cy, set_up.context, residuals);
        if (code != 0) return code;
        std::vector<double> errors;
        errors.reserve(residuals.size());
        for (const StarResidual& r : residuals) errors.push_back(r.radial_err_px);
        const double median = MedianOfValues(errors);
        const double mad = MedianAbsoluteDeviation(errors, median);
        // The spread is widened to the floor first and the result capped by the match radius. With
        // a median of 0.3 and a MAD of 0.05 the clip is 0.3 + kClipSigmas * 0.2, or final_radius
        // if that is smaller. The cap means a poor fit cannot raise its own limit past the
        // matching radius.
        const double threshold = std::min(median + kClipSigmas * std::max(mad, kResidualMadFloorPx), final_radius);
        std::vector<StarMatch> kept;
        // errors[i] belongs to train[i], so this relies on the residuals coming back in the order
        // of the matches.
        for (std::size_t i = 0; i < train.size(); ++i) {
            if (errors[i] <= threshold) kept.push_back(train[i]);
        }
        if (kept.size() < 4) return rr::kTooFewInliers;
        // Success means the last fit used exactly the matches that survive its own clip. For
        // example 20 matches may shrink to 18, then 17, but the third fit must keep all 17; if it
        // still drops one, the refit counts as unsettled and is refused.
        if (kept.size() == train.size()) return 0;
        if (iteration == 2) return rr::kSolverInvariantViolation;
        train = std::move(kept);
    }
    return 0;
}

}  // namespace

// Besides convergence and validity this asks for a root fingerprint and a canonical pointing. A
// negative id marks a calibration that is not stored.
bool IsUsableBase(const CalibrationSnapshot& base) {
    return base.calibration_id >= 0 && !base.root_fingerprint.empty() && base.solution.converged &&
           base.solution.IsValid() && IsCanonicalPointing(base.solution.pointing);
}

EventSolveResult SolveEventCalibration(const EventFrameAnalysis& analysis, const CalibrationSnapshot& base,
                                       double event_time, const StationCfg& station,
                                       const EventRecalibrationConfig& config, CatalogView catalog,
                                       SkyFitSolverBackend& solver) {
    EventSolveResult output;
    EventSolveResult w;
    w.solution = base.solution;
    w.observations = analysis.stars;
    // Moves both results away, so it may run only once and its value must be returned at once; w
    // and output are not to be read afterwards.
    auto reject = [&](int code) {
        RejectEventSolve(output, std::move(w), code);
        return std::move(output);
    };

    // The frame's own reason is passed on, and a refusal that came without one is reported as too
    // few stars.
    if (!analysis.accepted) return reject(analysis.reason != 0 ? analysis.reason : rr::kTooFewStars);
    SolveSetUp s;
    s.width = base.width;
    s.height = base.height;
    // Must come before the pixel test further down, which indexes the mask by the base's width and
    // height. An empty mask from an unusable frame also ends here.
    if (s.width < 1 || s.height < 1 ||
        analysis.usable_mask.size() != static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height)) {
        return reject(rr::kResolutionMismatch);
    }
    if (!IsUsableBase(base)) return reject(rr::kNoBaseCalibration);
    if (!SiteIsSound(event_time, station)) return reject(rr::kSolverInvariantViolation);
    if (const int code = CheckCatalog(catalog); code != 0) return reject(code);
    if (!solver.SupportsFixedScalePointing()) return reject(rr::kUnsupportedSolver);
    // Tells two failures of the validation apart: duplicates are reported as a matching problem,
    // other faults as missing stars.
    bool duplicate = false;
    if (!ValidateEventObservations(w.observations, s.width, s.height, duplicate)) {
        return reject(duplicate ? rr::kTooFewMatches : rr::kTooFewStars);
    }
    if (!ObservationsOnUsablePixels(w.observations, analysis, s.width, s.height) || w.observations.size() < 4) {
        return reject(rr::kTooFewStars);
    }

    const EventRecalibrationConfig limits = NormalizeRecalibrationConfig(config);
    // Fit as the base was fitted, so the event's solution maps alike.
    s.context = SiteContext(station.latitude, station.longitude, event_time, base.solution.pointing.refraction);
    if (!std::isfinite(s.context.jd) || s.context.jd <= 0.0) return reject(rr::kSolverInvariantViolation);
    s.cx = s.width * 0.5;
    s.cy = s.height * 0.5;

    // From here w.solution is the base moved to the event time, the starting point for the coarse
    // projection and fit.
    if (!CarryCalibrationToEventTime(base, event_time, s.context, w.solution)) {
        return reject(rr::kSolverInvariantViolation);
    }

    // Coarse stage: wide radius about the carried base.
    ProjectedCatalog p1 = ProjectCatalogForEvent(catalog, w.solution, s.context, s.width, s.height);
    std::vector<StarMatch> m1 = MatchEventStars(w.observations, p1, limits.initial_radius_px);
    MatchSplit s1 = SplitMatchesByGrid(m1, w.observations, s.width, s.height);
    // Counts are tested before coverage, so a sparse match is reported as too few matches even if
    // its validation part is thin as well. The projected stars and matches are stored before
    // refusing, so the result shows what was found.
    if (m1.size() < 8 || s1.train.size() < 4) {
        w.catalog_stars = std::move(p1.stars);
        w.matches = std::move(m1);
        return reject(rr::kTooFewMatches);
    }
    if (s1.validation.size() < 4 || !CellsSpanGrid(s1.validation_cells, 4)) {
        w.catalog_stars = std::move(p1.stars);
        w.matches = std::move(m1);
        w.validation_flags = std::move(s1.validation_flags);
        return reject(rr::kPoorGridCoverage);
    }
    int code = 0;
    // Only the train part goes to the backend. The validation matches must stay unseen, or the
    // later comparison with the base would favour the new fit.
    if (!SolveFixedScaleChecked(solver, w.observations, p1.stars, s1.train, s.cx, s.cy, s.context, w.solution, code)) {
        return reject(code);
    }

    // Fine stage: tight radius about the coarse fit, validation kept.
    ProjectedCatalog p2 = ProjectCatalogForEvent(catalog, w.solution, s.context, s.width, s.height);
    const std::vector<StarMatch> m2 = MatchEventStars(w.observations, p2, limits.final_radius_px);
    // The validation choice of the coarse stage is carried over. A fresh split could place stars
    // that already shaped the coarse fit among the judges of the final one; the SharesObservation
    // test below refuses that case.
    MatchSplit s2 = ResplitWithFixedValidation(m2, w.observations, s1.validation, s.width, s.height);
    std::vector<StarMatch> combined = s2.train;
    combined.insert(combined.end(), s2.validation.begin(), s2.validation.end());
    const bool too_few = combined.size() < 8 || s2.train.size() < 4;
    if (too_few || s2.validation.size() < 4 || !CellsSpanGrid(s2.validation_cells, 4) ||
        SharesObservation(s2.validation, s1.train)) {
        w.catalog_stars = std::move(p2.stars);
        w.matches = std::move(combined);
        w.validation_flags = std::move(s2.validation_flags);
        return reject(too_few ? rr::kTooFewMatches : rr::kPoorGridCoverage);
    }

    // A copy, because the refit shrinks it. The combined list keeps the clipped matches, so they
    // still count against the inlier ratio.
    std::vector<StarMatch> train = s2.train;
    // The solution argument is w.solution itself, updated in place while w is also passed as the
    // working result. RobustRefit therefore reads only the observations through that parameter.
    code = RobustRefit(solver, w, p2, s, limits.final_radius_px, train, w.solution);
    if (code != 0) return reject(code);

    w.matches = std::move(combined);
    w.validation_flags = std::move(s2.validation_flags);
    // Flags are looked up by index below, so matches and flags have to be reordered together.
    SortMatchesWithFlags(w.matches, w.validation_flags);
    ProjectedCatalog p3 = ProjectCatalogForEvent(catalog, w.solution, s.context, s.width, s.height);
    w.catalog_stars = p3.stars;
    // The final pointing differs from the one the matches were made with, so a matched star may be
    // absent from the new projection. It is added back, since the residuals need each match's
    // catalogue star. p3 itself stays unextended for the coverage measure.
    if (!AppendMatchedCatalogStars(catalog, w.matches, w.catalog_stars)) return reject(rr::kCatalogUnavailable);

    std::unordered_set<std::int32_t> ids;
    if (!BuildCoverageStarIds(w.catalog_stars, w.matches, ids)) return reject(rr::kSolverInvariantViolation);
    w.figures.match_count = static_cast<std::int32_t>(w.matches.size());
    bool invariant = false;
    if (!MeasureGridCoverage(p3, w.matches, w.observations, analysis, ids, s.width, s.height, limits.min_grid_cells,
                             invariant, w.figures)) {
        return reject(invariant ? rr::kSolverInvariantViolation : rr::kPoorGridCoverage);
    }
    std::unordered_set<std::int32_t> listed;
    for (const CatalogStar& star : w.catalog_stars) listed.insert(star.hr);
    if (HasMatchOutsideCatalog(w.matches, listed)) return reject(rr::kSolverInvariantViolation);

    SkyFitSolution stored;
    if (!MakeStoredEventSolution(w.solution, s.context, s.cx, s.cy, stored)) {
        return reject(rr::kSolverInvariantViolation);
    }
    code = ComputeCheckedResiduals(solver, w.observations, w.catalog_stars, w.matches, stored, s.cx, s.cy, s.context,
                                   w.residuals);
    if (code != 0) return reject(code);
    std::vector<StarMatch> validation;
    // Rebuilt from the flags after sorting, so it follows the order of w.matches.
    for (std::size_t i = 0; i < w.matches.size(); ++i) {
        if (w.validation_flags[i] != 0) validation.push_back(w.matches[i]);
    }

    std::vector<StarResidual> rt;
    std::vector<StarResidual> rb;
    std::vector<StarResidual> rv;
    code = ComputeCheckedResiduals(solver, w.observations, w.catalog_stars, train, stored, s.cx, s.cy, s.context, rt);
    if (code != 0) return reject(code);
    // The base is measured on the same validation matches and in the same event context as the new
    // solution, which makes the two RMS values comparable in the improvement gate.
    code = ComputeCheckedResiduals(solver, w.observations, w.catalog_stars, validation, base.solution, s.cx, s.cy,
                                   s.context, rb);
    if (code != 0) return reject(code);
    code =
        ComputeCheckedResiduals(solver, w.observations, w.catalog_stars, validation, stored, s.cx, s.cy, s.context, rv);
    if (code != 0) return reject(code);
    EventSolveFigures& f = w.figures;
    f.train_rms_px = ResidualRms(rt);
    f.base_validation_rms_px = ResidualRms(rb);
    f.validation_rms_px = ResidualRms(rv);
    f.validation_p90_px = ResidualP90(rv);
    f.validation_max_px = 0.0;
    std::int32_t validation_inliers = 0;
    for (const StarResidual& r : rv) {
        f.validation_max_px = std::max(f.validation_max_px, r.radial_err_px);
        if (r.radial_err_px <= limits.final_radius_px) ++validation_inliers;
    }
    // Train matches count if they survived the clip, validation matches if they lie within the
    // final radius. With 14 train matches of which 12 survive, and 5 of 6 validation matches
    // inside, that is 17 of 20, a ratio of 0.85.
    f.inlier_count = static_cast<std::int32_t>(train.size()) + validation_inliers;
    f.inlier_ratio = w.matches.empty() ? 0.0 : static_cast<double>(f.inlier_count) / w.matches.size();

    if (!MeasureCalibrationShift(base, w.solution, s.context, f.center_shift_px, f.edge_shift_px)) {
        return reject(rr::kSolverInvariantViolation);
    }
    // Lower is better: error raises the score, while covered cells and inliers lower it. An RMS of
    // 0.5 with 8 cells, 30 inliers and a P90 of 0.8 gives 0.5 - 0.08 - 0.03 + 0.0008 = 0.3908.
    f.rank_score =
        f.validation_rms_px - 0.01 * f.grid_cell_count - 0.001 * f.inlier_count + 0.001 * f.validation_p90_px;
    if (!std::isfinite(f.rank_score)) return reject(rr::kSolverInvariantViolation);

    stored.inliers = f.inlier_count;
    stored.total = static_cast<std::int32_t>(w.matches.size());
    stored.rms_px = f.train_rms_px;
    // The pixel RMS times the mean of the two axis scales: scales of 60 and 62 with an RMS of 0.5
    // give 122 * 0.5 * 0.5 = 30.5.
    stored.rms_arcsec = (stored.pointing.scale_x + stored.pointing.scale_y) * f.train_rms_px * 0.5;
    stored.converged = true;
    w.solution = std::move(stored);

    // The reference time is meant to differ from the base, so it is set to the event's before the
    // fixed terms are compared; the rest of them must have come through the solve unchanged.
    SkyFitSolution carried_base = base.solution;
    carried_base.pointing.ref_time_unix = event_time;
    if (!ValidateSolveFigures(f) || !w.solution.IsValid() || !w.solution.converged ||
        !carried_base.SameFixedTerms(w.solution)) {
        return reject(rr::kSolverInvariantViolation);
    }

    // The quality gates run last, with the figures complete, and the first to fail names the
    // reason. Values equal to a limit pass.
    if (f.inlier_count < limits.min_inliers) return reject(rr::kTooFewInliers);
    if (f.inlier_ratio < limits.min_inlier_ratio) return reject(rr::kPoorInlierRatio);
    // The new fit must beat the base by a fraction, not merely match it: with min_improvement at
    // 0.1 and a base RMS of 2.0 px, 1.8 px or less is needed.
    if (f.validation_rms_px > (1.0 - limits.min_improvement) * f.base_validation_rms_px) {
        return reject(rr::kInsufficientImprovement);
    }
    if (f.center_shift_px > limits.max_center_shift_px) return reject(rr::kCenterShiftExceeded);
    if (f.edge_shift_px > limits.max_edge_shift_px) return reject(rr::kEdgeShiftExceeded);
    w.accepted = true;
    w.reason = rr::kNone;
    return w;
}
