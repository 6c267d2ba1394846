#pragma once
// A calibration carried inside a camera's configuration.
#include <cstdint>

#include "astro/skyfit_solution.h"

struct EmbeddedCalibration {
    int32_t version = 1;
    bool enabled = false;       // meant to be imported
    bool has_solution = false;  // `solution` holds a solved calibration
    SkyFitSolution solution;

    // Only an enabled calibration with a solution may be imported.
    bool Usable() const { return enabled && has_solution; }
};
