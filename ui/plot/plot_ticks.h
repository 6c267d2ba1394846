#pragma once
// Where an axis puts its ticks and what it writes under them.
#include <string>
#include <vector>

namespace plot {

struct Tick {
    double value = 0;
    std::string label;
};

// Steps of 1, 2 or 5 times a power of ten, about `target` of them over
// [min, max]. `out` is reused.
void NumericTicks(double min, double max, int target, std::vector<Tick>& out);

// Seconds since the epoch: steps of seconds, minutes, hours, days, months or
// years aligned to the local calendar, labelled in local time ("%H:%M",
// "%m-%d", "%Y-%m", ...).
void TimeTicks(double min, double max, int target, std::vector<Tick>& out);

}  // namespace plot
