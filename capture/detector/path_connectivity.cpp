// The lit-path test of a link between a tracked object and a region.

#include "capture/detector/path_connectivity.h"

#include <algorithm>
#include <cstdlib>

namespace Simd::Motion::Detector {

// Walks the straight line from the object to the region, counts the sample points that are lit and
// compares the count with a two-thirds quota. The object's trajectory must hold at least one
// region unless the two points are neighbours.
bool PathIsConnected(const Object& object, const MovingRegion& region, const Image& diff, int64_t width,
                     int64_t height) {
    const int64_t x0 = object.position.x, y0 = object.position.y;
    const Point target = region.point;
    const int64_t dx = target.x - x0, dy = target.y - y0;
    const int64_t span = std::max(std::abs(dx), std::abs(dy));
    if (span <= 1) return true;
    // A span of 20 gives 20 / 4 = 5 samples.
    const int64_t n = std::min<int64_t>(std::max<int64_t>(span / 4, 3), 8);
    const MovingRegion& lastRegion = *object.trajectory.back();
    const auto litIn = [](const MovingRegion& r, int64_t x, int64_t y) {
        const Rect& b = r.rect;
        if (x < b.left || x >= b.right || y < b.top || y >= b.bottom || !r.mask || !r.mask->data) return false;
        const int64_t mx = x - b.left, my = y - b.top;
        // A mask clipped to the image can be smaller than its rectangle.
        if (mx >= static_cast<int64_t>(r.mask->width) || my >= static_cast<int64_t>(r.mask->height)) return false;
        return r.mask->data[my * r.mask->stride + mx] != 0;
    };
    int64_t lit = 0;
    for (int64_t k = 1; k <= n; ++k) {
        // Dividing by n + 1 leaves out both end points.
        const int64_t x = x0 + k * dx / (n + 1), y = y0 + k * dy / (n + 1);
        const bool inImage = x >= 0 && y >= 0 && x < width && y < height;
        if (litIn(lastRegion, x, y) || litIn(region, x, y) || (inImage && diff.data[y * diff.stride + x] != 0)) ++lit;
    }
    // Whole-number form of the quota: 5 samples need 4 lit, since 3 * 3 = 9 is below 10.
    return 3 * lit >= 2 * n;
}

}  // namespace Simd::Motion::Detector
