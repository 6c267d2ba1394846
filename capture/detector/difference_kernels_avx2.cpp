// 32-pixel forms of the widest difference-stage kernels, built with AVX2 and
// chosen at run time. Each handles the leading multiple of 32 pixels and
// returns where it stopped; the 16-pixel forms finish the row.

#include <cstdint>

#include <immintrin.h>

#include "capture/detector/difference_kernels_avx2.h"

namespace Simd::Motion::Detector::avx2 {

namespace {
// Unaligned access: rows may start at any address, and the median reads one byte to either side of
// its position.
inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
}  // namespace

int64_t DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out,
                       int64_t n) {
    int64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i c = Load(cur + x);
        const __m256i l = Load(last + x);
        // Unsigned saturating subtraction gives 0 in the direction that would go negative, so OR
        // joins the two into |c - l|: for 10 and 14 it is 0 | 4 = 4.
        __m256i d = _mm256_or_si256(_mm256_subs_epu8(c, l), _mm256_subs_epu8(l, c));
        if (mask) d = _mm256_and_si256(d, Load(mask + x));
        if (prev) d = _mm256_max_epu8(d, Load(prev + x));
        Store(out + x, d);
        Store(last + x, c);
    }
    return x;
}

int64_t PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n) {
    // Starts at 1 and stops before n - 1 because both side neighbours are read. Pixel 0 and the
    // right end stay with the caller, and a short row returns 1.
    int64_t x = 1;
    for (; x + 32 <= n - 1; x += 32) {
        const __m256i a = Load(up + x), b = Load(down + x);
        const __m256i c = Load(mid + x - 1), d = Load(mid + x + 1), e = Load(mid + x);
        // The median of five is the median of e, the larger pair minimum and the smaller pair
        // maximum. With a=1, b=9, c=3, d=5, e=7, lo is 3, hi is 5 and the result is 5.
        const __m256i lo = _mm256_max_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
        const __m256i hi = _mm256_min_epu8(_mm256_max_epu8(a, b), _mm256_max_epu8(c, d));
        Store(out + x, _mm256_max_epu8(_mm256_min_epu8(lo, hi), _mm256_min_epu8(_mm256_max_epu8(lo, hi), e)));
    }
    return x;
}

int64_t HitMapRow(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit) {
    const __m256i inc = _mm256_set1_epi8(static_cast<char>(increment));
    const __m256i dec = _mm256_set1_epi8(static_cast<char>(decay));
    const __m256i lim = _mm256_set1_epi8(static_cast<char>(limit));
    const __m256i zero = _mm256_setzero_si256();
    int64_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i d = Load(diff + x);
        const __m256i add = _mm256_andnot_si256(_mm256_cmpeq_epi8(d, zero), inc);
        const __m256i h = _mm256_subs_epu8(_mm256_adds_epu8(Load(hit + x), add), dec);
        Store(hit + x, h);
        // A saturating h - lim is 0 exactly when h <= lim as unsigned bytes, which a signed byte
        // compare would get wrong from 128 up. With lim 180, h 180 keeps the pixel and h 200
        // clears it.
        Store(diff + x, _mm256_and_si256(d, _mm256_cmpeq_epi8(_mm256_subs_epu8(h, lim), zero)));
    }
    return x;
}

}  // namespace Simd::Motion::Detector::avx2
