#pragma once

#include <cstdint>
#include <string>

#include "astro/skyfit_solution.h"

// The calibration active for one camera. Immutable once handed to the store.
struct CalibrationSnapshot {
    std::int32_t camera_id = -1;
    std::int32_t calibration_id = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string root_fingerprint;  // 16 lowercase hex digits, or empty
    SkyFitSolution solution;
};
