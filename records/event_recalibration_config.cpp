/*
 * Brings each numeric recalibration limit into range on a copy of the record, leaving `enabled`
 * alone. Non-finite doubles fall back to a default before clamping, because NaN would pass through
 * std::clamp unchanged.
 */
#include "records/event_recalibration_config.h"

#include <algorithm>
#include <cmath>

namespace {

double FiniteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

double PositiveOr(double value, double fallback) {
    return std::isfinite(value) && value > 0.0 ? value : fallback;
}

}  // namespace

EventRecalibrationConfig NormalizeRecalibrationConfig(EventRecalibrationConfig c) {
    c.min_stars = std::max(c.min_stars, 1);
    c.min_inliers = std::max(c.min_inliers, 1);
    c.min_inlier_ratio = std::clamp(FiniteOr(c.min_inlier_ratio, 0.6), 0.0, 1.0);
    c.min_grid_cells = std::clamp(c.min_grid_cells, 1, 9);
    c.initial_radius_px = PositiveOr(c.initial_radius_px, 12.0);
    c.final_radius_px = PositiveOr(c.final_radius_px, 4.0);
    // Needs both radii valid already: an initial radius of 3 with the final one at 4 gives a final
    // radius of 3.
    if (c.final_radius_px > c.initial_radius_px) c.final_radius_px = c.initial_radius_px;
    c.min_improvement = std::clamp(FiniteOr(c.min_improvement, 0.1), 0.0, 1.0);
    c.max_center_shift_px = PositiveOr(c.max_center_shift_px, 20.0);
    c.max_edge_shift_px = PositiveOr(c.max_edge_shift_px, 20.0);
    c.max_masked_fraction = std::clamp(FiniteOr(c.max_masked_fraction, 0.2), 0.0, 1.0);
    c.min_candidates = std::max(c.min_candidates, 3);
    c.min_span_minutes = std::max(c.min_span_minutes, 0);
    c.cluster_radius_px = PositiveOr(c.cluster_radius_px, 3.0);
    // Zero or a negative majority returns to 0.6 instead of becoming 0, while 1.7 is cut to 1.
    c.cluster_majority = std::min(1.0, PositiveOr(c.cluster_majority, 0.6));
    c.queue_capacity = std::max(c.queue_capacity, 1);
    return c;
}
