/*
 * Refines a stage-1 pointing into a solution for the whole frame, adding lens distortion where the
 * pairs support it. RefineSolution pairs, fits and projects again with shrinking radii; `working`
 * carries the latest usable fit into the next pass, while the RefineResult keeps the best-scored
 * one. A distortion result is then trimmed of its worst pairs. Before acceptance the result must
 * have enough pairs, a low RMS and clearly more pairs than chance would supply, judged by
 * FitPointingOnly and ChancePairs. If the distortion does not earn its extra values, the pointing
 * is refitted alone on the pairs it holds.
 */
#include "solve/auto_solve_refine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <spdlog/spdlog.h>

#include "solve/auto_solve_fit_tools.h"
#include "solve/auto_solve_stage1.h"
#include "solve/star_matching.h"
#include "astro/time_coords.h"

namespace {

// Six pairs give twelve coordinates against the four values of a pointing.
constexpr std::size_t kMinPairs = 6;
// Count and reach are both required for a distortion fit: 20 pairs reaching only 0.4 of the way
// out still get a pointing fit, as they say nothing about the edge.
constexpr std::size_t kDistortionPairs = 16;
constexpr double kDistortionCoverage = 0.5;
constexpr double kFullFrame = 1.01;
constexpr double kTrimRadius = 5.0;
// How far the pairs a pointing alone holds must exceed those chance gives.
constexpr double kChanceFactor = 2.0;
// The fewest pairs a result is accepted with.
constexpr std::size_t kAcceptedPairs = 10;

// The type-3 model the refinement falls back to.
SkyFitDistortion Poly3Fallback() {
    // The parameter lists stay as default-constructed, so ResetParams has to follow before a fit
    // uses this model.
    SkyFitDistortion d;
    d.type = 3;
    d.equal_aspect = true;
    d.force_distortion_centre = false;
    d.asymmetry_corr = false;
    return d;
}

// Distortion and flags of `model` over `target`'s own (type, lists, flags).
void TakeModel(SkyFitDistortion& target, const SkyFitDistortion& model) {
    // A field not copied here keeps the target's value, so a new model field has to be added to
    // this list to take effect.
    target.type = model.type;
    target.params = model.params;
    target.params_fwd_x = model.params_fwd_x;
    target.params_fwd_y = model.params_fwd_y;
    target.params_rev_x = model.params_rev_x;
    target.params_rev_y = model.params_rev_y;
    target.equal_aspect = model.equal_aspect;
    target.force_distortion_centre = model.force_distortion_centre;
    target.asymmetry_corr = model.asymmetry_corr;
}

// Values a fit moves: the pointing's four and the model's (a polynomial's on both axes).
double FittedValues(const SkyFitDistortion& d) {
    // If FreeParamCount gives 8, a polynomial counts 4 + 16 = 20 values and a radial model 4 + 8 =
    // 12.
    const int model = d.FreeParamCount();
    return 4.0 + (PolynomialTermCount(d.type) > 0 ? 2.0 * model : model);
}

}  // namespace

// Expected accidental pairs: stars in the frame, times observations per pixel, times the area of
// the pairing circle. With 200 stars and 300 observations on 6000 x 4000 px, a radius of 5 px
// gives about 0.2 pairs and 25 px about 4.9.
double ChancePairs(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                   const SkyFitSolution& solution, double cx, double cy, std::int32_t width, std::int32_t height,
                   const ProjectionContext& projection, double radius) {
    std::size_t in_frame = 0;
    // ProjectCatalogStars also returns stars in a margin around the image; those are left out
    // because the density is taken over the frame itself.
    for (const ProjectedStar& p : ProjectCatalogStars(stars, solution, projection, width, height, cx, cy))
        in_frame += p.x >= 0.0 && p.y >= 0.0 && p.x < width && p.y < height;
    // The floor avoids dividing by zero for an empty frame.
    const double area = std::max(1.0, static_cast<double>(width) * static_cast<double>(height));
    const double density = static_cast<double>(observations.size()) / area;
    return static_cast<double>(in_frame) * density * astro::kPi * radius * radius;
}

