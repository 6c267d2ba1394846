/*
 * Keeps a ring of recent frame gaps and, on each valid one, recomputes the usual gap from scratch
 * as the median of sliding means, while an invalid gap leaves everything as it was.
 */
#include "capture/detector/frame_gaps.h"

#include <algorithm>
#include <cmath>

namespace Simd::Motion::Detector {

void FrameGaps::Add(double gap) {
    if (!(std::isfinite(gap) && gap > 0)) return;
    gaps[next] = gap;
    next = (next + 1) % kKept;
    count = std::min(count + 1, kKept);
    // The held gaps oldest first, then the means over kWindow of them in a row.
    std::array<double, kKept> ordered{};
    // Until the ring is full this is 0: with 3 gaps held, (3 + 63 - 3) % 63. Once full it equals
    // next.
    const size_t oldest = (next + kKept - count) % kKept;
    for (size_t i = 0; i < count; ++i) ordered[i] = gaps[(oldest + i) % kKept];
    const size_t window = std::min(count, kWindow);
    std::array<double, kKept> means{};
    const size_t n = count - window + 1;
    for (size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (size_t k = 0; k < window; ++k) sum += ordered[i + k];
        means[i] = sum / static_cast<double>(window);
    }
    const auto middle = means.begin() + static_cast<std::ptrdiff_t>(n / 2);
    // Only the first n means are filled; the zeros behind them must stay out of the selection.
    std::nth_element(means.begin(), middle, means.begin() + static_cast<std::ptrdiff_t>(n));
    usual = *middle;
}

void FrameGaps::Clear() {
    *this = FrameGaps{};
}

}  // namespace Simd::Motion::Detector
