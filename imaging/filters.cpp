/*
 * Computes small Gray8 median and Gaussian filters in blocks of 16 or 32 pixels, with plain
 * versions in namespace scalar that take over when SSE2 is not reported. A vector filter does the
 * left edge pixel by pixel, then blocks while their rightmost neighbour lies inside the row, then
 * the rest pixel by pixel. Edge repetition comes from ClampIndex and from the choice of row
 * pointers, so the blocks need no edge handling. The 5 x 5 median runs on an exchange list worked
 * out at compile time and shared by the AVX2 and SSE2 loops.
 */
#include "imaging/filters.h"
#include "imaging/sse_rows.h"
#include "platform/cpu_features.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>
#include <vector>

namespace {

// n must be at least 1, since std::clamp needs a lower bound that is not above the upper one. For
// n = 5, index -1 gives 0 and index 5 gives 4.
inline size_t ClampIndex(int64_t i, size_t n) {
    return static_cast<size_t>(std::clamp<int64_t>(i, 0, static_cast<int64_t>(n) - 1));
}

// Line buffer reused by the calling thread, so a warm filter allocates nothing.
uint8_t* LineBuffer(size_t bytes) {
    // Grows but never shrinks. The pointer holds until the same thread asks for a longer line,
    // which may move the buffer.
    thread_local std::vector<uint8_t> line;
    if (line.size() < bytes) line.resize(bytes);
    return line.data();
}

inline void Sort2(uint8_t& a, uint8_t& b) {
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    a = lo;
    b = hi;
}

inline void Sort2(__m128i& a, __m128i& b) {
    const __m128i lo = _mm_min_epu8(a, b);
    b = _mm_max_epu8(a, b);
    a = lo;
}

// Median of five by a fixed exchange network; the same network serves the
// scalar and the vector path.
template <class T>
inline T Median5(T p0, T p1, T p2, T p3, T p4) {
    // After four exchanges p0 is the smallest and p4 the largest of the four values other than p2.
    // One lies at or below the median and one at or above it, so both can be dropped, and the last
    // three exchanges sort p1, p2, p3. For 9, 1, 5, 7, 3 those three are left as 7, 5, 3 and p2
    // ends as 5.
    Sort2(p0, p1);
    Sort2(p3, p4);
    Sort2(p0, p3);
    Sort2(p1, p4);
    Sort2(p1, p2);
    Sort2(p2, p3);
    Sort2(p1, p2);
    return p2;
}

inline uint8_t Median25(uint8_t* v) {
    std::nth_element(v, v + 12, v + 25);
    return v[12];
}

uint8_t Median5x5At(const uint8_t* src, size_t stride, size_t width, size_t height, size_t x, size_t y) {
    uint8_t v[25];
    int k = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        const uint8_t* row = src + ClampIndex(int64_t(y) + dy, height) * stride;
        for (int dx = -2; dx <= 2; ++dx) v[k++] = row[ClampIndex(int64_t(x) + dx, width)];
    }
    return Median25(v);
}

uint8_t GaussAt(const uint8_t* up, const uint8_t* cur, const uint8_t* down, size_t width, size_t x) {
    const size_t l = ClampIndex(int64_t(x) - 1, width), r = ClampIndex(int64_t(x) + 1, width);
    const int sum = up[l] + 2 * up[x] + up[r] + 2 * (cur[l] + 2 * cur[x] + cur[r]) + down[l] + 2 * down[x] + down[r];
    // The weights add up to 16, so adding 8 rounds to nearest. The largest sum, 4080, gives 4088
    // >> 4 = 255 and needs no clamp.
    return static_cast<uint8_t>((sum + 8) >> 4);
}

using sse::Load;

#define VT_AVX2 __attribute__((target("avx2")))

// Exchanges of a merge-exchange sorting network on 25 values, keeping only
// those that feed the middle (13th) output. `low` / `high` say which of the
// two results a later exchange or the output reads. Built at compile time so
// that the exchanges unroll into register operations.
struct Exchange {
    uint8_t i = 0, j = 0;
    bool low = false, high = false;
};

constexpr int kFullExchanges = 138;  // merge-exchange network for 25 values

constexpr std::array<Exchange, kFullExchanges> FullNetwork25() {
    std::array<Exchange, kFullExchanges> all{};
    const int n = 25, t = 5;
    int k = 0;
    // The first pass, p = 16, pairs 0 with 16 up to 8 with 24; the next, p = 8, makes two rounds
    // at distance 8, and so on down to p = 1. An index past the array fails constant evaluation,
    // so a kFullExchanges that is too small does not compile.
    for (int p = 1 << (t - 1); p > 0; p >>= 1) {
        int q = 1 << (t - 1), r = 0, d = p;
        while (true) {
            for (int i = 0; i < n - d; ++i)
                if ((i & p) == r) all[size_t(k++)] = {uint8_t(i), uint8_t(i + d), true, true};
            if (q == p) break;
            d = q - p;
            q >>= 1;
            r = p;
        }
    }
    return all;
}

