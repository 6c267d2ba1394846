/*
 * Turns a camera's configuration into detector options. Most settings are copied as they stand;
 * the source label is redacted, one interval is limited, and the buffer and trajectory lengths are
 * worked out last, from the nominal frame rate.
 */
#include "capture/camera_detector_options.h"

#include <algorithm>
#include <cmath>

#include "capture/redact_url.h"
#include "records/camera_ranges.h"

float CameraNominalFps(const CameraConfig& config) {
    // CamPlugin::Start hands this same rate to the meteors, so it and the buffer length computed
    // below rest on one figure even when fps is zero or negative.
    return config.fps > 0 ? static_cast<float>(config.fps) : 30.0f;
}

DetectorOptions DetectorOptionsFromCamera(const CameraConfig& config) {
    DetectorOptions o;
    o.DurationLimit = config.timeLimit;
    o.PixelSpeedLimit = config.speedLimit;
    o.MinLength = config.minLength;
    o.DenoiseLevel = config.denoise;
    o.MaxDetectSize = config.maxDetSize;
    o.brightThreshold = config.brightThreshold;
    o.regionWidthThresh = config.regionWidthThresh;
    o.objectsLimit = config.objectsLimit;
    o.LinkAngleThreshold = config.linkAngleThresh;
    o.StrictConnectivity = config.strictConnectivity;
    o.MinAspectRatio = config.minAspectRatio;
    o.AccumFrames = config.accumFrames;
    o.AdaptiveThreshK = config.adaptiveThreshK;
    o.shortTrackRescue = config.shortTrackRescue;
    o.MaxDeviationRatio = config.maxDeviationRatio;
    o.AccumBeforeBinarize = config.accumBeforeBinarize;
    o.BboxDominance = config.bboxDominance;
    o.BboxMinRatio = config.bboxMinRatio;
    o.monotonicMaxBacktrack = config.monotonicMaxBacktrack;
    o.speedCVMax = config.speedCVMax;
    o.persistenceAngleTol = config.persistenceAngleTol;
    o.hitAccumIncrement = config.hitAccumIncrement;
    o.hitAccumDecay = config.hitAccumDecay;
    // Limited here, unlike the settings around it, which reach the detector exactly as configured.
    o.hitAccumDecayInterval = ClampToLimit(config.hitAccumDecayInterval, camera_limits::kMappingHitAccumDecayInterval);
    o.hitSuppressThreshold = config.hitSuppressThreshold;
    o.MotionChainLimit = config.motionChainLimit;
    o.MotionChainHeadingTol = config.motionChainHeadingTol;
    o.diagnostics = config.diagnostics;
    o.diagnosticsDir = config.diagnosticsDir;
    // The source label is written into diagnostic tables: never a password.
    o.source = RedactStreamUrl(config.device);

    // Product in single precision, clamped before it is cut toward zero so the
    // conversion is always defined; NaN takes the fewest frames.
    const float frames = CameraNominalFps(config) * config.bufferTime;
    const FloorLimit& buffer = camera_limits::kMappingBufferFrames;
    o.FrameBufferCount = static_cast<int32_t>(std::isnan(frames) ? buffer.range.min : ClampToLimit(frames, buffer));
    // Only ever lowers the default, and needs FrameBufferCount set first. Limits permitting, 25
    // fps with a bufferTime of 0.5 gives 12.5, cut to 12 frames; 3 * 12 = 36 is raised to 60. A
    // bufferTime of 2 gives 50 frames and a cap of 150.
    o.TrackingTrajectoryMax = std::min(o.TrackingTrajectoryMax, std::max(60, 3 * o.FrameBufferCount));
    return o;
}
