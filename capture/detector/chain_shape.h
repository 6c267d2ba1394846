#pragma once
// Shape measures of point sequences: chain paths and track points.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/detector/detector_types.h"

namespace Simd::Motion::Detector {

// Two motions whose speeds differ by more than this factor are not one
// object's fragments (a meteor passing an aircraft or an insect).
constexpr double kOutrunSpeedRatio = 4.0;

inline bool SpeedsTooFarApart(double a, double b) {
    return a > kOutrunSpeedRatio * b || b > kOutrunSpeedRatio * a;
}

struct ChainShape {
    double path = 0.0;
    double displacement = 0.0;
    double winding = 0.0;
    double minLateral = 0.0;  // signed cross products against the first-to-last chord
    double maxLateral = 0.0;
    uint64_t count = 0;
};

// Statistics of the first n points.
ChainShape ChainShapeStats(const std::vector<ChainPoint>& points, size_t n);

// Winding, two-sided or one-sided lateral excursion; writes the lateral it measured.
bool ChainShapeRejected(const ChainShape& shape, double s, bool severalFragments, double& lateral);

struct TrackSample {
    double x = 0.0;
    double y = 0.0;
    double time = 0.0;
};

// Share of steps that fall back more than the tolerance behind the furthest
// progress along the first-to-last direction.
float BacktrackFraction(const std::vector<TrackSample>& points, double tolerance);

// Population standard deviation of the step speeds over their mean; steps
// clearly shorter than the stream's usual frame gap (frames that arrived
// together) count as one. Without a usual gap (0) the track's mean step is
// taken.
float SpeedVariation(const std::vector<TrackSample>& points, double usualGap);

// From the chain's first point to its last observation; false without
// points or when not finite or negative, the span then 0.
bool ChainSpan(const MotionChain& chain, double& span);
double ChainSpanOrZero(const MotionChain& chain);

// Sorts by time, object, x, y and drops exact repeats.
void SortChainPoints(std::vector<ChainPoint>& points);

// Keeps every second point and the last, for a chain at its point limit.
void ThinChainPoints(MotionChain& chain);

}  // namespace Simd::Motion::Detector