namespace {

double SumOfSquares(const std::vector<StarResidual>& residuals) {
    double sum = 0.0;
    for (const StarResidual& r : residuals) sum += r.radial_err_px * r.radial_err_px;
    return sum;
}

// The pointing alone, refitted on the best's pairs: how many of them it holds
// within the pairing radius, and its residuals on all of them.
struct PointingOnly {
    // Stays false when the fit fails or the residuals do not line up with the pairs; `held` is
    // then empty.
    bool fitted = false;
    SkyFitSolution solution;
    std::vector<StarResidual> residuals;  // one per pair of the best
    std::vector<StarMatch> held;          // pairs within the radius
};

PointingOnly FitPointingOnly(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                             const std::vector<CatalogStar>& stars, const RefineResult& best, double radius, double cx,
                             double cy, const ProjectionContext& projection) {
    PointingOnly p;
    p.solution = best.solution;
    MakePointingOnly(p.solution.distortion);
    // A best result without distortion is already a pointing fit and is measured as it stands.
    if (best.solution.distortion.type != 0 &&
        !SolvePointingChecked(backend, observations, stars, best.matches, cx, cy, p.solution, projection))
        return p;
    ZoneRms(backend, observations, stars, best.matches, p.solution, cx, cy, projection, &p.residuals);
    // The loop below reads residuals and matches by one index, so differing lengths end it here.
    if (p.residuals.size() != best.matches.size()) return p;
    p.fitted = true;
    for (std::size_t j = 0; j < best.matches.size(); ++j)
        if (p.residuals[j].radial_err_px <= radius) p.held.push_back(best.matches[j]);
    return p;
}

// A distortion model is trusted when its pairs over-determine it (at least as
// many pairs as values, so as many coordinates again to spare) and it
// explains them better than the pointing alone, per coordinate left free.
bool DistortionEarnsItsValues(const RefineResult& best, const PointingOnly& pointing) {
    // Each pair supplies two coordinates. With 20 pairs, 12 model values and 4 for the pointing,
    // 28 and 36 remain spare: squared sums of 30 and 36 give 1.07 against 1.00, so the distortion
    // loses despite its smaller total. Call this only with a fitted PointingOnly, whose residuals
    // then cover the same pairs.
    const double pairs = static_cast<double>(best.matches.size());
    const double values = FittedValues(best.solution.distortion);
    // Having at least as many pairs as values also keeps both divisors below positive.
    if (pairs < values || best.residuals.size() != best.matches.size()) return false;
    const double spare_model = 2.0 * pairs - values;
    const double spare_pointing = 2.0 * pairs - FittedValues(SkyFitDistortion{});
    return SumOfSquares(best.residuals) / spare_model < SumOfSquares(pointing.residuals) / spare_pointing;
}

}  // namespace

// The key is more than a log label: EvaluateSolvedCrop compares it with "pointing" to choose the
// outcome. Types without a case of their own also yield "pointing".
const char* AutoSolveModelKey(DistortionType type) {
    switch (type) {
        case 1:
            return "radial3";
        case 2:
            return "radial5";
        case 3:
            return "poly3";
        case 4:
            return "poly3r3";
        case 5:
            return "poly3r5";
        default:
            return "pointing";
    }
}