constexpr std::array<Exchange, kFullExchanges> MarkNeeded() {
    std::array<Exchange, kFullExchanges> all = FullNetwork25();
    bool needed[25] = {};
    needed[12] = true;
    // Walks backwards from the output: an exchange counts if a later one reads one of its results,
    // and then both of its inputs are needed, even when just one result is kept.
    for (int k = kFullExchanges - 1; k >= 0; --k) {
        Exchange& e = all[size_t(k)];
        e.low = needed[e.i];
        e.high = needed[e.j];
        if (e.low || e.high) needed[e.i] = needed[e.j] = true;
    }
    return all;
}

constexpr std::array<Exchange, kFullExchanges> kMarked = MarkNeeded();

// The array length must be a constant, so the kept exchanges are counted first and copied in a
// second pass, in unchanged order.
constexpr size_t CountKept() {
    size_t c = 0;
    for (const Exchange& e : kMarked) c += (e.low || e.high) ? 1 : 0;
    return c;
}

constexpr std::array<Exchange, CountKept()> PrunedNetwork() {
    std::array<Exchange, CountKept()> kept{};
    size_t c = 0;
    for (const Exchange& e : kMarked)
        if (e.low || e.high) kept[c++] = e;
    return kept;
}

constexpr auto kMedianNetwork = PrunedNetwork();

template <size_t K>
VT_AVX2 inline void ApplyExchange(__m256i* v) {
    constexpr Exchange e = kMedianNetwork[K];
    // Both inputs are taken before v[e.i] is written, as the maximum still needs the old value. A
    // result that is not read later is not computed, so its slot keeps a stale value.
    const __m256i a = v[e.i], b = v[e.j];
    if constexpr (e.low) v[e.i] = _mm256_min_epu8(a, b);
    if constexpr (e.high) v[e.j] = _mm256_max_epu8(a, b);
}

template <size_t... K>
VT_AVX2 inline void ApplyNetwork(__m256i* v, std::index_sequence<K...>) {
    (ApplyExchange<K>(v), ...);
}

// 32 pixels of one row of the 5 x 5 median through the pruned network.
VT_AVX2 void Median5x5NetworkAvx2(const uint8_t* const rows[5], size_t x, uint8_t* out) {
    // Reads from x - 2 to x + 33 in each row, so the caller keeps x >= 2 and x + 34 <= width, and
    // checks for AVX2 first. After the network only v[12] has meaning.
    __m256i v[25];
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            v[r * 5 + c] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + x + c - 2));
    ApplyNetwork(v, std::make_index_sequence<kMedianNetwork.size()>());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v[12]);
}

template <size_t K>
inline void ApplyExchange128(__m128i* v) {
    constexpr Exchange e = kMedianNetwork[K];
    const __m128i a = v[e.i], b = v[e.j];
    if constexpr (e.low) v[e.i] = _mm_min_epu8(a, b);
    if constexpr (e.high) v[e.j] = _mm_max_epu8(a, b);
}

template <size_t... K>
inline void ApplyNetwork128(__m128i* v, std::index_sequence<K...>) {
    (ApplyExchange128<K>(v), ...);
}

}  // namespace

void MedianPlus3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::MedianPlus3x3(src, srcStride, width, height, dst, dstStride);
    if (width == 0 || height == 0) return;
    uint8_t* line = LineBuffer(width);
    for (size_t y = 0; y < height; ++y) {
        // Saved before the row is overwritten, so the left and right neighbours stay unfiltered
        // when src is dst. The first and last rows take this copy as their missing neighbour for
        // the same reason.
        std::memcpy(line, src + y * srcStride, width);
        const uint8_t* up = y > 0 ? src + (y - 1) * srcStride : line;
        const uint8_t* down = y + 1 < height ? src + (y + 1) * srcStride : line;
        uint8_t* out = dst + y * dstStride;
        out[0] = Median5(up[0], line[0], line[0], line[width > 1 ? 1 : 0], down[0]);
        size_t x = 1;
        // The load at x + 1 ends at x + 16, which must lie inside the row. With width 20 one block
        // covers pixels 1 to 16 and the loop below does 17 to 19.
        for (; x + 17 <= width; x += 16) {
            const __m128i m =
                Median5(Load(up + x), Load(line + x - 1), Load(line + x), Load(line + x + 1), Load(down + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), m);
        }
        for (; x < width; ++x)
            out[x] = Median5(up[x], line[x - 1], line[x], line[ClampIndex(int64_t(x) + 1, width)], down[x]);
    }
}

