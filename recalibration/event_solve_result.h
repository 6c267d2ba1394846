#pragma once
// One event's solve: the verdict, the candidate solution, the quality
// figures the candidate row and the night consensus read, and the lists the
// verdict rests on. Moved, never copied.

#include <array>
#include <cstdint>
#include <vector>

#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "recalibration/recalibration_reason.h"
#include "plugins/api/sfsolve_records.h"

// The quality figures of one candidate; shared with the night consensus.
struct EventSolveFigures {
    std::int32_t eligible_star_count = 0;  // sum of cell_eligible_counts
    std::int32_t match_count = 0;
    std::int32_t inlier_count = 0;
    std::int32_t grid_cell_count = 0;  // covered 3x3 cells
    double inlier_ratio = 0.0;
    double train_rms_px = 0.0;
    double base_validation_rms_px = 0.0;
    double validation_rms_px = 0.0;
    double validation_p90_px = 0.0;
    double validation_max_px = 0.0;
    double center_shift_px = 0.0;
    double edge_shift_px = 0.0;
    double rank_score = 0.0;  // lower is better
    std::array<std::int32_t, 9> cell_eligible_counts{};
    std::array<std::int32_t, 9> cell_matched_counts{};
    std::array<double, 9> cell_match_ratios{};
};

struct EventSolveResult {
    bool accepted = false;
    RecalibrationReason reason = recalibration_reason::kNone;
    SkyFitSolution solution;
    EventSolveFigures figures;
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> catalog_stars;      // ascending hr once final
    std::vector<StarMatch> matches;              // train then validation, finally by (cat_id, obs_id)
    std::vector<StarResidual> residuals;         // one per match
    std::vector<std::uint8_t> validation_flags;  // one per match, 1 = validation

    EventSolveResult() = default;
    EventSolveResult(const EventSolveResult&) = delete;
    EventSolveResult& operator=(const EventSolveResult&) = delete;
    EventSolveResult(EventSolveResult&&) = default;
    EventSolveResult& operator=(EventSolveResult&&) = default;
};

// Counts in range and adding up, ratios in [0, 1], distances finite and not
// negative, p90 not above the maximum.
bool ValidateSolveFigures(const EventSolveFigures& figures);
