/*
 * Counts the meteors of each camera from local midnight to now and keeps the results in a
 * structure the caller owns. A pass empties the map, works out midnight, then asks the database
 * camera by camera, taking the lock afresh for each query so that a failure can be logged between
 * two of them.
 */
#include "ui/live/today_counts.h"

#include <exception>
#include <mutex>
#include <string>

#include "app/database_access.h"
#include "app/log_exception.h"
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
    // -1 lets mktime decide whether daylight saving applies at midnight, which can differ from
    // `now` on a day the clocks change.
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
    return midnight;
}

void RefreshTodayCounts(TodayCounts& today, const CameraList& cameras, double ui_time, std::time_t now) {
    if (ui_time - today.refreshed <= kRefreshSeconds || !DataBaseInstance) return;
    // Stamped before the work, so a pass that fails also waits the full interval before the next
    // try.
    today.refreshed = ui_time;
    today.counts.clear();
    const std::optional<std::time_t> midnight = LocalMidnight(now);
    if (!midnight) return;
    for (const auto& camera : cameras) {
        if (!camera) continue;
        std::exception_ptr failure;
        std::string cause;
        try {
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            today.counts[camera->Config().id] = DataBaseInstance->CountCameraMeteors(
                static_cast<int32_t>(*midnight), static_cast<int32_t>(now), camera->Config().id);
        } catch (const std::exception& e) {
            failure = std::current_exception();
            cause = e.what();
        } catch (...) {
            failure = std::current_exception();
            cause = "unknown error";
        }
        if (!failure) {
            today.logged_cause.clear();
            continue;
        }
        // Shown as 0 until a later refresh succeeds. A database that keeps
        // failing the same way is logged once, not every 30 s per camera.
        if (cause == today.logged_cause) continue;
        today.logged_cause = cause;
        LogException("CountCameraMeteors", failure);  // takes DataBaseMutex: after the guard
    }
}