void GaussianBlur3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst,
                     size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::GaussianBlur3x3(src, srcStride, width, height, dst, dstStride);
    if (width == 0 || height == 0) return;
    const __m128i zero = _mm_setzero_si128();
    const __m128i eight = _mm_set1_epi16(8);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* cur = src + y * srcStride;
        const uint8_t* up = y > 0 ? cur - srcStride : cur;
        const uint8_t* down = y + 1 < height ? cur + srcStride : cur;
        uint8_t* out = dst + y * dstStride;
        out[0] = GaussAt(up, cur, down, width, 0);
        size_t x = 1;
        for (; x + 17 <= width; x += 16) {
            // Starting at 8 puts the rounding in. Sixteen-bit lanes are enough, as no sum goes
            // above 4088.
            __m128i sumLo = eight, sumHi = eight;
            const uint8_t* rows[3] = {up, cur, down};
            for (int r = 0; r < 3; ++r) {
                const __m128i a = Load(rows[r] + x - 1), b = Load(rows[r] + x), c = Load(rows[r] + x + 1);
                __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero)),
                                           _mm_slli_epi16(_mm_unpacklo_epi8(b, zero), 1));
                __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero)),
                                           _mm_slli_epi16(_mm_unpackhi_epi8(b, zero), 1));
                // The middle row counts twice, which turns three 1-2-1 row sums into the 3 x 3
                // weights.
                if (r == 1) {
                    lo = _mm_slli_epi16(lo, 1);
                    hi = _mm_slli_epi16(hi, 1);
                }
                sumLo = _mm_add_epi16(sumLo, lo);
                sumHi = _mm_add_epi16(sumHi, hi);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_packus_epi16(_mm_srli_epi16(sumLo, 4), _mm_srli_epi16(sumHi, 4)));
        }
        for (; x < width; ++x) out[x] = GaussAt(up, cur, down, width, x);
    }
}

void MedianSquare5x5(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst,
                     size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::MedianSquare5x5(src, srcStride, width, height, dst, dstStride);
    if (width == 0 || height == 0) return;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* rows[5];
        for (int dy = -2; dy <= 2; ++dy) rows[dy + 2] = src + ClampIndex(int64_t(y) + dy, height) * srcStride;
        uint8_t* out = dst + y * dstStride;
        size_t x = 0;
        // Blocks read two pixels to the left, so they start at x = 2; the minimum keeps a
        // one-pixel row from writing a second pixel.
        for (; x < std::min<size_t>(2, width); ++x) out[x] = Median5x5At(src, srcStride, width, height, x, y);
        // A pruned merge-exchange network keeps only what the 13th of 25 values needs.
        if (platform::CpuHas(platform::kCpuAvx2))
            for (; x + 34 <= width; x += 32) Median5x5NetworkAvx2(rows, x, out);
        // Goes on where the AVX2 loop stopped, or from 2 without it. Width 60 gives one AVX2
        // block, 2 to 33, one SSE2 block, 34 to 49, then single pixels 50 to 59.
        for (; x + 18 <= width; x += 16) {
            __m128i v[25];
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 5; ++c) v[r * 5 + c] = Load(rows[r] + x + c - 2);
            ApplyNetwork128(v, std::make_index_sequence<kMedianNetwork.size()>());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v[12]);
        }
        for (; x < width; ++x) out[x] = Median5x5At(src, srcStride, width, height, x, y);
    }
}

namespace scalar {

void MedianPlus3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride) {
    // Plays the part of the saved row in the vector version, so filtering in place gives the same
    // result on both paths.
    std::vector<uint8_t> line(width);
    for (size_t y = 0; y < height; ++y) {
        std::memcpy(line.data(), src + y * srcStride, width);
        const uint8_t* up = y > 0 ? src + (y - 1) * srcStride : line.data();
        const uint8_t* down = y + 1 < height ? src + (y + 1) * srcStride : line.data();
        for (size_t x = 0; x < width; ++x) {
            uint8_t v[5] = {up[x], line[ClampIndex(int64_t(x) - 1, width)], line[x],
                            line[ClampIndex(int64_t(x) + 1, width)], down[x]};
            std::sort(v, v + 5);
            dst[y * dstStride + x] = v[2];
        }
    }
}

void GaussianBlur3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst,
                     size_t dstStride) {
    static const int w[3] = {1, 2, 1};
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += w[dy + 1] * w[dx + 1] *
                           src[ClampIndex(int64_t(y) + dy, height) * srcStride + ClampIndex(int64_t(x) + dx, width)];
            dst[y * dstStride + x] = static_cast<uint8_t>((sum + 8) / 16);
        }
}

void MedianSquare5x5(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst,
                     size_t dstStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t v[25];
            int k = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    v[k++] = src[ClampIndex(int64_t(y) + dy, height) * srcStride + ClampIndex(int64_t(x) + dx, width)];
            // A full sort leaves the median at index 12, the same value the pruned network
            // delivers.
            std::sort(v, v + 25);
            dst[y * dstStride + x] = v[12];
        }
}

}  // namespace scalar
