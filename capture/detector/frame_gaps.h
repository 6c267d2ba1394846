#pragma once
// The usual time between frames, as the stream delivers them.

#include <array>
#include <cstddef>

namespace Simd::Motion::Detector {

// Frames that arrive together (a stream's start, a network hiccup) carry
// times milliseconds apart: the median of the recent gaps is not moved by a
// burst shorter than half of them.
struct FrameGaps {
    static constexpr size_t kKept = 31;
    std::array<double, kKept> gaps{};
    size_t count = 0;  // gaps held, up to kKept
    size_t next = 0;   // where the next gap goes
    double usual = 0.0;

    // A gap that is not positive and finite is not one between frames.
    void Add(double gap);
    void Clear();
    // 0 until a gap was seen.
    double Usual() const { return usual; }
};

}  // namespace Simd::Motion::Detector
