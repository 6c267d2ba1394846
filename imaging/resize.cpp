/*
 * Scales interleaved 8-bit images by nearest pixel, bilinear blend or area average. Resize checks
 * the CPU and empty sizes, then picks a method; area averaging sends exact halving to dedicated
 * loops and otherwise builds weight tables, combines source rows vertically into one buffer and
 * then reduces that buffer horizontally. The sse variant runs the same area code with AVX2 gathers
 * off, and the scalar one works out each byte directly. NearestIndex and BilinearIndex serve both
 * vector and scalar code, so the sampling positions agree. Working buffers belong to the call.
 */
#include "imaging/resize.h"
#include "platform/cpu_features.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Takes the source pixel under the centre of destination pixel x, (x + 0.5) * src / dst, in
// integers. From 5 pixels to 2, x = 0 gives 5 / 4 = 1 and x = 1 gives 15 / 4 = 3. Neither size may
// be 0.
size_t NearestIndex(size_t x, size_t src, size_t dst) {
    return std::min<size_t>(((2 * x + 1) * src) / (2 * dst), src - 1);
}

// Bilinear source index and 7-bit fraction of destination x.
void BilinearIndex(size_t x, size_t src, size_t dst, size_t& i0, size_t& i1, int& f) {
    // Distance of the destination centre from the first source centre, (x + 0.5) * src / dst -
    // 0.5, in 128ths once divided by 2 * dst. From 2 to 4 pixels the numerators are -256, 256, 768
    // and 1280, over 8.
    const int64_t num = (int64_t(2 * x + 1) * int64_t(src) - int64_t(dst)) * 128;
    // Centres left of the first source centre clamp to it. In the 2 to 4 case p is 0, 32, 96 and
    // 160: the first pixel is a plain copy, the second takes 32/128 of source pixel 1.
    int64_t p = num < 0 ? 0 : num / int64_t(2 * dst);
    int64_t i = p >> 7;
    f = static_cast<int>(p & 127);
    // At or beyond the last source centre there is no right neighbour, so the last pixel is used
    // alone: p = 160 gives i = 1, and f drops from 32 to 0.
    if (i >= int64_t(src) - 1) {
        i = int64_t(src) - 1;
        f = 0;
    }
    i0 = static_cast<size_t>(i);
    i1 = std::min(i0 + 1, src - 1);
}

// Source span and overlap weights of destination pixel x for area averaging,
// in units where a source pixel is `dst` long and a destination pixel `src` long.
struct AreaSpan {
    // First source pixel touched; weights[k] belongs to pixel first + k, and the weights of a span
    // add up to src / gcd(src, dst).
    size_t first;
    std::vector<uint32_t> weights;
};

// Units are reduced by gcd(src, dst), which keeps the weights small and
// leaves every rounded mean unchanged.
std::vector<AreaSpan> AreaSpans(size_t src, size_t dst) {
    const size_t g = std::gcd(src, dst);
    const uint64_t srcUnit = dst / g, dstUnit = src / g;  // lengths of one pixel
    std::vector<AreaSpan> spans(dst);
    for (size_t x = 0; x < dst; ++x) {
        // Destination pixel x covers [a, b). From 3 to 2 pixels srcUnit is 2 and dstUnit 3: x = 0
        // covers [0, 3), weights {2, 1} from pixel 0, and x = 1 covers [3, 6), weights {1, 2} from
        // pixel 1.
        const uint64_t a = uint64_t(x) * dstUnit, b = uint64_t(x + 1) * dstUnit;
        const size_t first = static_cast<size_t>(a / srcUnit);
        // b is exclusive; without the - 1 a span ending on a pixel boundary would take in the next
        // pixel, which for the last span lies outside the source.
        const size_t last = static_cast<size_t>((b - 1) / srcUnit);
        spans[x].first = first;
        for (size_t i = first; i <= last; ++i) {
            const uint64_t lo = std::max<uint64_t>(a, uint64_t(i) * srcUnit);
            const uint64_t hi = std::min<uint64_t>(b, uint64_t(i + 1) * srcUnit);
            spans[x].weights.push_back(static_cast<uint32_t>(hi - lo));
        }
    }
    return spans;
}

