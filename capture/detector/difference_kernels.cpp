/*
 * Row kernels behind the difference image: absolute difference, five-point median, threshold,
 * running maximum, hit map and the scans and sums over the result. Most take 16 pixels at a time
 * with SSE2 and finish in a scalar loop that has to give the same values, because the row width
 * decides which pixels fall to it. Three of them let an AVX2 version go first and continue where
 * it stopped. The processor is asked at run time, on each call. Loads and stores are unaligned, so
 * rows may start at any column.
 */
#include "capture/detector/difference_kernels.h"

#include <algorithm>

#include <emmintrin.h>

#include "capture/detector/difference_kernels_avx2.h"
#include "platform/cpu_features.h"

namespace Simd::Motion::Detector {

namespace {

// Asked before calling into the avx2 namespace, whose instructions would fault on a processor
// without them.
bool UseAvx2() {
    return platform::CpuHas(platform::kCpuAvx2);
}

// Without SSE2 (only under a test mask) every kernel runs its scalar tail from the start.
bool UseSse2() {
    return platform::CpuHas(platform::kCpuSse2);
}

// Declared early because HitMapRow calls it ahead of its definition.
void HitRows(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit, bool wide);

// For 3, 9, 5: the minimum of the first pair is 3, the smaller of 9 and 5 is 5, and the larger of
// 3 and 5 is the median 5.
inline uint8_t Median3(uint8_t a, uint8_t b, uint8_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The middle two of four values are max of the pair minima and min of the
// pair maxima; the median of five is then the median of those two and the fifth.
inline uint8_t Median5(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    // For 1, 9, 4, 6 and fifth value 5: the minima 1 and 4 give 4, the maxima 9 and 6 give 6, and
    // the median of 4, 6 and 5 is 5.
    const uint8_t lo1 = std::min(a, b), hi1 = std::max(a, b);
    const uint8_t lo2 = std::min(c, d), hi2 = std::max(c, d);
    return Median3(std::max(lo1, lo2), std::min(hi1, hi2), e);
}

}  // namespace

namespace {

// The four forms differ only in which inputs they read; keeping them apart
// spares a memory stream when the mask or the previous maximum is not needed.
template <bool kMask, bool kPrev>
void DiffRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out, int64_t n,
             bool wide) {
    int64_t x = 0;
    for (; wide && x + 16 <= n; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + x));
        // Saturating subtraction leaves 0 in one direction, so OR joins the two into the absolute
        // difference: 10 against 30 gives 0 | 20 = 20.
        __m128i d = _mm_or_si128(_mm_subs_epu8(c, l), _mm_subs_epu8(l, c));
        // The mask works bitwise: 255 keeps a difference and 0 clears it, while a value in between
        // would alter it.
        if constexpr (kMask) d = _mm_and_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x)));
        // Loaded before the store below, so prev and out may be the same row, as when the
        // accumulator is updated in place.
        if constexpr (kPrev) d = _mm_max_epu8(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), d);
        // The current row becomes the last one as part of the pass. A second call on the same rows
        // would therefore find no difference, and whoever needs the old pixels must read them
        // earlier.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(last + x), c);
    }
    for (; x < n; ++x) {
        const uint8_t c = cur[x];
        const uint8_t l = last[x];
        uint8_t d = static_cast<uint8_t>(std::max(c, l) - std::min(c, l));
        if constexpr (kMask) d &= mask[x];
        if constexpr (kPrev) d = std::max(d, prev[x]);
        out[x] = d;
        last[x] = c;
    }
}

void DiffRows(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out, int64_t n,
              bool wide) {
    // A null pointer selects the form without that input, decided once per row rather than per
    // pixel.
    if (mask && prev)
        DiffRow<true, true>(cur, last, mask, prev, out, n, wide);
    else if (mask)
        DiffRow<true, false>(cur, last, mask, prev, out, n, wide);
    else if (prev)
        DiffRow<false, true>(cur, last, mask, prev, out, n, wide);
    else
        DiffRow<false, false>(cur, last, mask, prev, out, n, wide);
}

}  // namespace

// Takes the SSE2 path without asking the processor, so the caller must know that it is there.
void sse2::DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out,
                          int64_t n) {
    DiffRows(cur, last, mask, prev, out, n, true);
}

namespace {

// Each pixel becomes the median of itself and its four neighbours; a neighbour beyond the row's
// ends is replaced by the pixel itself. out must not be the mid row, since the left neighbour is
// read after its output was written.
void MedianRowFrom(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n, bool wide,
                   bool sse) {
    if (n <= 0) return;
    if (n == 1) {
        // Three of the five values are the pixel itself, so it comes out unchanged.
        out[0] = Median5(up[0], down[0], mid[0], mid[0], mid[0]);
        return;
    }
    out[0] = Median5(up[0], down[0], mid[0], mid[1], mid[0]);
    // The AVX2 version returns the column where the loops below go on; without it they start at 1,
    // as column 0 is done.
    int64_t x = wide ? avx2::PlusMedianRow(up, mid, down, out, n) : 1;
    // The right neighbours reach up to column x + 16, so the bound is n - 1 and not n.
    for (; sse && x + 16 <= n - 1; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x - 1));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x + 1));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + x));
        const __m128i lo = _mm_max_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        const __m128i hi = _mm_min_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d));
        // Median3 written out for 16 lanes, with e, the centre pixel, as the third value.
        const __m128i med = _mm_max_epu8(_mm_min_epu8(lo, hi), _mm_min_epu8(_mm_max_epu8(lo, hi), e));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), med);
    }
    for (; x < n - 1; ++x) out[x] = Median5(up[x], down[x], mid[x - 1], mid[x + 1], mid[x]);
    out[n - 1] = Median5(up[n - 1], down[n - 1], mid[n - 2], mid[n - 1], mid[n - 1]);
}

}  // namespace

