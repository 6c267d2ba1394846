/*
 * Rejects settings that a detector run cannot work with, and derives the hold time of pending
 * meteors from the duration limit.
 */
#include "capture/detector/detector_options.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "records/camera_ranges.h"

void ValidateDetectorOptions(const DetectorOptions& o) {
    // It throws, so the checks below end at the first bad option and need no else.
    auto reject = [](const char* name, const std::string& value) {
        throw std::invalid_argument(std::string("invalid detector option ") + name + "=" + value);
    };
    // The averaged rectangle divides by the window size.
    if (o.TrackingAveragingHalfRange < 1)
        reject("TrackingAveragingHalfRange", std::to_string(o.TrackingAveragingHalfRange));
    if (!InRange(o.objectsLimit, camera_limits::kDetectorObjectsLimit.range))
        reject("objectsLimit", std::to_string(o.objectsLimit));
    // Margins are this factor times a box size, turned into integers.
    if (!(std::fabs(o.TrackingAdditionalLinking) <= 1e6))
        reject("TrackingAdditionalLinking", std::to_string(o.TrackingAdditionalLinking));
}

double PendingHoldSeconds(const DetectorOptions& o) {
    const double d = o.DurationLimit;
    // NaN and infinity count as no limit, so nothing waits.
    if (!std::isfinite(d) || d <= 0) return 0.0;
    // 0.2 becomes 1 s, 10 stays 10 s and 90 becomes 60 s.
    return std::clamp(d, 1.0, 60.0);
}
