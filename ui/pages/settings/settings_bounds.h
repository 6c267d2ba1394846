#pragma once
// The limits the System pane holds its values to. A station outside its
// ranges breaks twilight gating and sky geometry; a threshold of 1.0 lets no
// event pass the classifier.
#include "records/app_config.h"

struct FloatRange {
    float lo;
    float hi;
};

constexpr FloatRange kLatitudeRange{-90.0f, 90.0f};
constexpr FloatRange kLongitudeRange{-180.0f, 360.0f};
constexpr FloatRange kUtcOffsetRange{-14.0f, 14.0f};
constexpr float kMaxDetConf = 0.99f;

// `value` limited to `range`.
float ClampToRange(float value, FloatRange range);

// Raises each memory-monitor value to its floor; the critical RSS is never
// below the warning. True when a value was raised.
bool ClampMemoryMonitorSettings(MemoryMonitorSettings& settings);
