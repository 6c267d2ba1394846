#pragma once

#include <cstdint>

#include "catalog/bright_star_catalog.h"

// The generated table in constant, trivially initialised form; the catalogue
// proper (with its owned name strings) is built from it at start-up.
struct BrightStarRow {
    std::int32_t hr;
    const char* name;
    double ra_rad;
    double dec_rad;
    float vmag;
    float bv;
    std::uint32_t rgb;
};

extern const BrightStarRow kBrightStarRows[kBrightStarCount];
