#pragma once
// The one rounding of the program's pixel arithmetic.
#include <cstdint>

// Rounds half away from zero.
inline int64_t RoundHalfAway(double v) {
    return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5);
}
