/*
 * Keeps one constant table with a row per numeric camera setting and answers range questions from
 * it. CameraRangeError walks the rows in order, reads each setting through the row's function as a
 * double, and names the first one outside its range; CameraFieldRanges lends the same rows to
 * other code. The limits of single floors are only referenced from the rows, and ClampToLimit
 * applies one of them when a caller passes it in. Doubles hold the 32-bit integers and floats of
 * the record exactly, so the common type loses nothing.
 */
#include "records/camera_ranges.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "records/camera_defaults.h"
#include "records/detector_defaults.h"

namespace {

// Wide enough for every camera and detector in use; what lies outside would
// only stop the camera or make it save nothing (a downscale of a million, an
// elevation of 1e300).
// clang-format off
const CameraFieldRange kRanges[] = {
    // key, default, refused outside, whole numbers,
    //     read from the record,
    //     limits single floors hold besides
    {"width", camera_defaults::kWidth, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.width); }},
    {"height", camera_defaults::kHeight, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.height); }},
    {"fps", camera_defaults::kFps, {0, 1000}, true,
     [](const CameraConfig& c) { return double(c.fps); }},
    {"exposure_ms", camera_defaults::kExposureMs, {0, 3600000}, false,
     [](const CameraConfig& c) { return c.exposureMs; }},
    {"gain", camera_defaults::kGain, {-1000000, 1000000}, true,
     [](const CameraConfig& c) { return double(c.gain); }},
    {"denoise", camera_defaults::kDenoise, {-65535, 65535}, true,
     [](const CameraConfig& c) { return double(c.denoise); }},
    {"max_detect_size", camera_defaults::kMaxDetSize, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.maxDetSize); }},
    {"bright_threshold", detector_defaults::kBrightThreshold, {0, 255}, true,
     [](const CameraConfig& c) { return double(c.brightThreshold); }},
    {"region_width_thresh", detector_defaults::kRegionWidthThresh, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.regionWidthThresh); }},
    {"objects_limit", detector_defaults::kObjectsLimit, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.objectsLimit); },
     {&camera_limits::kEditorObjectsLimit, &camera_limits::kDetectorObjectsLimit}},
    {"motion_chain_limit", detector_defaults::kMotionChainLimit, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.motionChainLimit); },
     {&camera_limits::kEditorMotionChainLimit}},
    {"motion_chain_heading_tol", detector_defaults::kMotionChainHeadingTol, {-360, 360}, false,
     [](const CameraConfig& c) { return double(c.motionChainHeadingTol); },
     {&camera_limits::kEditorMotionChainHeadingTol}},
    {"skip", camera_defaults::kSkip, {0, 4294967295.0}, true,
     [](const CameraConfig& c) { return double(c.skip); }},
    {"speed_limit", camera_defaults::kSpeedLimit, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.speedLimit); }},
    {"min_length", detector_defaults::kMinLength, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.minLength); }},
    {"min_aspect_ratio", detector_defaults::kMinAspectRatio, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.minAspectRatio); }},
    {"accum_frames", detector_defaults::kAccumFrames, {0, 1000}, true,
     [](const CameraConfig& c) { return double(c.accumFrames); }},
    {"adaptive_thresh_k", detector_defaults::kAdaptiveThreshK, {-1000, 1000}, false,
     [](const CameraConfig& c) { return double(c.adaptiveThreshK); }},
    {"max_deviation_ratio", detector_defaults::kMaxDeviationRatio, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.maxDeviationRatio); }},
    {"bbox_dominance", detector_defaults::kBboxDominance, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.bboxDominance); }},
    {"bbox_min_ratio", detector_defaults::kBboxMinRatio, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.bboxMinRatio); }},
    {"monotonic_max_backtrack", detector_defaults::kMonotonicMaxBacktrack, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.monotonicMaxBacktrack); }},
    {"speed_cv_max", detector_defaults::kSpeedCVMax, {-1e6, 1e6}, false,
     [](const CameraConfig& c) { return double(c.speedCVMax); }},
    {"persistence_angle_tol", detector_defaults::kPersistenceAngleTol, {-360, 360}, false,
     [](const CameraConfig& c) { return double(c.persistenceAngleTol); }},
    {"hit_accum_increment", detector_defaults::kHitAccumIncrement, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.hitAccumIncrement); },
     {&camera_limits::kEditorHitAccumIncrement}},
    {"hit_accum_decay", detector_defaults::kHitAccumDecay, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.hitAccumDecay); },
     {&camera_limits::kEditorHitAccumDecay}},
    {"hit_accum_decay_interval", detector_defaults::kHitAccumDecayInterval, {0, 1000000}, true,
     [](const CameraConfig& c) { return double(c.hitAccumDecayInterval); },
     {&camera_limits::kEditorHitAccumDecayInterval, &camera_limits::kMappingHitAccumDecayInterval}},
    {"hit_suppress_threshold", detector_defaults::kHitSuppressThreshold, {0, 65535}, true,
     [](const CameraConfig& c) { return double(c.hitSuppressThreshold); },
     {&camera_limits::kEditorHitSuppressThreshold}},
    {"time_limit", camera_defaults::kTimeLimit, {0, 3600}, false,
     [](const CameraConfig& c) { return double(c.timeLimit); }},
    {"link_angle_thresh", camera_defaults::kLinkAngleThresh, {-360, 360}, false,
     [](const CameraConfig& c) { return double(c.linkAngleThresh); }},
    {"downscale", camera_defaults::kDownscale, {0, 64}, false,
     [](const CameraConfig& c) { return double(c.downscale); }},
    {"time_delay", camera_defaults::kTimeDelay, {-86400, 86400}, false,
     [](const CameraConfig& c) { return double(c.timeDelay); }},
    {"buffer_time", camera_defaults::kBufferTime, {0, 3600}, false,
     [](const CameraConfig& c) { return double(c.bufferTime); },
     {&camera_limits::kMappingBufferFrames}},
    {"fovHorizDeg", camera_defaults::kFovHorizDeg, {0, 360}, false,
     [](const CameraConfig& c) { return c.fovHorizDeg; },
     {&camera_limits::kEditorFovDeg}},
    {"fovVertDeg", camera_defaults::kFovVertDeg, {0, 360}, false,
     [](const CameraConfig& c) { return c.fovVertDeg; },
     {&camera_limits::kEditorFovDeg}},
    {"azimuthDeg", camera_defaults::kAzimuthDeg, {-360, 360}, false,
     [](const CameraConfig& c) { return c.azimuthDeg; },
     {&camera_limits::kEditorAzimuthDeg}},
    {"elevationDeg", camera_defaults::kElevationDeg, {-90, 90}, false,
     [](const CameraConfig& c) { return c.elevationDeg; },
     {&camera_limits::kEditorElevationDeg}},
};
// clang-format on

}  // namespace

