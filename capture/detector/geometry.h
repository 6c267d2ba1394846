#pragma once
// Box arithmetic shared by segmentation and tracking (working-image pixels).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capture/detector/detector_types.h"
#include "imaging/rounding.h"

namespace Simd::Motion::Detector {

inline Point RoundedCentre(const Rect& r) {
    return {RoundHalfAway((r.left + r.right) / 2.0), RoundHalfAway((r.top + r.bottom) / 2.0)};
}

inline bool HasArea(const Rect& r) {
    return r.Width() * r.Height() != 0;
}

// ceil(((w + h) / 2) × factor), the halving in integers.
inline int64_t Margin(const Rect& r, double factor) {
    return static_cast<int64_t>(std::ceil(static_cast<double>((r.Width() + r.Height()) / 2) * factor));
}

inline int64_t MarginSingle(const Rect& r, double factor) {
    const float half = static_cast<float>((r.Width() + r.Height()) / 2);
    return static_cast<int64_t>(std::ceil(half * static_cast<float>(factor)));
}

inline Rect Grow(const Rect& r, int64_t m) {
    return {r.left - m, r.top - m, r.right + m, r.bottom + m};
}

// Touching boxes do not overlap.
inline bool Overlaps(const Rect& a, const Rect& b) {
    return ((a.left < b.right) == (a.right > b.left)) && ((a.top < b.bottom) == (a.bottom > b.top));
}

inline Rect Union(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

inline int64_t SquaredDistance(const Point& a, const Point& b) {
    const int64_t dx = a.x - b.x;
    const int64_t dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Pixel row 900 of a 1080-row frame, kept in proportion for other heights:
// row × scale > 900 / 1080 of the frame height, in integers.
inline bool BelowBottomBoundary(const Point& centre, int64_t scale, int64_t frameHeight) {
    return centre.y * scale * 1080 > 900 * frameHeight;
}

}  // namespace Simd::Motion::Detector
