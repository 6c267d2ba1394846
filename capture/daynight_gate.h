#pragma once
// Whether it is daytime at the station, re-evaluated on the first gated frame
// and then every 1802nd, counted over all cameras together.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "records/station_cfg.h"

class DayNightGate {
public:
    // `clock` gives Unix seconds; null means the system clock.
    explicit DayNightGate(int64_t (*clock)() = nullptr) : clock_(clock) {}

    int64_t Now() const;
    // Counts one gated frame at `unix_now`; true when it falls in daytime
    // (between civil dawn and dusk of the station, on the local clock).
    bool IsDaytime(const StationCfg& station, int64_t unix_now);

private:
    static constexpr int32_t kEvaluateEvery = 1800;

    int64_t (*clock_)() = nullptr;
    std::atomic<int32_t> counter_{kEvaluateEvery + 1};
    std::atomic<bool> daytime_{false};
    std::mutex bounds_mutex_;  // guards cached_day_, dawn_, dusk_
    int32_t cached_day_ = -1;
    double dawn_ = 0.0;
    double dusk_ = 0.0;
};

// The one gate shared by every camera's detection thread.
DayNightGate& SharedDayNightGate();
