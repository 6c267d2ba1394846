/*
 * Takes a blindly solved crop through anchors, pointing fit, frame-wide refinement and photometric
 * outlier rejection, and ranks the outcome against the best of the run. EvaluateSolvedCrop drives
 * the stages; each overwrites parts of one AutoSolveResult, so a stop midway still submits what
 * the earlier stages reached. The crops of a run share an AutoSolveRunState, which carries the
 * star pool, the frame geometry, the best candidate and the accepted flag. Photometry has to be
 * solved before PhotometricRounds is called, because its loop runs only while the solution's
 * photometry is valid.
 */
#include "solve/auto_solve_candidate.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "solve/auto_solve_fit_tools.h"
#include "solve/auto_solve_refine.h"
#include "solve/auto_solve_stage1.h"
#include "solve/star_matching.h"
#include "astro/time_coords.h"

namespace {

// Applies to the pairs left after rejection and to the rematched set. With 15 matches and 3
// outliers, 12 remain and the round is abandoned.
constexpr std::size_t kMinPhotometricMatches = 13;

// Call this once the other fields are final: the status text is formatted from them and then
// copied into run.best with the rest.
void CloseCandidate(AutoSolveRunState& run, AutoSolveResult& candidate) {
    candidate.status = FormatAutoSolveStatus(candidate);
    if (IsBetterAutoSolveCandidate(candidate, run.best)) run.best = candidate;
}

// Magnitude residual of each match (0 where either magnitude is unknown).
std::vector<double> MagnitudeResiduals(const AutoSolveResult& c) {
    std::vector<double> out;
    out.reserve(c.matches.size());
    for (const StarMatch& m : c.matches) {
        const StarObservation* o = FindObservationById(c.observations, m.obs_id);
        const CatalogStar* s = nullptr;
        for (const CatalogStar& star : c.catalog_stars)
            if (star.hr == m.cat_id) {
                s = &star;
                break;
            }
        // A magnitude of 90 or more counts as unknown, as does a match whose observation or star
        // is not found. Pushing 0 instead of skipping keeps the list index-aligned with c.matches,
        // which PhotometricRounds relies on.
        out.push_back(o && s && o->mag < 90.0 && s->vmag < 90.0f ? o->mag - s->vmag : 0.0);
    }
    return out;
}

// At most two rounds of dropping matches whose magnitude disagrees with the
// fit by more than 2 mag from the median, each kept only when the refit
// stays close to the refinement's RMS.
void PhotometricRounds(AutoSolveRunState& run, AutoSolveResult& c) {
    const std::vector<StarObservation>& pool = *run.pool;
    // Kept across rounds because round two rematches against the whole pool and could otherwise
    // bring back what round one removed.
    std::vector<StarMatch> dropped_pairs;  // of every round so far
    for (int round = 0; round < 2 && c.solution.photom_valid; ++round) {
        const std::vector<double> residuals = MagnitudeResiduals(c);
        // Sorted as a copy, since `residuals` must stay in match order for the split below.
        std::vector<double> sorted = residuals;
        std::sort(sorted.begin(), sorted.end());
        // The median resists the outliers being sought. For 0.1, 0.2, 0.3 and 2.6 it is 0.3, so
        // 2.6 lies 2.3 away and is dropped; the mean of 0.8 would have left it within 2 mag.
        const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
        std::vector<StarMatch> remaining;
        std::vector<StarMatch> outliers;
        for (std::size_t j = 0; j < c.matches.size(); ++j)
            (std::fabs(residuals[j] - median) > 2.0 ? outliers : remaining).push_back(c.matches[j]);
        const std::size_t dropped = outliers.size();
        if (dropped == 0 || remaining.size() < kMinPhotometricMatches) return;
        dropped_pairs.insert(dropped_pairs.end(), outliers.begin(), outliers.end());
        spdlog::info("[AutoSolve] photometric outlier reject: {} pairs dropped, refit on {}", dropped,
                     remaining.size());

        // Refits go into a copy, so each return before the assignments below leaves the candidate
        // as the previous step made it.
        SkyFitSolution refit = c.solution;
        if (!SolveDistortionChecked(*run.backend, pool, c.catalog_stars, remaining, run.cx, run.cy, refit, run.fitting))
            return;
        const auto projected =
            ProjectCatalogStars(c.catalog_stars, refit, run.fitting, run.width, run.height, run.cx, run.cy);
        const auto pairs = MatchObservationsToCatalog(pool, c.catalog_stars, projected, {}, 0.0, 1.01, 8.0, 300);
        // The outliers sit where the fit puts them: the rematch would take them back.
        std::vector<StarMatch> rematched = PairsToMatches(pool, c.catalog_stars, pairs, 8.0);
        // Both ids must agree, so a rejected observation may still pair with a different star, and
        // a rejected star with a different observation.
        std::erase_if(rematched, [&dropped_pairs](const StarMatch& m) {
            return std::any_of(dropped_pairs.begin(), dropped_pairs.end(),
                               [&m](const StarMatch& o) { return o.obs_id == m.obs_id && o.cat_id == m.cat_id; });
        });
        // The rematch is a bonus: with too few pairs or a failed fit, `refit` and `remaining`
        // still belong together from the first fit.
        if (rematched.size() >= kMinPhotometricMatches) {
            SkyFitSolution second = refit;
            if (SolveDistortionChecked(*run.backend, pool, c.catalog_stars, rematched, run.cx, run.cy, second,
                                       run.fitting)) {
                refit = second;
                remaining = rematched;
            }
        }
        std::vector<StarResidual> fit_residuals;
        const double rms =
            ZoneRms(*run.backend, pool, c.catalog_stars, remaining, refit, run.cx, run.cy, run.fitting, &fit_residuals)
                .rms_all;
        // An RMS of 1.2 px so far allows 3.0 px, one of 2.0 px allows 4.0 px. final_rms_px is
        // updated per accepted round, so round two is measured against round one.
        if (!std::isfinite(rms) || rms > std::max(3.0, 2.0 * c.final_rms_px)) return;

        // Solution, matches, residuals and observations change as a set. The observations are
        // collected from c.matches and the next id from the observations, so this order matters.
        c.solution = refit;
        c.matches = std::move(remaining);
        c.residuals = std::move(fit_residuals);
        c.observations = CollectMatchedObservations(pool, c.matches);
        c.next_obs_id = NextObservationId(c.observations);
        c.final_rms_px = rms;
        FillCentreHorizon(c, run.width);
        // Solved again on the surviving pairs; the photom_valid it leaves decides whether another
        // round runs.
        run.backend->SolvePhotometry(c.catalog_stars, c.matches, run.cx, run.cy, c.observations, c.solution,
                                     run.run_context);
        spdlog::info("[AutoSolve] photometric round {}: matches={} rms={:.2f}px", round, c.matches.size(),
                     c.final_rms_px);
    }
}

}  // namespace

