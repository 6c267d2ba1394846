#pragma once
// Defaults of the detector settings a camera carries. The camera record and
// the detector's own options both start from these, so a default changes in
// one place.
#include <cstdint>

namespace detector_defaults {

constexpr int32_t kBrightThreshold = 15;
constexpr int32_t kRegionWidthThresh = 5;
constexpr int32_t kObjectsLimit = 32;
constexpr int32_t kMotionChainLimit = 128;
constexpr float kMotionChainHeadingTol = -1.0f;
constexpr float kMinLength = 5.0f;
constexpr float kMinAspectRatio = 0.0f;
constexpr int32_t kAccumFrames = 2;
constexpr float kAdaptiveThreshK = 0.0f;
constexpr bool kShortTrackRescue = false;
constexpr float kMaxDeviationRatio = 0.15f;
constexpr bool kAccumBeforeBinarize = true;
constexpr float kBboxDominance = 1.5f;
constexpr float kBboxMinRatio = 0.25f;
constexpr float kMonotonicMaxBacktrack = 0.25f;
constexpr float kSpeedCVMax = 1.2f;
constexpr float kPersistenceAngleTol = 25.0f;
constexpr int32_t kHitAccumIncrement = 8;
constexpr int32_t kHitAccumDecay = 2;
constexpr int32_t kHitAccumDecayInterval = 25;
constexpr int32_t kHitSuppressThreshold = 96;

}  // namespace detector_defaults
