#pragma once
// Row kernels of the difference stage, each over one row of n pixels: SSE2
// intrinsics with scalar tails. DiffMaskMaxRow, PlusMedianRow and HitMapRow
// take 32-pixel AVX2 steps first where platform::CpuHas allows them.

#include <cstdint>

namespace Simd::Motion::Detector {

// out = max(prev, |cur - last| & mask); last = cur. out may be prev; a null
// mask keeps every pixel, a null prev is all zero.
void DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out,
                    int64_t n);

// Median of each pixel and its four edge neighbours; the image edge repeats.
void PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n);

// dst = 255 where src > threshold, else 0.
void ThresholdRow(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t threshold);

// acc = dst = max(src, prev). prev may be acc.
void MaxRow(const uint8_t* src, const uint8_t* prev, uint8_t* acc, uint8_t* dst, int64_t n);

// Persistent hits: hit = sat(hit + (diff ? increment : 0)) - decay (saturating);
// diff is cleared where hit > limit.
void HitMapRow(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit);

// Whether any pixel is non-zero in both rows; a null mask keeps every pixel.
bool AnyMaskedRow(const uint8_t* a, const uint8_t* mask, int64_t n);

// Index of the first non-zero byte of row[from .. to), or to when there is none.
int64_t NextNonZero(const uint8_t* row, int64_t from, int64_t to);

// Sum and square sum of |cur - last| & mask over n pixels.
void DiffSumsRow(const uint8_t* cur, const uint8_t* last, const uint8_t* mask, int64_t n, uint64_t& sum,
                 uint64_t& squares);

// The 16-pixel forms alone, whatever the processor has.
namespace sse2 {
void DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out,
                    int64_t n);
void PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n);
void HitMapRow(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit);
}  // namespace sse2

}  // namespace Simd::Motion::Detector