// One subtraction is enough for a roll already in (-pi, pi]: 2.0 becomes 5.14 and wraps to -1.14,
// while -1.0 becomes 2.14 and stays. The reference angle gets the same value before Normalize, so
// the two never disagree going in.
SkyFitSolution FlipRoll(const SkyFitSolution& solution, const ProjectionContext& fitting, double cx, double cy) {
    SkyFitSolution flipped = solution;
    double r = flipped.pointing.roll_rad + astro::kPi;
    if (r > astro::kPi) r -= astro::kTwoPi;
    flipped.pointing.roll_rad = r;
    flipped.pointing.pos_angle_ref_rad = r;
    flipped.pointing.Normalize(&fitting, cx, cy, nullptr);
    return flipped;
}

double RefineCatalogRadius(std::int32_t width, std::int32_t height, double scale_arcsec_per_px) {
    // Each product starts from a double, so large dimensions cannot overflow 32-bit integers.
    const double diagonal = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    // Arcseconds are turned into radians here. A 6000 x 4000 frame at 30 arcsec/px has a half
    // diagonal of 3606 px, or 0.524 rad, which the margin raises to 0.603 rad, about 34.6 degrees.
    const double radius = diagonal * 0.5 * scale_arcsec_per_px / 206264.80624709636 * 1.15;
    // NaN-aware: a scale that is not a number gives the smallest radius.
    if (!(radius >= 0.087266462599716474)) return 0.087266462599716474;
    return std::min(radius, 3.12413936106985);
}

