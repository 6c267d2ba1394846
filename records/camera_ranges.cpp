#include "records/camera_ranges.h"

#include <charconv>
#include <cmath>

namespace {

// Wide enough for every camera and detector in use; what lies outside would
// only stop the camera or make it save nothing (a downscale of a million, an
// elevation of 1e300).
const CameraFieldRange kRanges[] = {
    {"width", 0, 65535, true, [](const CameraConfig& c) { return double(c.width); }},
    {"height", 0, 65535, true, [](const CameraConfig& c) { return double(c.height); }},
    {"fps", 0, 1000, true, [](const CameraConfig& c) { return double(c.fps); }},
    {"exposure_ms", 0, 3600000, false, [](const CameraConfig& c) { return c.exposureMs; }},
    {"gain", -1000000, 1000000, true, [](const CameraConfig& c) { return double(c.gain); }},
    {"denoise", -65535, 65535, true, [](const CameraConfig& c) { return double(c.denoise); }},
    {"max_detect_size", 0, 65535, true, [](const CameraConfig& c) { return double(c.maxDetSize); }},
    {"bright_threshold", 0, 255, true, [](const CameraConfig& c) { return double(c.brightThreshold); }},
    {"region_width_thresh", 0, 65535, true, [](const CameraConfig& c) { return double(c.regionWidthThresh); }},
    {"objects_limit", 0, 65535, true, [](const CameraConfig& c) { return double(c.objectsLimit); }},
    {"motion_chain_limit", 0, 65535, true, [](const CameraConfig& c) { return double(c.motionChainLimit); }},
    {"motion_chain_heading_tol", -360, 360, false,
     [](const CameraConfig& c) { return double(c.motionChainHeadingTol); }},
    {"skip", 0, 4294967295.0, true, [](const CameraConfig& c) { return double(c.skip); }},
    {"speed_limit", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.speedLimit); }},
    {"min_length", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.minLength); }},
    {"min_aspect_ratio", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.minAspectRatio); }},
    {"accum_frames", 0, 1000, true, [](const CameraConfig& c) { return double(c.accumFrames); }},
    {"adaptive_thresh_k", -1000, 1000, false, [](const CameraConfig& c) { return double(c.adaptiveThreshK); }},
    {"max_deviation_ratio", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.maxDeviationRatio); }},
    {"bbox_dominance", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.bboxDominance); }},
    {"bbox_min_ratio", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.bboxMinRatio); }},
    {"monotonic_max_backtrack", -1e6, 1e6, false,
     [](const CameraConfig& c) { return double(c.monotonicMaxBacktrack); }},
    {"speed_cv_max", -1e6, 1e6, false, [](const CameraConfig& c) { return double(c.speedCVMax); }},
    {"persistence_angle_tol", -360, 360, false, [](const CameraConfig& c) { return double(c.persistenceAngleTol); }},
    {"hit_accum_increment", 0, 65535, true, [](const CameraConfig& c) { return double(c.hitAccumIncrement); }},
    {"hit_accum_decay", 0, 65535, true, [](const CameraConfig& c) { return double(c.hitAccumDecay); }},
    {"hit_accum_decay_interval", 0, 1000000, true,
     [](const CameraConfig& c) { return double(c.hitAccumDecayInterval); }},
    {"hit_suppress_threshold", 0, 65535, true, [](const CameraConfig& c) { return double(c.hitSuppressThreshold); }},
    {"time_limit", 0, 3600, false, [](const CameraConfig& c) { return double(c.timeLimit); }},
    {"link_angle_thresh", -360, 360, false, [](const CameraConfig& c) { return double(c.linkAngleThresh); }},
    {"downscale", 0, 64, false, [](const CameraConfig& c) { return double(c.downscale); }},
    {"time_delay", -86400, 86400, false, [](const CameraConfig& c) { return double(c.timeDelay); }},
    {"buffer_time", 0, 3600, false, [](const CameraConfig& c) { return double(c.bufferTime); }},
    {"fovHorizDeg", 0, 360, false, [](const CameraConfig& c) { return c.fovHorizDeg; }},
    {"fovVertDeg", 0, 360, false, [](const CameraConfig& c) { return c.fovVertDeg; }},
    {"azimuthDeg", -360, 360, false, [](const CameraConfig& c) { return c.azimuthDeg; }},
    {"elevationDeg", -90, 90, false, [](const CameraConfig& c) { return c.elevationDeg; }},
};

}  // namespace

const CameraFieldRange* CameraFieldRanges(size_t* count) {
    *count = sizeof kRanges / sizeof kRanges[0];
    return kRanges;
}

std::string CameraRangeError(const CameraConfig& config) {
    for (const CameraFieldRange& range : kRanges) {
        const double value = range.get(config);
        if (value >= range.min && value <= range.max) continue;  // NaN fails both
        // The shortest text that reads back as the value.
        char text[64];
        const auto end = range.integer && std::abs(value) < 1e18
                             ? std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr
                             : std::to_chars(text, text + sizeof text, value).ptr;
        return std::string("key \"") + range.key + "\" out of range: " + std::string(text, end);
    }
    return {};
}
