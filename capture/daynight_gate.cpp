#include "capture/daynight_gate.h"

#include <cmath>

#include "astro/sun.h"

void DayNightGate::SetStation(const StationCfg& station) {
    std::lock_guard<std::mutex> lock(bounds_mutex_);
    if (station.latitude == station_.latitude && station.longitude == station_.longitude &&
        station.utcoffset == station_.utcoffset)
        return;
    station_ = station;
    cached_day_ = NAN;
    counter_.store(kEvaluateEvery + 1, std::memory_order_relaxed);
}

bool DayNightGate::IsDaytime(double unix_seconds) {
    const int32_t c = counter_.fetch_add(1, std::memory_order_relaxed);
    if (c <= kEvaluateEvery) return daytime_.load(std::memory_order_relaxed);
    counter_.store(0, std::memory_order_relaxed);

    std::lock_guard<std::mutex> lock(bounds_mutex_);
    // The station's clock, from the instant alone: the computer's zone plays no part.
    const double offset = std::isfinite(station_.utcoffset) ? station_.utcoffset : 0.0;
    const double now = std::isfinite(unix_seconds) ? std::floor(unix_seconds) : 0.0;
    const double local = now + std::round(offset * 3600.0);
    const double day = std::floor(local / 86400.0);
    const double second_of_day = local - day * 86400.0;
    // Hours and whole minutes of the station's clock.
    const double h = std::floor(second_of_day / 3600.0) + std::floor(std::fmod(second_of_day, 3600.0) / 60.0) / 60.0;
    if (day != cached_day_) {
        cached_day_ = day;
        double transit = 0, dawn = 0, dusk = 0;
        SunTwilightForTime(UnixSecondsModulo32(now), station_.latitude, station_.longitude, transit, dawn, dusk);
        dawn_ = dawn + offset;
        dusk_ = dusk + offset;
    }
    // Bounds are not wrapped around midnight: with dawn after dusk it is never day.
    const bool day_now = dawn_ <= h && h <= dusk_;
    daytime_.store(day_now, std::memory_order_relaxed);
    return day_now;
}

DayNightGate& SharedDayNightGate() {
    static DayNightGate gate;
    return gate;
}