void sse2::PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n) {
    MedianRowFrom(up, mid, down, out, n, false, true);
}

void PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n) {
    MedianRowFrom(up, mid, down, out, n, UseAvx2(), UseSse2());
}

void DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out,
                    int64_t n) {
    if (UseAvx2()) {
        const int64_t done = avx2::DiffMaskMaxRow(cur, last, mask, prev, out, n);
        // An absent mask or prev has to stay null: moved on by done it would look present and be
        // read.
        sse2::DiffMaskMaxRow(cur + done, last + done, mask ? mask + done : nullptr, prev ? prev + done : nullptr,
                             out + done, n - done);
        return;
    }
    DiffRows(cur, last, mask, prev, out, n, UseSse2());
}

// Strictly above: with threshold 30, 30 gives 0 and 31 gives 255. Threshold 255 blanks the whole
// row, which is how blocks with a zero count are silenced.
void ThresholdRow(const uint8_t* src, uint8_t* dst, int64_t n, uint8_t threshold) {
    int64_t x = 0;
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i zero = _mm_setzero_si128();
    const bool wide = UseSse2();
    for (; wide && x + 16 <= n; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        // v > t exactly when v - t does not saturate to 0.
        const __m128i notAbove = _mm_cmpeq_epi8(_mm_subs_epu8(v, t), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_andnot_si128(notAbove, _mm_set1_epi8(-1)));
    }
    for (; x < n; ++x) dst[x] = src[x] > threshold ? 255 : 0;
}

// Writes the maximum to both the accumulator and the output. src may be dst and prev may be acc,
// because both inputs of a column are read before either is written.
void MaxRow(const uint8_t* src, const uint8_t* prev, uint8_t* acc, uint8_t* dst, int64_t n) {
    for (int64_t x = 0; x < n; ++x) {
        const uint8_t v = std::max(src[x], prev[x]);
        acc[x] = v;
        dst[x] = v;
    }
}

void HitMapRow(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit) {
    const int64_t done = UseAvx2() ? avx2::HitMapRow(diff, hit, n, increment, decay, limit) : 0;
    HitRows(diff + done, hit + done, n - done, increment, decay, limit, UseSse2());
}

void sse2::HitMapRow(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit) {
    HitRows(diff, hit, n, increment, decay, limit, true);
}

namespace {

// The order matters: add and cap at 255, subtract the decay down to 0 at least, then compare. With
// count 250, increment 40 and decay 5, a lit pixel goes to 255 and then 250; with limit 199 it is
// blanked.
void HitRows(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit, bool wide) {
    int64_t x = 0;
    const __m128i inc = _mm_set1_epi8(static_cast<char>(increment));
    const __m128i dec = _mm_set1_epi8(static_cast<char>(decay));
    const __m128i lim = _mm_set1_epi8(static_cast<char>(limit));
    const __m128i zero = _mm_setzero_si128();
    for (; wide && x + 16 <= n; x += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + x));
        const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hit + x));
        // Dark pixels get no increment but still decay.
        const __m128i add = _mm_andnot_si128(_mm_cmpeq_epi8(d, zero), inc);
        const __m128i h = _mm_subs_epu8(_mm_adds_epu8(h0, add), dec);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hit + x), h);
        // h <= limit exactly when h - limit saturates to 0.
        const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(h, lim), zero);
        // The count was raised from the pixel before it is blanked here, so a pixel that stays lit
        // keeps its count up and stays suppressed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diff + x), _mm_and_si128(d, keep));
    }
    for (; x < n; ++x) {
        const int add = diff[x] ? increment : 0;
        const int h = std::max(std::min(hit[x] + add, 255) - decay, 0);
        hit[x] = static_cast<uint8_t>(h);
        diff[x] = h > limit ? 0 : diff[x];
    }
}

}  // namespace

// A null mask lets every pixel count. Vector lanes are gathered in any and the tail in rest, and
// both are judged at the end; an empty row gives false.
bool AnyMaskedRow(const uint8_t* a, const uint8_t* mask, int64_t n) {
    int64_t x = 0;
    __m128i any = _mm_setzero_si128();
    const bool wide = UseSse2();
    for (; wide && x + 16 <= n; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        if (mask) v = _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x)));
        any = _mm_or_si128(any, v);
    }
    uint8_t rest = 0;
    for (; x < n; ++x) rest |= static_cast<uint8_t>(a[x] & (mask ? mask[x] : 0xFF));
    // All 16 lanes equal to zero make the bit mask 0xFFFF, so another value means something was
    // lit.
    return rest != 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

// Returns to when the range holds no lit pixel, so a caller can use the result as a loop bound.
int64_t NextNonZero(const uint8_t* row, int64_t from, int64_t to) {
    int64_t x = from;
    const __m128i zero = _mm_setzero_si128();
    const bool wide = UseSse2();
    for (; wide && x + 16 <= to; x += 16) {
        const int zeros =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), zero));
        // With the first lit pixel in lane 3, bits 0 to 2 of zeros are set, and the lowest set bit
        // of the inverse is 3. The test before it ensures a set bit, without which __builtin_ctz
        // is undefined.
        if (zeros != 0xFFFF) return x + __builtin_ctz(~zeros & 0xFFFF);
    }
    while (x < to && row[x] == 0) ++x;
    return x;
}

// Adds to the caller's totals without clearing them, so a block is summed row by row from zero.
// Unlike in the other kernels the mask may not be null; a row of ones bytes would keep just the
// lowest bit, so full differences need 255.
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