// The outcome climbs from 1 (blind solve) to 2 (pointing fitted) and to 3 when the refinement
// keeps a distortion model. Stops before that point go through CloseCandidate and leave
// run.accepted untouched.
void EvaluateSolvedCrop(AutoSolveRunState& run, const SolvedCrop& crop) {
    const std::vector<StarObservation>& pool = *run.pool;
    const double s = crop.size;
    const std::vector<AutoSolveAnchor> anchors =
        ExtractAnchors(crop.match, crop.rect, crop.stars, *run.image, pool, run.cx, run.cy, run.hd, run.next_catalog_id,
                       run.next_observation_id);
    spdlog::info("[AutoSolve] crop {:.2f}: extracted {} anchors", s, anchors.size());

    AutoSolveResult candidate;
    candidate.outcome = 1;
    candidate.crop = s;
    candidate.anchors = static_cast<std::int32_t>(anchors.size());
    candidate.model = "blind";
    candidate.solution = crop.blind;
    candidate.context = run.run_context;
    candidate.camera_id = run.camera_id;
    // Snapshot taken before stage 1 writes anything, so the refinement's chance verdict can
    // discard the stage-1 fields in one assignment.
    const AutoSolveResult blind_only = candidate;
    if (anchors.size() < kMinAnchors) {
        candidate.detail = "blind solve 成功，但 anchor 过少";
        CloseCandidate(run, candidate);
        return;
    }

    // Stage 1 with the blind roll, then turned by half a turn.
    const double crop_cx = run.cx - crop.rect.x0;
    const double crop_cy = run.cy - crop.rect.y0;
    Stage1Result retained;
    bool have_retained = false;
    std::string first_detail;
    // Both orientations are tried even if the first fits; the lower RMS wins and a tie keeps the
    // unturned roll.
    for (int flip = 0; flip < 2; ++flip) {
        const SkyFitSolution trial = flip == 0 ? crop.blind : FlipRoll(crop.blind, run.fitting, crop_cx, crop_cy);
        Stage1Result r = FitStage1Pointing(*run.backend, anchors, trial, run.cx, run.cy, run.fitting);
        spdlog::info("[AutoSolve] crop {:.2f}: Stage1 rollFlip={} ok={} rms={:.2f}px", s, flip, r.ok, r.rms);
        if (r.ok) {
            if (!have_retained || r.rms < retained.rms) {
                retained = std::move(r);
                have_retained = true;
            }
        } else if (!have_retained && first_detail.empty()) {
            first_detail = r.detail;
        }
    }
    if (!have_retained) {
        spdlog::warn("[AutoSolve] crop {:.2f}: Stage1 failed, anchors={}, rms={:.2f}px, reason={}", s, anchors.size(),
                     retained.rms, first_detail.empty() ? "unknown" : first_detail);
        candidate.detail = first_detail.empty() ? "无稳定 anchor fit" : first_detail;
        CloseCandidate(run, candidate);
        return;
    }

    spdlog::info("[AutoSolve] crop {:.2f}: Stage1 OK, anchors={}, rms={:.2f}px", s, anchors.size(), retained.rms);
    candidate.outcome = 2;
    candidate.has_solution = true;
    candidate.solution = retained.solution;
    // stage1_rms_px stays as a record, while final_rms_px is replaced by later stages.
    candidate.stage1_rms_px = candidate.final_rms_px = retained.rms;
    candidate.catalog_stars = retained.stars;
    candidate.observations = retained.observations;
    candidate.matches = retained.matches;
    candidate.residuals = retained.residuals;
    candidate.next_obs_id = NextObservationId(candidate.observations);
    candidate.model = "pointing";
    FillCentreHorizon(candidate, run.width);

    const double radius = RefineCatalogRadius(run.width, run.height, candidate.solution.pointing.scale_x);
    std::vector<CatalogStar> selected = SelectCatalogStars(run.catalog, candidate.solution.pointing.ra0_rad,
                                                           candidate.solution.pointing.dec0_rad, radius, run.mag_limit);
    if (selected.empty()) {
        candidate.detail = "Pointing OK，但 refine catalog 为空";
        CloseCandidate(run, candidate);
        return;
    }

    const RefineResult refined = RefineSolution(*run.backend, pool, selected, retained.solution, run.cx, run.cy,
                                                run.width, run.height, run.fitting, retained.rms, run.requested);
    // A failed refinement normally leaves the stage-1 solution standing as the candidate.
    if (!refined.ok) {
        // Pairs no better than chance leave the stage-1 pointing no better either.
        if (refined.by_chance) candidate = blind_only;
        // Must follow the possible reset to blind_only, which would overwrite the text.
        candidate.detail = refined.detail.empty() ? "refine 未稳定，尝试下一 crop" : refined.detail;
        CloseCandidate(run, candidate);
        return;
    }

    candidate.solution = refined.solution;
    // The refined matches name stars of this selection, so the list has to replace the stage-1
    // stars for lookups by id to succeed.
    candidate.catalog_stars = std::move(selected);
    candidate.matches = refined.matches;
    candidate.residuals = refined.residuals;
    candidate.observations = CollectMatchedObservations(pool, candidate.matches);
    candidate.next_obs_id = NextObservationId(candidate.observations);
    // Subtracted as signed values: 12 refined against 15 stage-1 matches gives -3, reported as 0,
    // where unsigned sizes would wrap to a huge number.
    const std::int64_t gained =
        static_cast<std::int64_t>(refined.matches.size()) - static_cast<std::int64_t>(retained.matches.size());
    candidate.stage2_pairs = static_cast<std::int32_t>(std::max<std::int64_t>(gained, 0));
    candidate.final_rms_px = refined.rms;
    candidate.model = refined.model;
    candidate.fell_back = refined.fell_back;
    candidate.outcome = refined.model == "pointing" ? 2 : 3;
    FillCentreHorizon(candidate, run.width);
    run.backend->SolvePhotometry(candidate.catalog_stars, candidate.matches, run.cx, run.cy, candidate.observations,
                                 candidate.solution, run.run_context);
    PhotometricRounds(run, candidate);

    // Formatted after the photometric rounds because they can change the RMS and the match count.
    candidate.status = FormatAutoSolveStatus(candidate);
    if (IsBetterAutoSolveCandidate(candidate, run.best)) run.best = candidate;
    // Set even when an earlier candidate still ranks higher and stays in run.best.
    run.accepted = true;
    spdlog::info("[AutoSolve] pass {} band {} crop {:.2f}: accepted (model={}, rms={:.2f}px, matches={})", crop.pass,
                 crop.band, s, refined.model, refined.rms, refined.matches.size());
}
