/*
 * Turns an axis range into tick positions with label text. Both public functions choose a step
 * near the span divided by the target count, move the first tick up to a multiple of that step,
 * and walk on until max is passed. Ticks are written over the entries already in the caller's
 * vector and a final resize cuts off the leftovers, so the vector can be handed in again for the
 * next frame. An empty or reversed range leaves it empty.
 */
#include "ui/plot/plot_ticks.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace plot {

namespace {

// More ticks than this means the range or the target is unusable.
constexpr int kMaxTicks = 1000;

// Overwrites slot `used` while the vector has one, else appends. The caller must resize to `used`
// at the end, or ticks of an earlier call stay behind.
void Add(std::vector<Tick>& out, size_t& used, double value, const char* label) {
    if (used < out.size()) {
        out[used].value = value;
        out[used].label.assign(label);
    } else {
        out.push_back({value, label});
    }
    ++used;
}

// Needs a span above 0 for the logarithm. Span 100 with target 5 gives raw 20, power 10, fraction
// 2 and so a step of 20; span 7 gives raw 1.4 and a step of 1.
double NiceStep(double span, int target) {
    const double raw = span / (target > 0 ? target : 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double nice = fraction < 1.5 ? 1 : fraction < 3.5 ? 2 : fraction < 7.5 ? 5 : 10;
    return nice * power;
}

bool LocalTime(double seconds, std::tm& tm) {
    // Checked before the cast, because converting a double that the integer type can't hold is
    // undefined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return false;
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    return localtime_r(&t, &tm) != nullptr;
}

struct TimeStep {
    double seconds;  // 0: calendar months
    int months;
    const char* format;
};

// Must stay in rising order of length: the search takes the first step that is long enough, and
// the last row when none is.
constexpr TimeStep kTimeSteps[] = {
    {1, 0, "%H:%M:%S"},  {5, 0, "%H:%M:%S"},      {10, 0, "%H:%M:%S"},     {30, 0, "%H:%M:%S"},
    {60, 0, "%H:%M"},    {300, 0, "%H:%M"},       {600, 0, "%H:%M"},       {1800, 0, "%H:%M"},
    {3600, 0, "%H:%M"},  {3 * 3600, 0, "%H:%M"},  {6 * 3600, 0, "%H:%M"},  {12 * 3600, 0, "%H:%M"},
    {86400, 0, "%m-%d"}, {2 * 86400, 0, "%m-%d"}, {7 * 86400, 0, "%m-%d"}, {14 * 86400, 0, "%m-%d"},
    {0, 1, "%Y-%m"},     {0, 3, "%Y-%m"},         {0, 6, "%Y-%m"},         {0, 12, "%Y"},
    {0, 60, "%Y"},       {0, 120, "%Y"},          {0, 600, "%Y"},
};

}  // namespace

void NumericTicks(double min, double max, int target, std::vector<Tick>& out) {
    size_t used = 0;
    if (std::isfinite(min) && std::isfinite(max) && max > min) {
        const double step = NiceStep(max - min, target);
        // A step of 0.05 gives ceil(1.301) = 2 decimals. The small tolerance keeps rounding error
        // at an exact power of ten from adding a digit.
        const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
        const double first = std::ceil(min / step - 1e-9);
        for (int i = 0; i < kMaxTicks; ++i) {
            double value = (first + i) * step;
            if (value > max + step * 1e-9) break;
            if (std::fabs(value) < step * 1e-9) value = 0;  // no "-0"
            char label[32];
            std::snprintf(label, sizeof label, "%.*f", decimals, value);
            Add(out, used, value, label);
        }
    }
    out.resize(used);
}

void TimeTicks(double min, double max, int target, std::vector<Tick>& out) {
    size_t used = 0;
    std::tm tm{};
    if (max > min && LocalTime(min, tm)) {
        const double wanted = (max - min) / (target > 0 ? target : 1);
        const TimeStep* step = &kTimeSteps[0];
        for (const TimeStep& s : kTimeSteps) {
            step = &s;
            const double length = s.seconds > 0 ? s.seconds : s.months * 30.44 * 86400;
            if (length >= wanted) break;
        }
        char label[32];
        if (step->seconds > 0) {
            // Aligned in local time: the offset from UTC at the range's start.
            const double offset = static_cast<double>(tm.tm_gmtoff);
            // With an offset of 3600 and a six-hour step, min 10000 is 13600 local, rounds up to
            // 21600, and puts the tick at 18000, which is 06:00 local.
            const double first = std::ceil((min + offset) / step->seconds) * step->seconds - offset;
            for (int i = 0; i < kMaxTicks; ++i) {
                const double value = first + i * step->seconds;
                if (value > max) break;
                std::tm at{};
                if (!LocalTime(value, at)) break;
                std::strftime(label, sizeof label, step->format, &at);
                Add(out, used, value, label);
            }
        } else {
            // Calendar months from the first month boundary on or after min.
            int index = tm.tm_year * 12 + tm.tm_mon;
            // Months counted from January 1900, rounded up to a multiple of the step. February
            // 2024 is 1489; a step of 3 makes it 1491, April 2024.
            index = (index + step->months - 1) / step->months * step->months;
            for (int i = 0; i < kMaxTicks; ++i, index += step->months) {
                std::tm at{};
                at.tm_year = index / 12;
                at.tm_mon = index % 12;
                at.tm_mday = 1;
                // Lets mktime work out whether daylight saving time applies on that date.
                at.tm_isdst = -1;
                const std::time_t t = std::mktime(&at);
                if (t == static_cast<std::time_t>(-1)) break;
                const double value = static_cast<double>(t);
                if (value > max) break;
                // When min's own month is already a multiple, its first day can lie before min.
                if (value < min) continue;
                std::strftime(label, sizeof label, step->format, &at);
                Add(out, used, value, label);
            }
        }
    }
    out.resize(used);
}

}  // namespace plot
