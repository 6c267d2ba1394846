#pragma once
// Angles the astronomy tests measure results with.
#include <cmath>

#include "astro/time_coords.h"

// Angle between two directions from unit vectors; exact for tiny angles too.
inline double Separation(double ra1, double dec1, double ra2, double dec2) {
    const double dx = std::cos(dec1) * std::cos(ra1) - std::cos(dec2) * std::cos(ra2);
    const double dy = std::cos(dec1) * std::sin(ra1) - std::cos(dec2) * std::sin(ra2);
    const double dz = std::sin(dec1) - std::sin(dec2);
    return 2.0 * std::asin(std::sqrt(dx * dx + dy * dy + dz * dz) / 2.0);
}
