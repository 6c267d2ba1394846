/*
 * Turns a recalibration reason code into its fixed text by using the code as an index into a
 * static table.
 */
#include "recalibration/recalibration_reason.h"

const char* RecalibrationReasonName(RecalibrationReason code) {
    // Position is the code: the entry at index 6, "queue_full", belongs to kQueueFull, so entries
    // must keep the order of the constants.
    static const char* const kNames[] = {
        "none",
        "no_base_calibration",
        "resolution_mismatch",
        "unsupported_solver",
        "unsupported_star_extractor",
        "catalog_unavailable",
        "queue_full",
        "masked_fraction",
        "background_too_bright",
        "background_unstable",
        "saturated",
        "too_few_stars",
        "poor_star_shape",
        "poor_grid_coverage",
        "too_few_matches",
        "solver_failed",
        "solver_invariant_violation",
        "too_few_inliers",
        "poor_inlier_ratio",
        "insufficient_improvement",
        "center_shift_exceeded",
        "edge_shift_exceeded",
        "persistence_failed",
        "transition_persistence_failed",
        "finalization_timeout",
        "shutdown_cancelled",
    };
    // The table has 26 entries, so 0 to 25 pass, while -1 or 26 would index outside it.
    if (code < 0 || code >= static_cast<RecalibrationReason>(sizeof(kNames) / sizeof(kNames[0])))
        return "solver_failed";
    return kNames[code];
}
