/*
 * Runs per-byte arithmetic, thresholding, summing and value searches over strided 8-bit rows,
 * mostly in 16-byte blocks with a one-byte tail. The arithmetic, threshold and sum functions ask
 * the CPU for SSE2 first and, without it, hand the whole call to their namesake in scalar. A
 * rectangle argument goes through Clip before pixels are touched; both variants share Clip and,
 * for binary operations, ApplyOp, so they agree at the edges. No state outlives a call.
 */
#include "imaging/pixel_ops.h"
#include "platform/cpu_features.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Half-open bounds: l and t are inside, r and b one past the end. Being signed, they can hold the
// inverted bounds of a rectangle off the image.
struct Clipped {
    int64_t l, t, r, b;
    bool empty() const { return r <= l || b <= t; }
};

// Intersects rect with the image: {-5, 2, 10, 8} on 8 x 6 pixels gives l 0, t 2, r 8, b 6. A
// rectangle wholly outside comes back with r <= l or b <= t, so test empty() before turning a
// difference into an unsigned size.
Clipped Clip(const ImageRect& rect, size_t width, size_t height) {
    const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    Clipped c{std::max<int64_t>(rect.left, 0), std::max<int64_t>(rect.top, 0), std::min<int64_t>(rect.right, w),
              std::min<int64_t>(rect.bottom, h)};
    return c;
}

// One-byte form of each operation, used by the vector tails and the scalar loops. Operands widen
// to int first, so 200 + 100 is 300 and clamps to 255, and 10 - 20 is -10 and clamps to 0, without
// wrapping.
inline uint8_t ApplyOp(uint8_t a, uint8_t b, BinaryOp op) {
    switch (op) {
        case BinaryOp::And:
            return a & b;
        case BinaryOp::Maximum:
            return std::max(a, b);
        case BinaryOp::SaturatedAdd:
            return static_cast<uint8_t>(std::min(a + b, 255));
        case BinaryOp::SaturatedSub:
            return static_cast<uint8_t>(std::max(a - b, 0));
    }
    return 0;
}

// Sixteen bytes of ApplyOp at once. BinaryRows mixes both within one row, so an operation must
// change in both or results would depend on the column.
template <BinaryOp op>
inline __m128i VectorOp(__m128i a, __m128i b) {
    if constexpr (op == BinaryOp::And) return _mm_and_si128(a, b);
    if constexpr (op == BinaryOp::Maximum) return _mm_max_epu8(a, b);
    if constexpr (op == BinaryOp::SaturatedAdd) return _mm_adds_epu8(a, b);
    if constexpr (op == BinaryOp::SaturatedSub) return _mm_subs_epu8(a, b);
}

// A 20-byte row takes one 16-byte block and 4 single bytes; bytes past rowBytes are neither read
// nor written. Each block is loaded before its result is stored, so dst may be exactly a or b with
// the same stride.
template <BinaryOp op>
void BinaryRows(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                uint8_t* dst, size_t dstStride) {
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* pa = a + y * aStride;
        const uint8_t* pb = b + y * bStride;
        uint8_t* pd = dst + y * dstStride;
        size_t x = 0;
        for (; x + 16 <= rowBytes; x += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pd + x), VectorOp<op>(va, vb));
        }
        for (; x < rowBytes; ++x) pd[x] = ApplyOp(pa[x], pb[x], op);
    }
}

}  // namespace

void AbsDifference(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                   uint8_t* dst, size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::AbsDifference(a, aStride, b, bStride, rowBytes, height, dst, dstStride);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* pa = a + y * aStride;
        const uint8_t* pb = b + y * bStride;
        uint8_t* pd = dst + y * dstStride;
        size_t x = 0;
        for (; x + 16 <= rowBytes; x += 16) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + x));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + x));
            // Saturating subtraction gives 0 where the result would be negative, so at least one
            // side is 0 in each byte and OR yields the distance: for 10 and 30, 0 | 20 = 20.
            const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pd + x), d);
        }
        for (; x < rowBytes; ++x) pd[x] = static_cast<uint8_t>(std::abs(pa[x] - pb[x]));
    }
}