// The limit's kind is not looked at, so callers pass clamp limits only. With
// kEditorMotionChainLimit, -5 gives 0, 10 gives 32 and 2000 gives 1024.
double ClampToLimit(double value, const FloorLimit& limit) {
    // Must come before the clamp, which would turn the 0 that stands for the default into the
    // lower end, 32 for the motion chain limit.
    if (limit.zeroMeansDefault && value <= 0) return 0;
    // std::clamp requires min not to exceed max. An infinite end leaves its side open, so
    // kEditorObjectsLimit turns 0 into 1 and has no upper cut.
    return std::clamp(value, limit.range.min, limit.range.max);  // NaN compares false and passes
}

// The cast to double selects the other overload; without it this function would call itself
// without end. The way back drops a fraction, so limits used for whole numbers need whole ends.
int32_t ClampToLimit(int32_t value, const FloorLimit& limit) {
    // The result lies between the value and a finite end, so it fits.
    return static_cast<int32_t>(ClampToLimit(static_cast<double>(value), limit));
}

// Both ends belong to the range: an elevation of 90 passes and 90.5 does not. Testing for being
// inside, rather than negating two outside tests, is what makes NaN fail.
bool InRange(double value, const ValueRange& range) {
    return value >= range.min && value <= range.max;
}

// The count must point to a writable variable. It is computed from the array, so a new row needs
// no second edit.
const CameraFieldRange* CameraFieldRanges(size_t* count) {
    *count = sizeof kRanges / sizeof kRanges[0];
    // The table has static storage: the pointer stays valid for the whole run and the caller must
    // not free it.
    return kRanges;
}

// Only the first offence in table order is reported: a width of -1 together with an fps of 2000
// names width alone.
std::string CameraRangeError(const CameraConfig& config) {
    for (const CameraFieldRange& range : kRanges) {
        const double value = range.get(config);
        // Only the row's own range counts here, not the floor limits: an objects_limit of 0 passes
        // although the editor would raise it to 1. NaN is refused like any value outside.
        if (InRange(value, range.range)) continue;
        // The shortest text that reads back as the value.
        char text[64];
        // Whole-number settings print as integers, so a width of 100000 reads 100000 and not
        // 1e+05. The bound of 1e18 keeps the cast within long long; NaN and larger values take the
        // double form. 64 characters hold either form, so the error code is not examined.
        const auto end = range.integer && std::abs(value) < 1e18
                             ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                             : std::to_chars(text, text + sizeof text, value).ptr;
        // to_chars writes no terminating zero, so the text is bounded by end. A width of 70000
        // gives: key "width" out of range: 70000.
        return std::string("key \"") + range.key + "\" out of range: " + std::string(text, end);
    }
    // Empty text is the success result, so callers test for emptiness.
    return {};
}
