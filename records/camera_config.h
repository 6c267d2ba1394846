/*
 * Gathers one camera's capture, detection, output, calibration and view settings in a plain
 * struct, many of whose defaults come from two shared sets of constants. Nothing is checked on
 * assignment: CameraRangeError compares numeric settings with their ranges, and single consumers
 * clamp or refuse further. A new numeric setting therefore needs a row in that table as well, or
 * it goes unchecked there. Identity and the calibration binding have their own methods, so both
 * rules stay in one place.
 */
#pragma once
// Everything about one camera (row of table "camera").
#include <cstdint>
#include <string>

#include "records/camera_defaults.h"
#include "records/detector_defaults.h"
#include "records/embedded_calibration.h"
#include "records/event_recalibration_config.h"

struct CameraConfig {
    bool singleThd = false;  // kept for compatibility; nothing acts on it
    bool color = false;
    int32_t id = -1;  // -1 until stored
    // The default 0 lies inside the accepted range of 0 to 65535, so code that divides by the size
    // must expect it.
    int32_t width = camera_defaults::kWidth;
    int32_t height = camera_defaults::kHeight;
    int32_t fps = camera_defaults::kFps;
    bool exposureAuto = true;
    double exposureMs = camera_defaults::kExposureMs;
    bool gainAuto = true;
    int32_t gain = camera_defaults::kGain;
    int32_t denoise = camera_defaults::kDenoise;
    int32_t maxDetSize = camera_defaults::kMaxDetSize;
    int32_t brightThreshold = detector_defaults::kBrightThreshold;
    int32_t regionWidthThresh = detector_defaults::kRegionWidthThresh;
    // A settings file may hold 0 to 65535; the editor raises 0 to 1, though the detector takes 0.
    int32_t objectsLimit = detector_defaults::kObjectsLimit;
    // The editor keeps 0 and below as 0, meaning the detector's default, and holds the rest to 32
    // to 1024: 10 becomes 32.
    int32_t motionChainLimit = detector_defaults::kMotionChainLimit;
    // The editor caps this at 180 and leaves negative values as they are.
    float motionChainHeadingTol = detector_defaults::kMotionChainHeadingTol;
    uint32_t skip = camera_defaults::kSkip;
    float speedLimit = camera_defaults::kSpeedLimit;
    float minLength = detector_defaults::kMinLength;
    float timeLimit = camera_defaults::kTimeLimit;
    float linkAngleThresh = camera_defaults::kLinkAngleThresh;
    float downscale = camera_defaults::kDownscale;
    float timeDelay = camera_defaults::kTimeDelay;  // kept for compatibility; nothing acts on it
    // Multiplied by fps for the frame buffer, which is held to 3 to 60 frames: the default 1.0 at
    // 30 fps gives 30, while 5.0 would give 150 and is cut to 60.
    float bufferTime = camera_defaults::kBufferTime;
    bool strictConnectivity = true;
    float minAspectRatio = detector_defaults::kMinAspectRatio;
    int32_t accumFrames = detector_defaults::kAccumFrames;
    float adaptiveThreshK = detector_defaults::kAdaptiveThreshK;
    bool shortTrackRescue = detector_defaults::kShortTrackRescue;
    float maxDeviationRatio = detector_defaults::kMaxDeviationRatio;
    bool accumBeforeBinarize = detector_defaults::kAccumBeforeBinarize;
    float bboxDominance = detector_defaults::kBboxDominance;
    float bboxMinRatio = detector_defaults::kBboxMinRatio;
    float monotonicMaxBacktrack = detector_defaults::kMonotonicMaxBacktrack;
    float speedCVMax = detector_defaults::kSpeedCVMax;
    float persistenceAngleTol = detector_defaults::kPersistenceAngleTol;
    int32_t hitAccumIncrement = detector_defaults::kHitAccumIncrement;
    int32_t hitAccumDecay = detector_defaults::kHitAccumDecay;
    // The detector divides by this, so the camera mapping raises 0 to 1; a settings file may still
    // hold 0.
    int32_t hitAccumDecayInterval = detector_defaults::kHitAccumDecayInterval;
    // The editor holds this to 1 to 255, narrower than the 0 to 65535 a settings file may carry.
    int32_t hitSuppressThreshold = detector_defaults::kHitSuppressThreshold;
    std::string type;
    // Last resort of SameCamera, after the ids and the names.
    std::string device;
    std::string format;
    std::string mask;
    std::string dark;
    std::string flat;
    std::string camera_plugin_options = "{}";
    std::string detector_options = "{}";
    std::string video_exporter_options = "{}";
    bool diagnostics = false;
    std::string diagnosticsDir;
    std::string outDir;
    // From here to calibScaleY the fields form the calibration binding and belong together:
    // TakeCalibrationBinding copies exactly these nine, so a field added to the binding must be
    // added there too.
    bool calibEnabled = false;
    int32_t activeCalibrationId = -1;  // -1: none
    std::string calibModel;
    double calibRmsPx = 0.0;
    double calibCenterRa = 0.0;
    double calibCenterDec = 0.0;
    double calibRollDeg = 0.0;
    double calibScaleX = 0.0;
    double calibScaleY = 0.0;
    // Not part of the binding: TakeCalibrationBinding leaves the target's own value in place.
    EmbeddedCalibration embeddedCalibration;
    double fovHorizDeg = camera_defaults::kFovHorizDeg;
    double fovVertDeg = camera_defaults::kFovVertDeg;
    // A settings file may hold -360 to 360, but the editor clamps to 0 to 360 without wrapping:
    // -90 becomes 0, not 270.
    double azimuthDeg = camera_defaults::kAzimuthDeg;
    double elevationDeg = camera_defaults::kElevationDeg;
    // Reached field by field through the accessors below. CameraRangeError has no rows for it, so
    // a value here does not make it refuse the record.
    EventRecalibrationConfig auto_recalibration;
    std::string layout;
    std::string subdir_format;
    // Decides identity when either record has no stored id; an empty name matches nothing.
    std::string name;
    std::string detector_type;
    std::string video_exporter_type;
    bool daytimeDetect = false;

