#pragma once
// Limits of automatic recalibration for one camera.
#include <cstdint>

struct EventRecalibrationConfig {
    bool enabled = false;
    int32_t min_stars = 20;
    int32_t min_inliers = 15;
    double min_inlier_ratio = 0.6;
    int32_t min_grid_cells = 4;
    double initial_radius_px = 12.0;
    double final_radius_px = 4.0;
    double min_improvement = 0.1;
    double max_center_shift_px = 20.0;
    double max_edge_shift_px = 20.0;
    double max_masked_fraction = 0.2;
    int32_t min_candidates = 3;
    int32_t min_span_minutes = 10;
    double cluster_radius_px = 3.0;
    double cluster_majority = 0.6;
    int32_t queue_capacity = 2;
};

// Brings every limit into its valid range. Every reader and writer of the
// record applies it, so stored and in-memory forms agree.
EventRecalibrationConfig NormalizeRecalibrationConfig(EventRecalibrationConfig config);
