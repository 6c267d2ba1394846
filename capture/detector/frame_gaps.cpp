#include "capture/detector/frame_gaps.h"

#include <algorithm>
#include <cmath>

namespace Simd::Motion::Detector {

void FrameGaps::Add(double gap) {
    if (!(std::isfinite(gap) && gap > 0)) return;
    gaps[next] = gap;
    next = (next + 1) % kKept;
    count = std::min(count + 1, kKept);
    std::array<double, kKept> sorted = gaps;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count));
    usual = *middle;
}

void FrameGaps::Clear() {
    *this = FrameGaps{};
}

}  // namespace Simd::Motion::Detector