void ResizeNearest(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst, size_t dstStride,
                   size_t dw, size_t dh, size_t ch) {
    std::vector<size_t> offs(dw);
    for (size_t x = 0; x < dw; ++x) offs[x] = NearestIndex(x, sw, dw) * ch;
    for (size_t y = 0; y < dh; ++y) {
        const uint8_t* s = src + NearestIndex(y, sh, dh) * srcStride;
        uint8_t* d = dst + y * dstStride;
        if (ch == 1) {
            for (size_t x = 0; x < dw; ++x) d[x] = s[offs[x]];
        } else if (ch == 3) {
            for (size_t x = 0; x < dw; ++x) {
                d[3 * x] = s[offs[x]];
                d[3 * x + 1] = s[offs[x] + 1];
                d[3 * x + 2] = s[offs[x] + 2];
            }
        } else {
            for (size_t x = 0; x < dw; ++x) std::memcpy(d + x * ch, s + offs[x], ch);
        }
    }
}

// Blends along x into 16-bit rows, then along y between two of them. The two latest rows are kept,
// since neighbouring destination rows often need the same source rows.
void ResizeBilinear(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst, size_t dstStride,
                    size_t dw, size_t dh, size_t ch) {
    const size_t n = dw * ch;
    std::vector<size_t> o0(n), o1(n);
    std::vector<uint16_t> f0(n), f1(n);
    for (size_t x = 0; x < dw; ++x) {
        size_t i0, i1;
        int f;
        BilinearIndex(x, sw, dw, i0, i1, f);
        for (size_t c = 0; c < ch; ++c) {
            o0[x * ch + c] = i0 * ch + c;
            o1[x * ch + c] = i1 * ch + c;
            f0[x * ch + c] = static_cast<uint16_t>(128 - f);
            f1[x * ch + c] = static_cast<uint16_t>(f);
        }
    }
    std::vector<uint16_t> rowA(n), rowB(n);
    // The two weights add up to 128, so a value is at most 255 x 128 = 32640 and fits 16 bits
    // unrounded; rounding waits for the vertical step.
    auto horizontal = [&](const uint8_t* s, uint16_t* out) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(s[o0[i]] * f0[i] + s[o1[i]] * f1[i]);
    };
    // SIZE_MAX matches no row index, so the first destination row fills both buffers.
    size_t cachedA = SIZE_MAX, cachedB = SIZE_MAX;
    for (size_t y = 0; y < dh; ++y) {
        size_t j0, j1;
        int fy;
        BilinearIndex(y, sh, dh, j0, j1, fy);
        if (cachedA != j0) {
            // One source row further down, the old lower row becomes the upper one, so a swap
            // saves recomputing it. The indices must swap with the rows, or the next test would
            // trust the wrong contents.
            if (cachedB == j0) {
                std::swap(rowA, rowB);
                std::swap(cachedA, cachedB);
            } else {
                horizontal(src + j0 * srcStride, rowA.data());
                cachedA = j0;
            }
        }
        if (cachedB != j1) {
            horizontal(src + j1 * srcStride, rowB.data());
            cachedB = j1;
        }
        uint8_t* d = dst + y * dstStride;
        const uint32_t wa = 128 - fy, wb = fy;
        const uint16_t* a = rowA.data();
        const uint16_t* b = rowB.data();
        // The two blends together scale by 128 x 128 = 2^14; adding half of that, 8192, rounds to
        // nearest.
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 8192) >> 14);
    }
}