    // The one camera-identity rule: equal ids when both are stored, else equal
    // non-empty names, else equal non-empty devices.
    bool SameCamera(const CameraConfig& other) const;

    // Copies the calibration binding (the fields only the calibration state
    // service switches) from `from`.
    void TakeCalibrationBinding(const CameraConfig& from);

    // Column accessors of `auto_recalibration`: plain load and store, no
    // clamping (the database normalises before it stores).
    bool GetAutoRecalibrationEnabled() const { return auto_recalibration.enabled; }
    void SetAutoRecalibrationEnabled(bool v) { auto_recalibration.enabled = v; }
    int32_t GetAutoRecalibrationMinStars() const { return auto_recalibration.min_stars; }
    void SetAutoRecalibrationMinStars(int32_t v) { auto_recalibration.min_stars = v; }
    int32_t GetAutoRecalibrationMinInliers() const { return auto_recalibration.min_inliers; }
    void SetAutoRecalibrationMinInliers(int32_t v) { auto_recalibration.min_inliers = v; }
    double GetAutoRecalibrationMinInlierRatio() const { return auto_recalibration.min_inlier_ratio; }
    void SetAutoRecalibrationMinInlierRatio(double v) { auto_recalibration.min_inlier_ratio = v; }
    int32_t GetAutoRecalibrationMinGridCells() const { return auto_recalibration.min_grid_cells; }
    void SetAutoRecalibrationMinGridCells(int32_t v) { auto_recalibration.min_grid_cells = v; }
    double GetAutoRecalibrationInitialRadiusPx() const { return auto_recalibration.initial_radius_px; }
    // Independent of the final radius: setting one neither adjusts the other nor compares the two.
    void SetAutoRecalibrationInitialRadiusPx(double v) { auto_recalibration.initial_radius_px = v; }
    double GetAutoRecalibrationFinalRadiusPx() const { return auto_recalibration.final_radius_px; }
    void SetAutoRecalibrationFinalRadiusPx(double v) { auto_recalibration.final_radius_px = v; }
    double GetAutoRecalibrationMinImprovement() const { return auto_recalibration.min_improvement; }
    void SetAutoRecalibrationMinImprovement(double v) { auto_recalibration.min_improvement = v; }
    double GetAutoRecalibrationMaxCenterShiftPx() const { return auto_recalibration.max_center_shift_px; }
    void SetAutoRecalibrationMaxCenterShiftPx(double v) { auto_recalibration.max_center_shift_px = v; }
    double GetAutoRecalibrationMaxEdgeShiftPx() const { return auto_recalibration.max_edge_shift_px; }
    void SetAutoRecalibrationMaxEdgeShiftPx(double v) { auto_recalibration.max_edge_shift_px = v; }
    double GetAutoRecalibrationMaxMaskedFraction() const { return auto_recalibration.max_masked_fraction; }
    void SetAutoRecalibrationMaxMaskedFraction(double v) { auto_recalibration.max_masked_fraction = v; }
    int32_t GetAutoRecalibrationMinCandidates() const { return auto_recalibration.min_candidates; }
    void SetAutoRecalibrationMinCandidates(int32_t v) { auto_recalibration.min_candidates = v; }
    int32_t GetAutoRecalibrationMinSpanMinutes() const { return auto_recalibration.min_span_minutes; }
    void SetAutoRecalibrationMinSpanMinutes(int32_t v) { auto_recalibration.min_span_minutes = v; }
    double GetAutoRecalibrationClusterRadiusPx() const { return auto_recalibration.cluster_radius_px; }
    void SetAutoRecalibrationClusterRadiusPx(double v) { auto_recalibration.cluster_radius_px = v; }
    double GetAutoRecalibrationClusterMajority() const { return auto_recalibration.cluster_majority; }
    void SetAutoRecalibrationClusterMajority(double v) { auto_recalibration.cluster_majority = v; }
    int32_t GetAutoRecalibrationQueueCapacity() const { return auto_recalibration.queue_capacity; }
    void SetAutoRecalibrationQueueCapacity(int32_t v) { auto_recalibration.queue_capacity = v; }
};
