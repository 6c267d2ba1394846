/*
 * Limits settings values to their ranges, writing the memory-monitor ones in place and reporting
 * whether one moved.
 */
#include "ui/pages/settings/settings_bounds.h"

#include <algorithm>
#include <cstdint>

float ClampToRange(float value, FloatRange range) {
    return std::clamp(value, range.lo, range.hi);
}

namespace {

bool Raise(int32_t& value, int32_t floor) {
    if (value >= floor) return false;
    value = floor;
    return true;
}

}  // namespace

bool ClampMemoryMonitorSettings(MemoryMonitorSettings& s) {
    // `|=` runs each Raise; `||` would stop at the first raised value.
    bool raised = Raise(s.interval, 100);
    raised |= Raise(s.rss_warn, 1);
    // Needs the raised `rss_warn`: 0 and 0 become 1 and 1.
    raised |= Raise(s.rss_critical, s.rss_warn);
    raised |= Raise(s.swap_warn, 0);
    raised |= Raise(s.growth_warn, 1);
    raised |= Raise(s.growth_window, 1);
    raised |= Raise(s.log_cooldown, 0);
    return raised;
}