// Exact (n + d / 2) / d for the area sums, without a 64-bit division per pixel.
struct RoundedDivider {
    uint64_t d;
    double inv;
    explicit RoundedDivider(uint64_t divisor) : d(divisor), inv(1.0 / double(divisor)) {}
    uint8_t operator()(uint64_t sum) const {
        const uint64_t n = sum + d / 2;
        // The rounded reciprocal may put the estimate one off either way; multiplying back settles
        // it exactly. The quotient fits a byte because no weighted sum exceeds 255 x d.
        uint64_t q = static_cast<uint64_t>(double(n) * inv);
        if (q * d > n)
            --q;
        else if ((q + 1) * d <= n)
            ++q;
        return static_cast<uint8_t>(q);
    }
};

// Exact floor(n / d) for n below 2^bits by one 64-bit multiply and a shift:
// m = floor(2^(bits+L) / d) + 1 with L = ceil(log2 d) leaves an error below
// 1/d. The product stays under 2^(2 bits + 1), so bits is at most 31.
struct Divider {
    uint64_t m;
    int shift;
    Divider(uint64_t d, int bits) {
        int L = 0;
        while ((uint64_t(1) << L) < d) ++L;
        shift = bits + L;
        // For d = 9 and bits = 12, L is 4, shift 16 and m = 7281 + 1 = 7282. An n of 2299 gives
        // 2299 x 7282 >> 16 = 255, the floor of 255.4.
        m = (uint64_t(1) << shift) / d + 1;
    }
    uint32_t operator()(uint64_t n) const { return static_cast<uint32_t>((n * m) >> shift); }
};

// The same in 32 bits, for sums below 2^15 (small reduced ratios such as 3:2).
struct SmallDivider {
    uint32_t m;
    int shift;
    // The Divider must have been built for at most 15 bits: then m fits 32 bits and n * m stays
    // below 2^31.
    explicit SmallDivider(const Divider& d) : m(static_cast<uint32_t>(d.m)), shift(d.shift) {}
    uint32_t operator()(uint32_t n) const { return (n * m) >> shift; }
};

// Allows AVX2 instructions in the marked functions alone, so they may be called only after a CPU
// check such as the one in ResizeArea.
#define VT_AVX2 __attribute__((target("avx2")))

VT_AVX2 inline __m256i Load256(const void* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two-tap destination row with hardware gathers: 16 bytes per step.
VT_AVX2 size_t AreaRowK2Avx2(const uint32_t* v, const int32_t* off0, const int32_t* off1, const uint32_t* w0,
                             const uint32_t* w1, size_t n, uint32_t half, const SmallDivider& divide, uint8_t* d) {
    const __m256i vhalf = _mm256_set1_epi32(static_cast<int>(half));
    const __m256i vm = _mm256_set1_epi32(static_cast<int>(divide.m));
    const __m128i vshift = _mm_cvtsi32_si128(divide.shift);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int* base = reinterpret_cast<const int*>(v);
    size_t i = 0;
    // Stops at the last full 16 bytes; the returned count tells the caller where AreaRowK2 must
    // take over.
    for (; i + 16 <= n; i += 16) {
        __m256i q[2];
        for (int h = 0; h < 2; ++h) {
            const size_t j = i + 8 * h;
            // Each gather fetches 8 column sums by index, at 4 bytes per element. The
            // multiplications keep only the low 32 bits, which loses nothing within the range of
            // SmallDivider.
            const __m256i a = _mm256_i32gather_epi32(base, Load256(off0 + j), 4);
            const __m256i b = _mm256_i32gather_epi32(base, Load256(off1 + j), 4);
            __m256i sum =
                _mm256_add_epi32(_mm256_mullo_epi32(a, Load256(w0 + j)), _mm256_mullo_epi32(b, Load256(w1 + j)));
            sum = _mm256_add_epi32(sum, vhalf);
            q[h] = _mm256_srl_epi32(_mm256_mullo_epi32(sum, vm), vshift);
        }
        const __m256i words = _mm256_packus_epi32(q[0], q[1]);  // [a0-3 b0-3 | a4-7 b4-7]
        const __m256i bytes = _mm256_packus_epi16(words, words);
        // Packing works within 128-bit halves, so b0-3 sits where a4-7 belongs. Taking the 4-byte
        // groups 0, 4, 1, 5 puts a0-3, a4-7, b0-3, b4-7 in order in the low 16 bytes.
        const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_castsi256_si128(ordered));
    }
    return i;
}

