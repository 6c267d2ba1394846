/*
 * Plain data for one detector: its settings with defaults, and the region of interest as a polygon
 * and a mask image. Some defaults are written here, others come from detector_defaults. Assigning
 * a field checks nothing, so ValidateDetectorOptions has to see a changed set before the detector
 * relies on it. PendingHoldSeconds copes with an unusable DurationLimit by itself.
 */
#pragma once
// Settings and region of interest of the built-in detector.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "records/detector_defaults.h"

struct DetectorOptions {
    int32_t CalibrationScaleLevelMax = 3;
    int32_t DifferenceGrayFeatureWeight = 130;
    int32_t DifferenceDxFeatureWeight = 0;
    int32_t DifferenceDyFeatureWeight = 0;
    bool DifferencePropagateForward = true;
    // Masks the difference values themselves. Seed pixels are held inside an existing region mask
    // even when this is off.
    bool DifferenceRoiMaskEnable = true;
    double BackgroundGrowTime = 0.2;
    double BackgroundStatUpdateTime = 0.2;
    double BackgroundUpdateTime = 1.0;
    int32_t BackgroundSabotageCountMax = 3;
    double SegmentationCreateThreshold = 0.1;
    double SegmentationExpandCoefficient = 0.5;
    double StabilityRegionAreaMax = 0.3;
    int32_t TrackingTrajectoryMax = 300;
    double TrackingRemoveTime = 0.3;
    double TrackingAdditionalLinking = 1.1;
    int32_t TrackingAveragingHalfRange = 12;
    double ClassificationShiftMin = 0.0001;
    double ClassificationTimeMin = 0.001;
    int32_t FrameBufferCount = 20;
    double DurationLimit = 10.0;
    double PixelSpeedLimit = 20.0;
    double MinLength = detector_defaults::kMinLength;
    int32_t UnlinearLimit = 5;
    int32_t DenoiseLevel = 0;
    int32_t MaxDetectSize = 1000;
    // A pixel has to exceed this to count as lit, and adaptive block thresholds do not fall below
    // it.
    int32_t brightThreshold = detector_defaults::kBrightThreshold;
    int32_t regionWidthThresh = detector_defaults::kRegionWidthThresh;
    int32_t objectsLimit = detector_defaults::kObjectsLimit;
    float LinkAngleThreshold = 30.0f;
    // cos 30° is about 0.866 and its square 0.75, so the two defaults agree; a new angle needs a
    // new value here.
    float linkCosine = 0.75f;  // cos² of LinkAngleThreshold, derived when configured
    int32_t SegmentationMergeBorder = 20;
    int32_t PersistenceSearchRadius = 60;
    bool StrictConnectivity = false;
    float MinAspectRatio = detector_defaults::kMinAspectRatio;
    // Above 1, lit pixels are kept as a running maximum that starts afresh after this many frames.
    int32_t AccumFrames = detector_defaults::kAccumFrames;
    // Above 0, a block's threshold is the mean difference plus this many standard deviations.
    float AdaptiveThreshK = detector_defaults::kAdaptiveThreshK;
    bool shortTrackRescue = detector_defaults::kShortTrackRescue;
    float MaxDeviationRatio = detector_defaults::kMaxDeviationRatio;
    bool AccumBeforeBinarize = detector_defaults::kAccumBeforeBinarize;
    float BboxDominance = detector_defaults::kBboxDominance;
    float BboxMinRatio = detector_defaults::kBboxMinRatio;
    float monotonicMaxBacktrack = detector_defaults::kMonotonicMaxBacktrack;
    float speedCVMax = detector_defaults::kSpeedCVMax;
    float persistenceAngleTol = detector_defaults::kPersistenceAngleTol;
    // At 0 or below the hit map is not used.
    int32_t hitAccumIncrement = detector_defaults::kHitAccumIncrement;
    int32_t hitAccumDecay = detector_defaults::kHitAccumDecay;
    int32_t hitAccumDecayInterval = detector_defaults::kHitAccumDecayInterval;
    // Compared after the decay: with 10, a pixel whose count reaches 10 is blanked.
    int32_t hitSuppressThreshold = detector_defaults::kHitSuppressThreshold;
    int32_t MotionChainLimit = detector_defaults::kMotionChainLimit;
    float MotionChainHeadingTol = detector_defaults::kMotionChainHeadingTol;
    bool diagnostics = false;
    std::string diagnosticsDir;
    std::string source;
};

struct DetectorPoint2d {
    double x = 0.0;
    double y = 0.0;
};

struct DetectorModel {
    DetectorPoint2d size{0.1, 0.1};
    // Normalised polygon: x -1 (left) .. +1 (right), y +1 (top) .. -1 (bottom).
    std::vector<DetectorPoint2d> roi;
    Image mask;
};

// Throws std::invalid_argument naming the first option that would make a
// detector loop run away or divide by zero.
void ValidateDetectorOptions(const DetectorOptions& options);

// How long accepted meteors wait in their chain: the duration limit within
// 1 .. 60 s, and no wait without a positive finite limit.
double PendingHoldSeconds(const DetectorOptions& options);