void BinaryOperation(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                     BinaryOp op, uint8_t* dst, size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::BinaryOperation(a, aStride, b, bStride, rowBytes, height, op, dst, dstStride);
    // The operation is chosen once per call, so the inner loops carry no branch on op.
    switch (op) {
        case BinaryOp::And:
            return BinaryRows<BinaryOp::And>(a, aStride, b, bStride, rowBytes, height, dst, dstStride);
        case BinaryOp::Maximum:
            return BinaryRows<BinaryOp::Maximum>(a, aStride, b, bStride, rowBytes, height, dst, dstStride);
        case BinaryOp::SaturatedAdd:
            return BinaryRows<BinaryOp::SaturatedAdd>(a, aStride, b, bStride, rowBytes, height, dst, dstStride);
        case BinaryOp::SaturatedSub:
            return BinaryRows<BinaryOp::SaturatedSub>(a, aStride, b, bStride, rowBytes, height, dst, dstStride);
    }
}

// The comparison is strict: a byte equal to threshold becomes negative, and threshold 255 makes
// the whole output negative.
void Binarize(const uint8_t* src, size_t srcStride, size_t rowBytes, size_t height, uint8_t threshold, uint8_t positive,
              uint8_t negative, uint8_t* dst, size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::Binarize(src, srcStride, rowBytes, height, threshold, positive, negative, dst, dstStride);
    // Unsigned compare through the signed one: flip the top bit of both sides.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    // Threshold 100 becomes 0xE4, or -28 as signed; a byte of 200 becomes 0x48, or 72, and still
    // compares greater.
    const __m128i thr = _mm_set1_epi8(static_cast<char>(threshold ^ 0x80));
    const __m128i pos = _mm_set1_epi8(static_cast<char>(positive));
    const __m128i neg = _mm_set1_epi8(static_cast<char>(negative));
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* ps = src + y * srcStride;
        uint8_t* pd = dst + y * dstStride;
        size_t x = 0;
        for (; x + 16 <= rowBytes; x += 16) {
            const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ps + x)), flip);
            const __m128i gt = _mm_cmpgt_epi8(v, thr);
            // The compare left 0xFF or 0x00 in each byte; the blend looks at the top bit, taking
            // pos where it is set and neg where it is clear.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pd + x), _mm_blendv_epi8(neg, pos, gt));
        }
        for (; x < rowBytes; ++x) pd[x] = ps[x] > threshold ? positive : negative;
    }
}

uint64_t ValueSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect) {
    if (!platform::CpuHas(platform::kCpuSse2)) return scalar::ValueSum(src, stride, width, height, rect);
    const Clipped c = Clip(rect, width, height);
    // Must come before n is computed: a negative r - l would turn into a huge size_t.
    if (c.empty()) return 0;
    uint64_t total = 0;
    const size_t n = static_cast<size_t>(c.r - c.l);
    for (int64_t y = c.t; y < c.b; ++y) {
        const uint8_t* p = src + y * stride + c.l;
        __m128i acc = _mm_setzero_si128();
        size_t x = 0;
        // Absolute differences against zero add up to the plain sum: each 64-bit half of acc gains
        // at most 8 x 255 = 2040 per step.
        for (; x + 16 <= n; x += 16)
            acc = _mm_add_epi64(
                acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), _mm_setzero_si128()));
        uint64_t row = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) + static_cast<uint64_t>(_mm_extract_epi64(acc, 1));
        for (; x < n; ++x) row += p[x];
        total += row;
    }
    return total;
}

uint64_t SquareSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect) {
    if (!platform::CpuHas(platform::kCpuSse2)) return scalar::SquareSum(src, stride, width, height, rect);
    const Clipped c = Clip(rect, width, height);
    if (c.empty()) return 0;
    uint64_t total = 0;
    const size_t n = static_cast<size_t>(c.r - c.l);
    const __m128i zero = _mm_setzero_si128();
    for (int64_t y = c.t; y < c.b; ++y) {
        const uint8_t* p = src + y * stride + c.l;
        size_t x = 0;
        while (x + 16 <= n) {
            // Each 32-bit lane takes 4 squares per step; flush to 64 bits well
            // before 2^32 / (4 x 255^2) steps.
            __m128i acc = zero;
            // At most 4096 steps of 16 bytes: a lane gains up to 4 x 65025 = 260100 per step and
            // ends at 1065369600 or less, below 2^32. Near the row's end, end is n and under 16
            // bytes remain, which stops the outer loop too.
            const size_t end = std::min(n, x + 16 * 4096);
            for (; x + 16 <= end; x += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
                // Bytes are widened with zeros because the multiply-add takes signed 16-bit
                // inputs; multiplying a half by itself squares its 8 values and adds them in
                // neighbouring pairs.
                const __m128i lo = _mm_unpacklo_epi8(v, zero);
                const __m128i hi = _mm_unpackhi_epi8(v, zero);
                acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
            }
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
            total += uint64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        }
        for (; x < n; ++x) total += uint64_t(p[x]) * p[x];
    }
    return total;
}

