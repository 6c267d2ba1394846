#pragma once
// The sidebar's meteor counts since local midnight, one query per camera at
// most every 30 s of interface time.
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "app/camera_threads.h"

struct TodayCounts {
    std::map<int32_t, int32_t> counts;  // camera id -> meteors today
    double refreshed = -60.0;           // UI clock of the last refresh; the first frame refreshes
    std::string logged_cause;           // the failure last logged; empty after a query succeeds
};

// The start of the local day holding `now`, with daylight saving left to the
// conversion (00:00 also on a clock-change day); none when it fails.
std::optional<std::time_t> LocalMidnight(std::time_t now);

// Rebuilds `today` from the database when more than 30 s of UI time passed
// and a database is open. A camera whose query fails gets no entry; every
// failure is recorded as the last database error, but logged once per cause
// until a query succeeds again.
void RefreshTodayCounts(TodayCounts& today, const CameraList& cameras, double ui_time, std::time_t now);
