/*
 * Answers true for every row it is asked about; the source kind only decides whether the
 * assumption is logged. Texts already logged are remembered for the life of the process and shared
 * by all threads.
 */
#include "store/stored_refraction.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <set>

namespace {

bool MadeByEventSolve(const CameraCalibration& row) {
    return row.source_kind == "event_stack" || row.source_kind == "event_recalibration";
}

}  // namespace

void LogAssumedRefraction(const std::string& what) {
    static std::mutex assumed_mutex;
    static std::set<std::string> assumed;
    {
        // The lock covers only the set; the warning is written after its release.
        const std::lock_guard<std::mutex> lock(assumed_mutex);
        if (!assumed.insert(what).second) return;
    }
    spdlog::warn("Calibration: no refraction flag stored, assumed refracted {}", what);
}

bool UnrecordedRefraction(const CameraCalibration& row) {
    if (MadeByEventSolve(row)) return true;
    LogAssumedRefraction(
        fmt::format("calibration_id={} camera_id={} source_kind={}", row.id, row.camera_id, row.source_kind));
    return true;
}