// Two-tap row for either divider; offs and wts hold a pair per destination byte. Adding half
// before the floor division rounds to nearest.
template <class Div>
void AreaRowK2(const uint32_t* v, const uint32_t* offs, const uint32_t* wts, size_t n, uint32_t half, const Div& divide,
               uint8_t* d) {
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(divide(v[offs[2 * i]] * wts[2 * i] + v[offs[2 * i + 1]] * wts[2 * i + 1] + half));
}

// Halving of Gray8 in both directions: every weight is equal, so the exact
// rounded mean is (sum of four + 2) >> 2.
void HalveGray(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t dw, size_t dh) {
    const __m128i ones = _mm_set1_epi8(1), two = _mm_set1_epi16(2);
    for (size_t y = 0; y < dh; ++y) {
        const uint8_t* a = src + 2 * y * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* d = dst + y * dstStride;
        size_t x = 0;
        for (; x + 8 <= dw; x += 8) {
            // Multiplying by 1 and adding neighbours gives 8 pair sums of at most 510; two rows
            // plus the rounding 2 reach at most 1022, well within 16 bits.
            const __m128i ra = _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x)), ones);
            const __m128i rb = _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x)), ones);
            const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(ra, rb), two), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(v, v));
        }
        for (; x < dw; ++x) d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

// Halving of Bgr24/Rgb24: four destination pixels per step from 24 bytes of
// each of two rows, the even and odd source pixels gathered by byte shuffles.
void HalveBgr(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t dw, size_t dh) {
    // Shuffle controls: a negative index yields 0. The A tables pick from the first load and the B
    // tables from the second, which starts 8 bytes later, so source byte 12 is index 4 there.
    // ORing both parts packs four pixels into 12 bytes.
    alignas(16) static constexpr int8_t evenA[16] = {0,    1,    2,    6,    7,    8,    -128, -128,
                                                     -128, -128, -128, -128, -128, -128, -128, -128};
    alignas(16) static constexpr int8_t evenB[16] = {-128, -128, -128, -128, -128, -128, 4,    5,
                                                     6,    10,   11,   12,   -128, -128, -128, -128};
    alignas(16) static constexpr int8_t oddA[16] = {3,    4,    5,    9,    10,   11,   -128, -128,
                                                    -128, -128, -128, -128, -128, -128, -128, -128};
    alignas(16) static constexpr int8_t oddB[16] = {-128, -128, -128, -128, -128, -128, 7,    8,
                                                    9,    13,   14,   15,   -128, -128, -128, -128};
    auto mask = [](const int8_t* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); };
    const __m128i eA = mask(evenA), eB = mask(evenB), oA = mask(oddA), oB = mask(oddB);
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (size_t y = 0; y < dh; ++y) {
        const uint8_t* a = src + 2 * y * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* d = dst + y * dstStride;
        size_t x = 0;
        // Each step stores 16 bytes of which 12 are final; the next step or the tail rewrites the rest.
        for (; x + 6 <= dw; x += 4) {
            // The 16-byte store ends at 3x + 16, which x + 6 <= dw keeps within the row. Testing x
            // + 4 instead would write past the end: with dw = 4, 16 bytes into 12.
            const uint8_t* pa = a + 6 * x;
            const uint8_t* pb = b + 6 * x;
            const __m128i a0 = load(pa), a1 = load(pa + 8), b0 = load(pb), b1 = load(pb + 8);
            const __m128i ea = _mm_or_si128(_mm_shuffle_epi8(a0, eA), _mm_shuffle_epi8(a1, eB));
            const __m128i oa = _mm_or_si128(_mm_shuffle_epi8(a0, oA), _mm_shuffle_epi8(a1, oB));
            const __m128i eb = _mm_or_si128(_mm_shuffle_epi8(b0, eA), _mm_shuffle_epi8(b1, eB));
            const __m128i ob = _mm_or_si128(_mm_shuffle_epi8(b0, oA), _mm_shuffle_epi8(b1, oB));
            // Bytes widen to 16 bits so that four of them, at most 1020, add without overflow. lo
            // holds the first 8 result bytes; hi holds the last 4 and zeros.
            __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(ea, zero), _mm_unpacklo_epi8(oa, zero)),
                                       _mm_add_epi16(_mm_unpacklo_epi8(eb, zero), _mm_unpacklo_epi8(ob, zero)));
            __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(ea, zero), _mm_unpackhi_epi8(oa, zero)),
                                       _mm_add_epi16(_mm_unpackhi_epi8(eb, zero), _mm_unpackhi_epi8(ob, zero)));
            lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
            hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x), _mm_packus_epi16(lo, hi));
        }
        for (; x < dw; ++x)
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = 6 * x + c;
                d[3 * x + c] = static_cast<uint8_t>((a[i] + a[i + 3] + b[i] + b[i + 3] + 2) >> 2);
            }
    }
}

