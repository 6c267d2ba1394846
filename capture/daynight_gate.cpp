#include "capture/daynight_gate.h"

#include <ctime>

#include "astro/sun.h"

int64_t DayNightGate::Now() const {
    return clock_ ? clock_() : static_cast<int64_t>(std::time(nullptr));
}

bool DayNightGate::IsDaytime(const StationCfg& station, int64_t unix_now) {
    const int32_t c = counter_.fetch_add(1, std::memory_order_relaxed);
    if (c <= kEvaluateEvery) return daytime_.load(std::memory_order_relaxed);
    counter_.store(0, std::memory_order_relaxed);

    const std::time_t now = static_cast<std::time_t>(unix_now);
    std::tm local{};
    localtime_r(&now, &local);
    const double h = local.tm_min / 60.0 + local.tm_hour;
    std::lock_guard<std::mutex> lock(bounds_mutex_);
    if (local.tm_yday != cached_day_) {
        cached_day_ = local.tm_yday;
        double transit = 0, dawn = 0, dusk = 0;
        SunTwilightForTime(static_cast<uint32_t>(unix_now), station.latitude, station.longitude, transit, dawn, dusk);
        dawn_ = dawn + station.utcoffset;
        dusk_ = dusk + station.utcoffset;
    }
    // Bounds are not wrapped around midnight: with dawn after dusk it is never day.
    const bool day = dawn_ <= h && h <= dusk_;
    daytime_.store(day, std::memory_order_relaxed);
    return day;
}

DayNightGate& SharedDayNightGate() {
    static DayNightGate gate;
    return gate;
}
