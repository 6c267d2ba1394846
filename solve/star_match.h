#pragma once
// Pairings of observed stars with catalogue stars.

#include <cstdint>

// A candidate pair by list positions, as matching finds it.
struct MatchPair {
    std::int32_t observation_index = -1;
    std::int32_t catalog_index = -1;
    double distance_px = 0.0;
    double cost = 0.0;  // lower is better
};

// An accepted pair by observation id and catalogue hr. Its layout is the
// solver interface's match record, field for field.
struct StarMatch {
    std::int32_t obs_id = 0;
    std::int32_t cat_id = 0;
    double weight = 1.0;
    double residual_px = 0.0;      // filled from a saved calibration; 0 when made
    double residual_arcsec = 0.0;  // likewise
};

// A catalogue star predicted in the image (distortion applied).
struct ProjectedStar {
    std::int32_t catalog_index = 0;  // position in the list that was projected
    double x = 0.0;
    double y = 0.0;
    double r_norm = 0.0;  // distance from the centre / half-diagonal, in [0, 1]
};
