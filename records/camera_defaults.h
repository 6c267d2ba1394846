#pragma once
// Defaults of the numeric camera settings the detector does not share (those
// are in detector_defaults.h). The camera record starts from these, and the
// table of setting limits shows each beside its range.
#include <cstdint>

namespace camera_defaults {

constexpr int32_t kWidth = 0;
constexpr int32_t kHeight = 0;
constexpr int32_t kFps = 30;
constexpr double kExposureMs = 10.0;
constexpr int32_t kGain = 0;
constexpr int32_t kDenoise = 0;
constexpr int32_t kMaxDetSize = 0;
constexpr uint32_t kSkip = 0;
constexpr float kSpeedLimit = 15.0f;
constexpr float kTimeLimit = 5.0f;
constexpr float kLinkAngleThresh = 45.0f;
constexpr float kDownscale = 0.0f;
constexpr float kTimeDelay = 0.0f;
constexpr float kBufferTime = 1.0f;
constexpr double kFovHorizDeg = 90.0;
constexpr double kFovVertDeg = 0.0;
constexpr double kAzimuthDeg = 0.0;
constexpr double kElevationDeg = 45.0;

}  // namespace camera_defaults