ImageRect BoundingRectOfValue(const uint8_t* src, size_t stride, size_t width, size_t height, uint8_t value,
                              const ImageRect& rect) {
    const Clipped c = Clip(rect, width, height);
    // Uses the caller's corner before clipping, so a negative left or top is returned as given.
    ImageRect none{rect.left, rect.top, rect.left, rect.top};
    if (c.empty()) return none;
    int64_t minX = INT64_MAX, maxX = -1, minY = -1, maxY = -1;
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    for (int64_t y = c.t; y < c.b; ++y) {
        const uint8_t* p = src + y * stride;
        int64_t first = -1, last = -1;
        int64_t x = c.l;
        for (; x + 16 <= c.r; x += 16) {
            const int m =
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), v));
            // Bit k of m stands for column x + k: with bits 3 and 5 set, first is x + 3 and last
            // is x + 31 - 26 = x + 5. The zero test is required, as both bit counts are undefined
            // for 0.
            if (m) {
                if (first < 0) first = x + __builtin_ctz(m);
                last = x + 31 - __builtin_clz(m);
            }
        }
        for (; x < c.r; ++x) {
            if (p[x] == value) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) {
            // Rows come in ascending order, so the first one with a match fixes minY and the
            // latest sets maxY.
            if (minY < 0) minY = y;
            maxY = y;
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
        }
    }
    if (minY < 0) return none;
    // Right and bottom are exclusive, hence the + 1: a single match at column 4, row 7 gives {4,
    // 7, 5, 8}.
    return ImageRect{minX, minY, maxX + 1, maxY + 1};
}

namespace scalar {

void AbsDifference(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                   uint8_t* dst, size_t dstStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < rowBytes; ++x)
            dst[y * dstStride + x] = static_cast<uint8_t>(std::abs(a[y * aStride + x] - b[y * bStride + x]));
}

void BinaryOperation(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                     BinaryOp op, uint8_t* dst, size_t dstStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < rowBytes; ++x)
            dst[y * dstStride + x] = ApplyOp(a[y * aStride + x], b[y * bStride + x], op);
}

void Binarize(const uint8_t* src, size_t srcStride, size_t rowBytes, size_t height, uint8_t threshold, uint8_t positive,
              uint8_t negative, uint8_t* dst, size_t dstStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < rowBytes; ++x)
            dst[y * dstStride + x] = src[y * srcStride + x] > threshold ? positive : negative;
}

uint64_t ValueSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect) {
    // No empty test is needed: with inverted bounds the signed loops do not run.
    const Clipped c = Clip(rect, width, height);
    uint64_t s = 0;
    for (int64_t y = c.t; y < c.b; ++y)
        for (int64_t x = c.l; x < c.r; ++x) s += src[y * stride + x];
    return s;
}

uint64_t SquareSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect) {
    const Clipped c = Clip(rect, width, height);
    uint64_t s = 0;
    for (int64_t y = c.t; y < c.b; ++y)
        for (int64_t x = c.l; x < c.r; ++x) s += uint64_t(src[y * stride + x]) * src[y * stride + x];
    return s;
}

ImageRect BoundingRectOfValue(const uint8_t* src, size_t stride, size_t width, size_t height, uint8_t value,
                              const ImageRect& rect) {
    const Clipped c = Clip(rect, width, height);
    // r and b collect exclusive edges, so a match makes r at least 1 and a negative r afterwards
    // means nothing was found.
    int64_t l = INT64_MAX, t = INT64_MAX, r = -1, b = -1;
    for (int64_t y = c.t; y < c.b; ++y)
        for (int64_t x = c.l; x < c.r; ++x)
            if (src[y * stride + x] == value) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x + 1);
                b = std::max(b, y + 1);
            }
    if (r < 0) return ImageRect{rect.left, rect.top, rect.left, rect.top};
    return ImageRect{l, t, r, b};
}

}  // namespace scalar