// Halving of any pixel size, the same mean.
void HalvePixels(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride, size_t dw, size_t dh,
                 size_t ch) {
    for (size_t y = 0; y < dh; ++y) {
        const uint8_t* a = src + 2 * y * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* d = dst + y * dstStride;
        for (size_t x = 0; x < dw; ++x)
            for (size_t c = 0; c < ch; ++c) {
                // i + ch is the same channel in the next source pixel.
                const size_t i = 2 * x * ch + c;
                d[x * ch + c] = static_cast<uint8_t>((a[i] + a[i + ch] + b[i] + b[i + ch] + 2) >> 2);
            }
    }
}

// Weighs source pixels by their overlap with the destination pixel, along y and then x, and
// divides once at the end, so nothing is rounded twice. useAvx2 permits the gather path but does
// not force it; the paths give equal bytes.
void ResizeArea(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst, size_t dstStride, size_t dw,
                size_t dh, size_t ch, bool useAvx2) {
    if (sw == 2 * dw && sh == 2 * dh) {
        if (ch == 1) return HalveGray(src, srcStride, dst, dstStride, dw, dh);
        if (ch == 3) return HalveBgr(src, srcStride, dst, dstStride, dw, dh);
        return HalvePixels(src, srcStride, dst, dstStride, dw, dh, ch);
    }
    const std::vector<AreaSpan> xs = AreaSpans(sw, dw);
    const std::vector<AreaSpan> ys = AreaSpans(sh, dh);
    // Flat tables: K taps per destination byte, unused taps weigh 0.
    size_t K = 1;
    for (const AreaSpan& sp : xs) K = std::max(K, sp.weights.size());
    const size_t n = dw * ch, rowBytes = sw * ch;
    std::vector<uint32_t> offs(n * K), wts(n * K);
    for (size_t x = 0; x < dw; ++x)
        for (size_t k = 0; k < K; ++k) {
            // An unused tap reads the span's first pixel, a valid offset, with weight 0, so the
            // row loops need no test. From 2 to 3 pixels the outer spans have one weight and the
            // middle one two, so K is 2.
            const bool used = k < xs[x].weights.size();
            const size_t i = used ? xs[x].first + k : xs[x].first;
            for (size_t c = 0; c < ch; ++c) {
                offs[(x * ch + c) * K + k] = static_cast<uint32_t>(i * ch + c);
                wts[(x * ch + c) * K + k] = used ? xs[x].weights[k] : 0;
            }
        }
    // Product of the weight sums along both axes, so an area of one value keeps that value. For
    // 3:2 both ways it is 3 x 3 = 9, and totalBits becomes 4.
    const uint64_t total = uint64_t(sw / std::gcd(sw, dw)) * (sh / std::gcd(sh, dh));
    int totalBits = 0;
    while ((uint64_t(1) << totalBits) < total) ++totalBits;
    // Sums are below 256 x total: with totalBits <= 22 they fit 32 bits and
    // the divider's product fits 64.
    if (totalBits <= 22) {
        // Rows are first combined along y (contiguous, vectorisable), then
        // along x, once per destination row.
        std::vector<uint32_t> column(rowBytes);
        const Divider divide(total, 8 + totalBits);
        // Holds up to totalBits 7, that is total <= 128: the product then needs at most 2 x 15 + 1
        // = 31 bits.
        const bool small = 2 * (8 + totalBits) + 1 <= 32;
        const uint32_t half = static_cast<uint32_t>(total / 2);
        const bool gather = small && K == 2 && useAvx2 && platform::CpuHas(platform::kCpuAvx2);
        std::vector<int32_t> off0, off1;
        std::vector<uint32_t> wt0, wt1;
        if (gather) {
            off0.resize(n), off1.resize(n), wt0.resize(n), wt1.resize(n);
            for (size_t i = 0; i < n; ++i) {
                off0[i] = static_cast<int32_t>(offs[2 * i]);
                off1[i] = static_cast<int32_t>(offs[2 * i + 1]);
                wt0[i] = wts[2 * i];
                wt1[i] = wts[2 * i + 1];
            }
        }
        for (size_t y = 0; y < dh; ++y) {
            const AreaSpan& span = ys[y];
            const uint8_t* s0 = src + span.first * srcStride;
            const uint32_t w0 = span.weights[0];
            // The first source row assigns and the later ones add, so column needs no clearing
            // between destination rows.
            for (size_t i = 0; i < rowBytes; ++i) column[i] = s0[i] * w0;
            for (size_t k = 1; k < span.weights.size(); ++k) {
                const uint8_t* sk = src + (span.first + k) * srcStride;
                const uint32_t w = span.weights[k];
                for (size_t i = 0; i < rowBytes; ++i) column[i] += sk[i] * w;
            }
            uint8_t* d = dst + y * dstStride;
            const uint32_t* v = column.data();
            if (gather) {
                const SmallDivider sd(divide);
                const size_t done = AreaRowK2Avx2(v, off0.data(), off1.data(), wt0.data(), wt1.data(), n, half, sd, d);
                // Finishes the bytes the gathers left over; the tables advance by 2 * done because
                // each byte has two entries.
                AreaRowK2(v, offs.data() + 2 * done, wts.data() + 2 * done, n - done, half, sd, d + done);
            } else if (K == 2 && small) {
                AreaRowK2(v, offs.data(), wts.data(), n, half, SmallDivider(divide), d);
            } else if (K == 2) {
                AreaRowK2(v, offs.data(), wts.data(), n, half, divide, d);
            } else {
                // Other tap counts, including 1 when the width is unchanged. Starting at half
                // makes the floor division round to nearest.
                for (size_t i = 0; i < n; ++i) {
                    uint32_t sum = half;
                    for (size_t k = 0; k < K; ++k) sum += v[offs[i * K + k]] * wts[i * K + k];
                    d[i] = static_cast<uint8_t>(divide(sum));
                }
            }
        }
        return;
    }
    // Very large ratios: 64-bit sums and a checked division.
    std::vector<uint64_t> column(rowBytes);
    const RoundedDivider divide(total);
    for (size_t y = 0; y < dh; ++y) {
        const AreaSpan& span = ys[y];
        std::fill(column.begin(), column.end(), 0);
        for (size_t k = 0; k < span.weights.size(); ++k) {
            const uint8_t* sk = src + (span.first + k) * srcStride;
            const uint64_t w = span.weights[k];
            for (size_t i = 0; i < rowBytes; ++i) column[i] += sk[i] * w;
        }
        uint8_t* d = dst + y * dstStride;
        for (size_t i = 0; i < n; ++i) {
            // Starts at 0 rather than half, because RoundedDivider adds d / 2 itself.
            uint64_t sum = 0;
            for (size_t k = 0; k < K; ++k) sum += column[offs[i * K + k]] * wts[i * K + k];
            d[i] = divide(sum);
        }
    }
}

}  // namespace

