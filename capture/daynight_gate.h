#pragma once
// Whether it is daytime at the station, re-evaluated on the first gated frame
// and then every 1802nd, counted over all cameras together.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "records/station_cfg.h"

class DayNightGate {
public:
    // The site whose sky decides. Settings changes arrive here while the
    // cameras run; a changed site is evaluated on the next gated frame.
    void SetStation(const StationCfg& station);
    // Counts one gated frame at the instant `unix_seconds` (UTC); true when it
    // falls between civil dawn and dusk on the station's own clock (UTC plus
    // its offset), whatever zone the computer keeps.
    bool IsDaytime(double unix_seconds);
    // The last decision, for display.
    bool Daytime() const { return daytime_.load(std::memory_order_relaxed); }

private:
    static constexpr int32_t kEvaluateEvery = 1800;

    std::atomic<int32_t> counter_{kEvaluateEvery + 1};
    std::atomic<bool> daytime_{false};
    std::mutex bounds_mutex_;  // guards everything below
    StationCfg station_;
    double cached_day_ = NAN;  // the station's day number (from 1970) of the bounds
    double dawn_ = 0.0;
    double dusk_ = 0.0;
};

// The one gate shared by every camera's detection thread.
DayNightGate& SharedDayNightGate();
