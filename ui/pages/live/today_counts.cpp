#include "ui/pages/live/today_counts.h"

#include <string>

#include "app/database_call.h"
#include "store/database.h"

namespace {
constexpr double kRefreshSeconds = 30.0;
}

std::optional<std::time_t> LocalMidnight(std::time_t now) {
    std::tm local{};
    if (!localtime_r(&now, &local)) return std::nullopt;
    local.tm_sec = 0;
    local.tm_min = 0;
    local.tm_hour = 0;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
    return midnight;
}

void RefreshTodayCounts(TodayCounts& today, const CameraList& cameras, double ui_time, std::time_t now) {
    if (ui_time - today.refreshed <= kRefreshSeconds || !DatabaseIsOpen()) return;
    today.refreshed = ui_time;
    today.counts.clear();
    const std::optional<std::time_t> midnight = LocalMidnight(now);
    if (!midnight) return;
    for (const auto& camera : cameras) {
        if (!camera) continue;
        // A failing camera gets no entry until a later refresh succeeds. A
        // database that keeps failing the same way is logged once, not every
        // 30 s per camera; each failure is still recorded.
        const int32_t id = camera->Config().id;
        CallDatabase(
            "CountCameraMeteors",
            [&](DataBase& db) {
                today.counts[id] =
                    db.CountCameraMeteors(static_cast<int32_t>(*midnight), static_cast<int32_t>(now), id);
            },
            today.logged_cause);
    }
}
