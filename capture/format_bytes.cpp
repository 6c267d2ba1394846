/*
 * Scales a byte count by 1024 per unit, stopping at TiB however large it is.
 */
#include "capture/format_bytes.h"

#include <fmt/format.h>

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double x = static_cast<double>(bytes);
    int unit = 0;
    while (x >= 1024.0 && unit < 4) {
        x /= 1024.0;
        ++unit;
    }
    // Rounding follows the choice of unit: 1048575 gives 1024.0KiB, not 1.0MiB.
    return unit == 0 ? fmt::format("{:.0f}{}", x, kUnits[0]) : fmt::format("{:.1f}{}", x, kUnits[unit]);
}
