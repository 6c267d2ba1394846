#pragma once
// The usual time between frames, as the stream delivers them.

#include <array>
#include <cstddef>

namespace Simd::Motion::Detector {

// Frames that arrive together (a stream's start, a network hiccup, a camera
// that hands them over five at a time) carry times milliseconds apart. The
// usual gap is the median, over the recent gaps, of their means over a few
// frames in a row: bursts of up to that many frames average out, and a
// hiccup or a burst shorter than half of the kept gaps does not move it.
struct FrameGaps {
    static constexpr size_t kKept = 63;
    static constexpr size_t kWindow = 5;
    std::array<double, kKept> gaps{};
    size_t count = 0;  // gaps held, up to kKept
    size_t next = 0;   // where the next gap goes
    double usual = 0.0;

    // A gap that is not positive and finite is not one between frames.
    void Add(double gap);
    void Clear();
    // 0 until a gap was seen.
    double Usual() const { return usual; }
    // A full window of gaps: a burst at the stream's start no longer sets the usual gap.
    bool Settled() const { return count == kKept; }
};

}  // namespace Simd::Motion::Detector
