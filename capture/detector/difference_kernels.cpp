#include "capture/detector/difference_kernels.h"

#include <algorithm>

namespace Simd::Motion::Detector {

namespace {

inline uint8_t Median3(uint8_t a, uint8_t b, uint8_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The middle two of four values are max of the pair minima and min of the
// pair maxima; the median of five is then the median of those two and the fifth.
inline uint8_t Median5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    const uint8_t lo1 = std::min(a, b), hi1 = std::max(a, b);
    const uint8_t lo2 = std::min(c, d), hi2 = std::max(c, d);
    return Median3(std::max(lo1, lo2), std::min(hi1, hi2), e);
}

}  // namespace

void DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev,
                    uint8_t* out, int64_t n) {
    for (int64_t x = 0; x < n; ++x) {
        const uint8_t c = cur[x];
        const uint8_t l = last[x];
        const uint8_t d = static_cast<uint8_t>((std::max(c, l) - std::min(c, l)) & mask[x]);
        out[x] = std::max(prev[x], d);
        last[x] = c;
    }
}

void PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n) {
    if (n <= 0) return;
    if (n == 1) {
        out[0] = Median5(up[0], down[0], mid[0], mid[0], mid[0]);
        return;
    }
    out[0] = Median5(up[0], down[0], mid[0], mid[1], mid[0]);
    for (int64_t x = 1; x < n - 1; ++x) {
        out[x] = Median5(up[x], down[x], mid[x - 1], mid[x + 1], mid[x]);
    }
    out[n - 1] = Median5(up[n - 1], down[n - 1], mid[n - 2], mid[n - 1], mid[n - 1]);
}

void ThresholdRow(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t threshold) {
    for (int64_t x = 0; x < n; ++x) dst[x] = src[x] > threshold ? 255 : 0;
}

void MaxRow(const uint8_t* src, const uint8_t* prev, uint8_t* acc, uint8_t* dst, int64_t n) {
    for (int64_t x = 0; x < n; ++x) {
        const uint8_t v = std::max(src[x], prev[x]);
        acc[x] = v;
        dst[x] = v;
    }
}

void HitMapRow(uint8_t* __restrict diff, uint8_t* __restrict hit, int64_t n, uint8_t increment, uint8_t decay,
               uint8_t limit) {
    for (int64_t x = 0; x < n; ++x) {
        const uint8_t d = diff[x];
        const uint8_t add = static_cast<uint8_t>(increment & -static_cast<uint8_t>(d != 0));
        const uint8_t raised = static_cast<uint8_t>(std::min(hit[x] + add, 255));
        const uint8_t h = static_cast<uint8_t>(std::max(raised - decay, 0));
        hit[x] = h;
        diff[x] = static_cast<uint8_t>(d & -static_cast<uint8_t>(h <= limit));
    }
}

bool AnyMaskedRow(const uint8_t* a, const uint8_t* mask, int64_t n) {
    uint8_t any = 0;
    for (int64_t x = 0; x < n; ++x) any |= static_cast<uint8_t>(a[x] & mask[x]);
    return any != 0;
}

void DiffSumsRow(const uint8_t* cur, const uint8_t* last, const uint8_t* mask, int64_t n, uint64_t& sum,
                 uint64_t& squares) {
    // A row is at most a few thousand pixels: 255² × 2^16 stays far below 2^32.
    uint32_t s = 0, q = 0;
    for (int64_t x = 0; x < n; ++x) {
        const uint32_t d = static_cast<uint32_t>((std::max(cur[x], last[x]) - std::min(cur[x], last[x])) & mask[x]);
        s += d;
        q += d * d;
    }
    sum += s;
    squares += q;
}

}  // namespace Simd::Motion::Detector