// Callers must test `ok` before using the rest: a failed result may already hold the solution,
// matches and RMS of its best pass, with `detail` giving the reason.
RefineResult RefineSolution(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const SkyFitSolution& initial, double cx, double cy,
                            std::int32_t width, std::int32_t height, const ProjectionContext& projection,
                            double stage1_rms, const SkyFitDistortion& requested) {
    RefineResult result;
    if (stars.empty() || observations.size() < kMinPairs) {
        result.detail = "refine: catalog/observations 不足";
        return result;
    }

    SkyFitDistortion model = requested;
    MakePointingOnly(model);
    // Assigned after MakePointingOnly so that the call cannot undo it. A request of type 0 still
    // tries type 3, and the later checks decide whether it stays.
    model.type = requested.type == 0 ? 3 : requested.type;

    SkyFitSolution working = initial;
    MakePointingOnly(working.distortion);

    // Centre passes: pointing only, on the inner stars first.
    const struct {
        // Pixels for pairing, then the largest normalised radius used. The second pass pairs more
        // tightly but reaches slightly further out.
        double radius;
        double limit;
    } centre_passes[] = {{14.0, 0.55}, {8.0, 0.6}};
    // Lens distortion usually grows away from the centre, so inner stars can correct the pointing
    // before a model exists. A pass that finds too few pairs or fits badly leaves `working` as it
    // was.
    for (const auto& pass : centre_passes) {
        const auto projected = ProjectCatalogStars(stars, working, projection, width, height, cx, cy);
        const auto pairs =
            MatchObservationsToCatalog(observations, stars, projected, {}, 0.0, pass.limit, pass.radius, 80);
        if (pairs.size() < kMinPairs) continue;
        const auto matches = PairsToMatches(observations, stars, pairs, pass.radius);
        SkyFitSolution candidate = working;
        if (!SolvePointingChecked(backend, observations, stars, matches, cx, cy, candidate, projection)) continue;
        const ZoneRmsResult z = ZoneRms(backend, observations, stars, matches, candidate, cx, cy, projection, nullptr);
        // A stage-1 RMS of 4 px allows 8 px here, one of 10 px allows 15 px.
        if (std::isfinite(z.rms_all) && z.rms_all <= std::max(8.0, 1.5 * stage1_rms)) {
            working = candidate;
            spdlog::info("[AutoSolve] refine/center r={:.0f}px: {} pairs, rms={:.2f}px", pass.radius, matches.size(),
                         z.rms_all);
        }
    }

    // Full-frame passes with shrinking radii.
    bool distortion_fitted = false;
    std::optional<double> best_score;  // of the best candidate so far; lower is better
    double best_radius = 0.0;          // the pairing radius of its matches
    // Wide radii come first because edge stars may still lie far from their predicted places. Each
    // pass projects again from `working`, so a better fit lets the next, smaller radius find the
    // right pairs.
    for (const double radius : {25.0, 14.0, 9.0, 6.0, 4.0, 3.0}) {
        const auto projected = ProjectCatalogStars(stars, working, projection, width, height, cx, cy);
        const auto pairs = MatchObservationsToCatalog(observations, stars, projected, {}, 0.0, kFullFrame, radius, 300);
        if (pairs.size() < kMinPairs) {
            spdlog::info("[AutoSolve] refine r={:.0f}px: only {} pairs, skip", radius, pairs.size());
            continue;
        }
        const auto matches = PairsToMatches(observations, stars, pairs, radius);
        const double cov = MatchCoverage(observations, matches, cx, cy);
        SkyFitSolution candidate = working;

        bool fitted = false;
        if (matches.size() >= kDistortionPairs && cov >= kDistortionCoverage) {
            if (working.distortion.type != 0) {
                // Re-fit the pointing where the current model puts the stars.
                const auto ideal = UndistortedObservations(observations, working.distortion, cx, cy);
                // Fitted on a separate copy whose distortion is cleared; only its pointing is
                // taken over, so the candidate keeps its model. If this fit fails, the distortion
                // fit starts from the previous pointing.
                SkyFitSolution q = candidate;
                MakePointingOnly(q.distortion);
                if (SolvePointingChecked(backend, ideal, stars, matches, cx, cy, q, projection)) {
                    candidate.pointing = q.pointing;
                    spdlog::info(
                        "[AutoSolve] refine r={:.0f}px: pointing re-fit on undistorted plane, scale={:.2f}\"/px",
                        radius, candidate.pointing.scale_x);
                }
            } else {
                // The first distortion fit, or the first after a pointing-only pass, starts from
                // the chosen model with parameters reset about the frame centre.
                TakeModel(candidate.distortion, model);
                candidate.distortion.ResetParams(cx, cy, true);
            }
            if (SolveDistortionChecked(backend, observations, stars, matches, cx, cy, candidate, projection)) {
                fitted = true;
            } else {
                spdlog::warn("[AutoSolve] refine r={:.0f}px: distortion fit failed (model={})", radius,
                             AutoSolveModelKey(candidate.distortion.type));
                if (model.type != 3) {
                    // Starts again from `working`, not from the failed candidate. On success
                    // `model` is replaced as well, so later passes that start a model afresh use
                    // the fallback directly.
                    SkyFitSolution fallback = working;
                    TakeModel(fallback.distortion, Poly3Fallback());
                    fallback.distortion.ResetParams(cx, cy, true);
                    if (SolveDistortionChecked(backend, observations, stars, matches, cx, cy, fallback, projection)) {
                        candidate = fallback;
                        model = Poly3Fallback();
                        result.fell_back = true;
                        spdlog::warn("[AutoSolve] refine r={:.0f}px: requested model unavailable, fell back to poly3",
                                     radius);
                        fitted = true;
                    }
                }
            }
        }
        // Reached with too few pairs, too little coverage or no usable distortion fit. Type 0 then
        // passes into `working`, and the next distortion pass begins with reset parameters.
        if (!fitted) {
            candidate = working;
            candidate.distortion.type = 0;
            if (!SolvePointingChecked(backend, observations, stars, matches, cx, cy, candidate, projection)) continue;
        }

        std::vector<StarResidual> residuals;
        const ZoneRmsResult z =
            ZoneRms(backend, observations, stars, matches, candidate, cx, cy, projection, &residuals);
        if (!std::isfinite(z.rms_all)) continue;
        // Pairs and coverage can outweigh a slightly larger error. RMS 1.2 with 40 pairs and
        // coverage 0.8 scores 1.2 - 2.0 + 0.3 = -0.5; RMS 0.9 with 20 pairs and coverage 0.5
        // scores 0.65 and loses. Pairs beyond 60 add nothing.
        const double score = z.rms_all - 0.05 * std::min(60.0, static_cast<double>(matches.size())) + 1.5 * (1.0 - cov);
        spdlog::info(
            "[AutoSolve] refine r={:.0f}px: {} pairs cov={:.2f} rms={:.2f}px outer={:.2f}px model={} score={:.2f}",
            radius, matches.size(), cov, z.rms_all, z.rms_outer, AutoSolveModelKey(candidate.distortion.type), score);
        if (candidate.distortion.type != 0) distortion_fitted = true;
        // The next pass continues from this fit even if it does not become the best.
        working = candidate;
        // The first distortion fit displaces a stored pointing-only fit even when its score is
        // worse.
        if (!best_score || score < *best_score || (distortion_fitted && result.solution.distortion.type == 0)) {
            best_score = score;
            // Has to change together with the matches, since the chance test below uses the radius
            // they were paired with.
            best_radius = radius;
            result.solution = candidate;
            result.matches = matches;
            result.residuals = std::move(residuals);
            result.rms = z.rms_all;
        }
    }

    // Final trim of a distortion fit: refit, drop the worst, refit.
    if (best_score && result.solution.distortion.type != 0) {
        // Trimming runs on a copy with a fixed pairing radius; if a step fails, the result of the
        // passes stands.
        SkyFitSolution trimmed = result.solution;
        const auto projected = ProjectCatalogStars(stars, trimmed, projection, width, height, cx, cy);
        const auto pairs =
            MatchObservationsToCatalog(observations, stars, projected, {}, 0.0, kFullFrame, kTrimRadius, 300);
        if (pairs.size() >= kDistortionPairs) {
            const auto matches = PairsToMatches(observations, stars, pairs, kTrimRadius);
            if (SolveDistortionChecked(backend, observations, stars, matches, cx, cy, trimmed, projection)) {
                std::vector<StarResidual> residuals;
                const ZoneRmsResult z =
                    ZoneRms(backend, observations, stars, matches, trimmed, cx, cy, projection, &residuals);
                // An RMS of 0.5 px would give 1.5 px, so the floor of 2.5 px applies and a tight
                // fit does not shed good pairs; an RMS of 1.5 px gives 4.5 px.
                const double limit = std::max(3.0 * z.rms_all, 2.5);
                std::vector<StarMatch> kept;
                for (std::size_t j = 0; j < matches.size() && j < residuals.size(); ++j)
                    if (residuals[j].radial_err_px <= limit) kept.push_back(matches[j]);
                if (kept.size() >= kDistortionPairs &&
                    SolveDistortionChecked(backend, observations, stars, kept, cx, cy, trimmed, projection)) {
                    std::vector<StarResidual> kept_residuals;
                    const ZoneRmsResult z2 =
                        ZoneRms(backend, observations, stars, kept, trimmed, cx, cy, projection, &kept_residuals);
                    const double cov2 = MatchCoverage(observations, kept, cx, cy);
                    spdlog::info("[AutoSolve] refine/final: {} pairs (trim {}), rms={:.2f}px cov={:.2f}", kept.size(),
                                 matches.size() - kept.size(), z2.rms_all, cov2);
                    // The trimmed fit may be slightly worse in RMS but must not have fewer pairs.
                    // A previous RMS of 1.0 px allows 1.4 px, one of 2.0 px allows 2.6 px.
                    if (std::isfinite(z2.rms_all) && z2.rms_all <= std::max(result.rms + 0.4, 1.3 * result.rms) &&
                        kept.size() >= result.matches.size()) {
                        result.solution = trimmed;
                        best_radius = kTrimRadius;
                        result.matches = std::move(kept);
                        result.residuals = std::move(kept_residuals);
                        result.rms = z2.rms_all;
                    }
                }
            }
        }
    }

    if (!best_score || result.matches.size() < kAcceptedPairs) {
        result.detail = "refine: 未获得稳定全帧匹配";
        return result;
    }
    if (result.rms > 6.0) {
        result.detail = "refine: RMS 过大";
        return result;
    }

    // A fit of many values draws random stars into a small radius too, so the
    // pairs are weighed by what the pointing alone holds of them, against what
    // chance puts within the radius in this field.
    PointingOnly pointing = FitPointingOnly(backend, observations, stars, result, best_radius, cx, cy, projection);
    const double chance =
        ChancePairs(observations, stars, pointing.solution, cx, cy, width, height, projection, best_radius);
    // If chance gives 4.9 pairs, the pointing must hold at least 10, since twice 4.9 is 9.8.
    if (!pointing.fitted || static_cast<double>(pointing.held.size()) < kChanceFactor * chance) {
        spdlog::info(
            "[AutoSolve] refine: the pointing alone holds {} of {} pairs within {:.0f}px, {:.1f} expected "
            "by chance",
            pointing.held.size(), result.matches.size(), best_radius, chance);
        result.detail = "refine: matches no better than chance";
        // Tells EvaluateSolvedCrop to fall back to the blind solution; the other failures let it
        // keep the stage-1 pointing.
        result.by_chance = true;
        return result;
    }
    // A result without distortion has nothing further to prove and is accepted here.
    if (result.solution.distortion.type == 0 || DistortionEarnsItsValues(result, pointing)) {
        result.model = AutoSolveModelKey(result.solution.distortion.type);
        result.ok = true;
        return result;
    }

    // The distortion is not trusted: the pointing stands on the pairs it holds.
    spdlog::info("[AutoSolve] refine: model={} not trusted on {} pairs (rms={:.2f}px), keeping the pointing",
                 AutoSolveModelKey(result.solution.distortion.type), result.matches.size(), result.rms);
    // This pointing was fitted on all pairs, including those it misses by more than the radius, so
    // it is fitted once more on the held ones.
    SkyFitSolution kept = pointing.solution;
    std::vector<StarResidual> residuals;
    const bool refitted = pointing.held.size() >= kAcceptedPairs &&
                          SolvePointingChecked(backend, observations, stars, pointing.held, cx, cy, kept, projection);
    // A default ZoneRmsResult holds zeros, which would pass as a perfect fit; the check below
    // therefore tests `refitted` first.
    const ZoneRmsResult z =
        refitted ? ZoneRms(backend, observations, stars, pointing.held, kept, cx, cy, projection, &residuals)
                 : ZoneRmsResult{};
    if (!refitted || !std::isfinite(z.rms_all) || z.rms_all > 6.0) {
        result.detail = "refine: distortion not trusted";
        return result;
    }
    result.solution = kept;
    result.matches = std::move(pointing.held);
    result.residuals = std::move(residuals);
    result.rms = z.rms_all;
    // Cleared because the returned solution no longer contains the fallback model.
    result.fell_back = false;
    result.model = AutoSolveModelKey(0);
    result.ok = true;
    return result;
}
