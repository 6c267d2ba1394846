#pragma once
// What each numeric camera setting may hold, beside its default. A value
// outside a setting's range is refused, with its key, when a settings file is
// imported and when an edited camera is added or applied. A few floors hold a
// limit of their own besides: the editor and the camera mapping clamp, the
// detector refuses. Those limits are named here and listed in the same row,
// so every floor reads its numbers from this one table.
#include <cstdint>
#include <limits>
#include <string>

#include "records/camera_config.h"

// A closed range; an open end is infinite.
struct ValueRange {
    double min;
    double max;
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The floor that holds a limit of its own.
enum class LimitFloor { kEditor = 1, kCameraMapping, kDetector };

// What that floor does with a value outside the limit.
enum class LimitKind { kRefuse = 1, kClamp };

struct FloorLimit {
    LimitFloor floor;
    LimitKind kind;
    ValueRange range;
    // 0 and below mean "the detector's default" and clamp to 0.
    bool zeroMeansDefault = false;
};

namespace camera_limits {

// The editor corrects a value: the detector's as soon as their tab is drawn,
// the view's as they are typed.
inline constexpr FloorLimit kEditorObjectsLimit{LimitFloor::kEditor, LimitKind::kClamp, {1, kUnbounded}};
inline constexpr FloorLimit kEditorMotionChainLimit{LimitFloor::kEditor, LimitKind::kClamp, {32, 1024}, true};
inline constexpr FloorLimit kEditorMotionChainHeadingTol{LimitFloor::kEditor, LimitKind::kClamp, {-kUnbounded, 180}};
inline constexpr FloorLimit kEditorHitAccumIncrement{LimitFloor::kEditor, LimitKind::kClamp, {0, kUnbounded}};
inline constexpr FloorLimit kEditorHitAccumDecay{LimitFloor::kEditor, LimitKind::kClamp, {0, kUnbounded}};
inline constexpr FloorLimit kEditorHitAccumDecayInterval{LimitFloor::kEditor, LimitKind::kClamp, {1, kUnbounded}};
inline constexpr FloorLimit kEditorHitSuppressThreshold{LimitFloor::kEditor, LimitKind::kClamp, {1, 255}};
inline constexpr FloorLimit kEditorFovDeg{LimitFloor::kEditor, LimitKind::kClamp, {0, 360}};
inline constexpr FloorLimit kEditorAzimuthDeg{LimitFloor::kEditor, LimitKind::kClamp, {0, 360}};
inline constexpr FloorLimit kEditorElevationDeg{LimitFloor::kEditor, LimitKind::kClamp, {-90, 90}};

// The camera mapping keeps the detector from dividing by a zero interval, and
// its frame buffer (fps times buffer_time, in frames) to what it holds.
inline constexpr FloorLimit kMappingHitAccumDecayInterval{
    LimitFloor::kCameraMapping, LimitKind::kClamp, {1, kUnbounded}};
inline constexpr FloorLimit kMappingBufferFrames{LimitFloor::kCameraMapping, LimitKind::kClamp, {3, 60}};

// The detector takes an objects limit of 0, which the editor never stores.
inline constexpr FloorLimit kDetectorObjectsLimit{LimitFloor::kDetector, LimitKind::kRefuse, {0, kUnbounded}};

}  // namespace camera_limits

// The value moved to the nearer end of a clamp limit; NaN stays NaN.
double ClampToLimit(double value, const FloorLimit& limit);
int32_t ClampToLimit(int32_t value, const FloorLimit& limit);

// Whether a value lies in the range; NaN never does.
bool InRange(double value, const ValueRange& range);

struct CameraFieldRange {
    const char* key;  // the settings file's key
    double defaultValue;
    ValueRange range;  // refused outside
    bool integer;
    double (*get)(const CameraConfig&);
    // The limits single floors hold besides the range; null after the last.
    const FloorLimit* floorLimits[2] = {};
};

// One entry per numeric setting of a camera settings file.
const CameraFieldRange* CameraFieldRanges(size_t* count);

// Empty when every setting lies in its range, else
// `key "<key>" out of range: <value>` for the first that does not.
std::string CameraRangeError(const CameraConfig& config);
