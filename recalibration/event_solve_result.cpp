/*
 * Checks that a solve's figures are in range and agree with each other, the per-cell counts having
 * to add up to the totals.
 */
#include "recalibration/event_solve_result.h"

#include <cmath>

namespace {

bool IsRatio(double v) {
    return std::isfinite(v) && v >= 0.0 && v <= 1.0;
}
bool IsDistance(double v) {
    return std::isfinite(v) && v >= 0.0;
}

}  // namespace

bool ValidateSolveFigures(const EventSolveFigures& f) {
    if (f.eligible_star_count < 0 || f.match_count < 0 || f.inlier_count < 0 || f.inlier_count > f.match_count) {
        return false;
    }
    // As unsigned, -1 becomes 4294967295, so one comparison covers both ends of 0..9.
    if (static_cast<std::uint32_t>(f.grid_cell_count) > 9u || !IsRatio(f.inlier_ratio)) return false;
    for (double v : {f.train_rms_px, f.base_validation_rms_px, f.validation_rms_px, f.validation_p90_px,
                     f.center_shift_px, f.edge_shift_px}) {
        if (!IsDistance(v)) return false;
    }
    // The maximum needs no sign test: it may not be below the p90, already known to be at least 0.
    if (!std::isfinite(f.validation_max_px) || f.validation_p90_px > f.validation_max_px) return false;
    if (!std::isfinite(f.rank_score)) return false;
    // Sums of nine 32-bit counts fit in 64 bits without overflow.
    std::int64_t eligible = 0;
    std::int64_t matched = 0;
    for (int k = 0; k < 9; ++k) {
        if (f.cell_eligible_counts[k] < 0 || f.cell_matched_counts[k] < 0 || !IsRatio(f.cell_match_ratios[k])) {
            return false;
        }
        eligible += f.cell_eligible_counts[k];
        matched += f.cell_matched_counts[k];
    }
    return eligible == f.eligible_star_count && matched == f.match_count;
}
