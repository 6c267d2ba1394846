#include "store/stored_refraction.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <set>

namespace {

bool MadeByEventSolve(const CameraCalibration& row) {
    return row.source_kind == "event_stack" || row.source_kind == "event_recalibration";
}

// True the first time a calibration is seen; rows are read on every load.
bool FirstAssumption(int calibration_id) {
    static std::mutex assumed_mutex;
    static std::set<int> assumed;
    const std::lock_guard<std::mutex> lock(assumed_mutex);
    return assumed.insert(calibration_id).second;
}

}  // namespace

bool UnrecordedRefraction(const CameraCalibration& row) {
    if (MadeByEventSolve(row)) return true;
    if (FirstAssumption(row.id)) {
        spdlog::warn("Calibration: no refraction flag stored, assumed refracted calibration_id={} camera_id={} "
                     "source_kind={}",
                     row.id, row.camera_id, row.source_kind);
    }
    return true;
}