void Resize(const uint8_t* src, size_t srcStride, size_t srcWidth, size_t srcHeight, uint8_t* dst, size_t dstStride,
            size_t dstWidth, size_t dstHeight, size_t channels, ResizeMethod method) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::Resize(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels,
                              method);
    // Zero sizes stop here, before the index helpers divide by dst or form src - 1. dst is left
    // untouched.
    if (!srcWidth || !srcHeight || !dstWidth || !dstHeight || !channels) return;
    switch (method) {
        case ResizeMethod::Nearest:
            return ResizeNearest(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
        case ResizeMethod::Bilinear:
            return ResizeBilinear(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
        case ResizeMethod::Area:
            return ResizeArea(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels, true);
    }
}

namespace sse {

void Resize(const uint8_t* src, size_t srcStride, size_t srcWidth, size_t srcHeight, uint8_t* dst, size_t dstStride,
            size_t dstWidth, size_t dstHeight, size_t channels, ResizeMethod method) {
    // The other methods have no AVX2 branch, so they go to the main Resize; for Area the final
    // false keeps gathers off even where the CPU has them.
    if (method != ResizeMethod::Area)
        return ::Resize(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels, method);
    if (!srcWidth || !srcHeight || !dstWidth || !dstHeight || !channels) return;
    ResizeArea(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels, false);
}

}  // namespace sse

namespace scalar {

// Works out each destination byte on its own, without tables, cached rows or reduced units; slow,
// but easy to compare with the definitions of the methods.
void Resize(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst, size_t dstStride, size_t dw,
            size_t dh, size_t ch, ResizeMethod method) {
    if (!sw || !sh || !dw || !dh || !ch) return;
    for (size_t y = 0; y < dh; ++y)
        for (size_t x = 0; x < dw; ++x)
            for (size_t c = 0; c < ch; ++c) {
                uint8_t v = 0;
                if (method == ResizeMethod::Nearest) {
                    v = src[NearestIndex(y, sh, dh) * srcStride + NearestIndex(x, sw, dw) * ch + c];
                } else if (method == ResizeMethod::Bilinear) {
                    size_t i0, i1, j0, j1;
                    int fx, fy;
                    BilinearIndex(x, sw, dw, i0, i1, fx);
                    BilinearIndex(y, sh, dh, j0, j1, fy);
                    auto at = [&](size_t j, size_t i) { return uint32_t(src[j * srcStride + i * ch + c]); };
                    const uint32_t top = at(j0, i0) * (128 - fx) + at(j0, i1) * fx;
                    const uint32_t bottom = at(j1, i0) * (128 - fx) + at(j1, i1) * fx;
                    v = static_cast<uint8_t>((top * (128 - fy) + bottom * fy + 8192) >> 14);
                } else {
                    // Exact overlap of [x*sw, (x+1)*sw) with source pixel spans of dw.
                    uint64_t sum = 0;
                    // Visits the whole source for each destination byte and skips what does not
                    // overlap, so the cost grows with the source area times the destination area.
                    for (size_t j = 0; j < sh; ++j) {
                        const int64_t oy =
                            std::min<int64_t>((y + 1) * sh, (j + 1) * dh) - std::max<int64_t>(y * sh, j * dh);
                        if (oy <= 0) continue;
                        for (size_t i = 0; i < sw; ++i) {
                            const int64_t ox =
                                std::min<int64_t>((x + 1) * sw, (i + 1) * dw) - std::max<int64_t>(x * sw, i * dw);
                            if (ox > 0) sum += uint64_t(ox) * uint64_t(oy) * src[j * srcStride + i * ch + c];
                        }
                    }
                    // The weights are not reduced by the gcd here and add up to sw x sh. Sum and
                    // total are larger than in ResizeArea by the same factor, so the rounded
                    // quotient is equal.
                    const uint64_t total = uint64_t(sw) * sh;
                    v = static_cast<uint8_t>((sum + total / 2) / total);
                }
                dst[y * dstStride + x * ch + c] = v;
            }
}

}  // namespace scalar
