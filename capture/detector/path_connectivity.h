#pragma once
// Whether the way from a tracked object to a region is lit.

#include <cstdint>

#include "capture/detector/detector_types.h"

namespace Simd::Motion::Detector {

// Samples three to eight points between the object's position and the region's
// centre; two thirds of them must be lit in the last region's mask, the new
// region's mask or the thresholded difference (a `width` x `height` image).
// Neighbouring points need no path.
bool PathIsConnected(const Object& object, const MovingRegion& region, const Image& diff, int64_t width,
                     int64_t height);

}  // namespace Simd::Motion::Detector
