/*
 * Converts rows of pixels between gray, BGR, RGB, four-channel and 4:2:2 YUV layouts. Each public
 * function asks which vector instructions the CPU has and runs either a loop from the scalar
 * namespace or a vector loop, with a 256-bit variant for packed 4:2:2 to BGR. The vector loops
 * take whole blocks of a row and leave the rest to per-pixel code with the same integer formulas,
 * so a pixel's value does not depend on where a block ends. Shuffle masks built at compile time
 * move bytes between planes and packed pixels. Strides are in bytes and unsigned, so rows run
 * downward in memory.
 */
#include "imaging/convert.h"
#include "imaging/sse_rows.h"
#include "platform/cpu_features.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// ---- per-pixel formulas -----------------------------------------------------

inline uint8_t Clamp255(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Weighted sum in 14-bit fixed point; 8192 is one half and rounds. The weights passed in add up to
// 16384, so white stays 255. Pure red with weight 4899 gives (4899 * 255 + 8192) >> 14 = 76. The
// weights follow the byte order of the pixel.
inline uint8_t Luma(int w0, int w1, int w2, const uint8_t* p) {
    return static_cast<uint8_t>((w0 * p[0] + w1 * p[1] + w2 * p[2] + 8192) >> 14);
}

// Video-range YUV to BGR in 13-bit fixed point, with 4096 as the rounding half. At neutral chroma,
// Y = 16 gives 0 and Y = 235 gives (9539 * 219 + 4096) >> 13 = 255. Y = 255 would give 278, so the
// clamp is needed.
inline void Yuv601(int y, int u, int v, uint8_t* bgr) {
    const int yy = 9539 * (y - 16), uu = u - 128, vv = v - 128;
    bgr[0] = Clamp255((yy + 16525 * uu + 4096) >> 13);
    bgr[1] = Clamp255((yy - 3209 * uu - 6660 * vv + 4096) >> 13);
    bgr[2] = Clamp255((yy + 13075 * vv + 4096) >> 13);
}

// Widens video-range luma to 0..255: 16 gives 0, 126 gives (110 * 298 + 128) >> 8 = 128, 235 gives
// 255. Values outside 16..235 are clamped first, which also keeps the sum within 16 unsigned bits
// for the vector version.
inline uint8_t Stretch(uint8_t y) {
    const int c = std::clamp<int>(y, 16, 235);
    return static_cast<uint8_t>(((c - 16) * 298 + 128) >> 8);
}

// Byte positions inside one 4-byte pair of a packed 4:2:2 row.
struct Packed422 {
    int y0, u, y1, v;
};
// The initialisers follow the member order y0, u, y1, v. In the first layout chroma sits at the
// even bytes, in the second at the odd ones.
constexpr Packed422 kUyvy{1, 0, 3, 2};
constexpr Packed422 kYuy2{0, 1, 2, 3};

// Pixels [x, width) of one row; x is even.
void Packed422Tail(const uint8_t* s, size_t x, size_t width, uint8_t* d, const Packed422& L) {
    // Two pixels share one U and one V. A pixel takes two bytes on average, so 2 * x is the start
    // of a pair only while x is even.
    for (; x + 2 <= width; x += 2) {
        const uint8_t* p = s + 2 * x;
        Yuv601(p[L.y0], p[L.u], p[L.v], d + 3 * x);
        Yuv601(p[L.y1], p[L.u], p[L.v], d + 3 * x + 3);
    }
    if (x < width) {
        // Odd width: the last pair is cut after its first two bytes.
        const uint8_t* p = s + 2 * x;
        // V comes from the pair before: at width 5, x is 4 and byte 4 + L.v is read. A row one
        // pixel wide has no earlier pair and takes 128, which is neutral chroma.
        const int v = x >= 2 ? s[2 * (x - 2) + L.v] : 128;
        Yuv601(p[L.y0], p[L.u], v, d + 3 * x);
    }
}

void PlanarTail(const uint8_t* y, const uint8_t* u, const uint8_t* v, size_t x, size_t width, uint8_t* d) {
    // One chroma sample serves two pixels, hence x / 2. Started at x = 0, this converts a whole
    // row.
    for (; x < width; ++x) Yuv601(y[x], u[x / 2], v[x / 2], d + 3 * x);
}

// ---- vector helpers ---------------------------------------------------------

using sse::Load;
using sse::Store;
// The load is unaligned, so tables inside the mask structs need no special alignment.
inline __m128i Mask(const int8_t* m) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
}
// Repeats (lo, hi) in the four 32-bit lanes, so _mm_madd_epi16 yields lo * a + hi * b per lane.
// The uint16_t casts stop the sign bits of a negative `lo`, such as -3209, from overwriting `hi`.
inline __m128i Pair16(int lo, int hi) {
    return _mm_set1_epi32(static_cast<int>(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
}

// Shuffles that scatter three planes into packed 3-byte pixels and that
// expand one plane into three bytes per pixel.
struct InterleaveMasks {
    int8_t plane[3][3][16];  // [output chunk][plane][byte]
    int8_t expand[3][16];    // [output chunk][byte]
};
// Numbers the 48 output bytes of 16 pixels with k: k % 3 names the plane and k / 3 the pixel. Byte
// 0 of chunk 1 has k = 16, so it takes plane 1 of pixel 5. An entry of -128 has its top bit set,
// which makes the shuffle write zero.
constexpr InterleaveMasks MakeInterleaveMasks() {
    InterleaveMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 16; ++j) {
            const int k = 16 * c + j;
            for (int p = 0; p < 3; ++p) m.plane[c][p][j] = static_cast<int8_t>(k % 3 == p ? k / 3 : -128);
            m.expand[c][j] = static_cast<int8_t>(k / 3);
        }
    return m;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

// Writes 48 bytes for 16 pixels. An output byte is nonzero in at most one of the three shuffled
// planes, so OR merges them without mixing.
inline void StoreBgr(uint8_t* d, __m128i b, __m128i g, __m128i r) {
    for (int c = 0; c < 3; ++c) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, Mask(kInterleave.plane[c][0])),
                                                    _mm_shuffle_epi8(g, Mask(kInterleave.plane[c][1]))),
                                       _mm_shuffle_epi8(r, Mask(kInterleave.plane[c][2])));
        Store(d + 16 * c, v);
    }
}

// Gathers pairs (byte0, byte1) and (byte2, 1) of four pixels of `px` bytes
// into 16-bit lanes for _mm_madd_epi16.
struct LumaMasks {
    int8_t first[16];
    int8_t third[16];
};
// A zero after each picked byte widens it to an unsigned 16-bit lane. For 3-byte pixels, pixel 1
// takes bytes 3 and 4 in `first` and byte 5 in `third`.
constexpr LumaMasks MakeLumaMasks(int px) {
    LumaMasks m{};
    for (int i = 0; i < 4; ++i) {
        m.first[4 * i + 0] = static_cast<int8_t>(px * i);
        m.first[4 * i + 1] = -128;
        m.first[4 * i + 2] = static_cast<int8_t>(px * i + 1);
        m.first[4 * i + 3] = -128;
        m.third[4 * i + 0] = static_cast<int8_t>(px * i + 2);
        m.third[4 * i + 1] = -128;
        m.third[4 * i + 2] = -128;
        m.third[4 * i + 3] = -128;
    }
    return m;
}
constexpr LumaMasks kLuma3 = MakeLumaMasks(3);
constexpr LumaMasks kLuma4 = MakeLumaMasks(4);

// Gray conversion for pixels of 3 or 4 bytes, 16 pixels at a step as four groups of four, with
// Luma for the rest of the row.
template <int px>
void LumaRows(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride, int w0,
              int w1, int w2) {
    const LumaMasks& lm = px == 3 ? kLuma3 : kLuma4;
    const __m128i first = Mask(lm.first), third = Mask(lm.third);
    // 8192 is paired with a constant 1, so the rounding half comes out of the second multiply-add
    // and needs no addition of its own.
    const __m128i wFirst = Pair16(w0, w1), wThird = Pair16(w2, 8192);
    // Sets the upper 16-bit half of each 32-bit lane to 1; the mask for the third byte leaves that
    // half zero.
    const __m128i one = _mm_set1_epi32(1 << 16);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        size_t x = 0;
        // The last 16-byte load of a step reaches 4 bytes past the step for 3-byte pixels.
        for (; (x + 16) * px + (px == 3 ? 4 : 0) <= width * px; x += 16) {
            // For 3-byte pixels the four loads start at bytes 0, 12, 24 and 36, and the last ends
            // at 52 of a 48-byte step. A row needs 18 pixels, 54 bytes, before a vector step may
            // run.
            __m128i sums[4];
            for (int g = 0; g < 4; ++g) {
                const __m128i v = Load(s + px * (x + 4 * g));
                const __m128i a = _mm_madd_epi16(_mm_shuffle_epi8(v, first), wFirst);
                const __m128i b = _mm_madd_epi16(_mm_or_si128(_mm_shuffle_epi8(v, third), one), wThird);
                // The sums cannot be negative, so a logical shift is enough.
                sums[g] = _mm_srli_epi32(_mm_add_epi32(a, b), 14);
            }
            // Narrows from 32 to 16 to 8 bits. The values are at most 255, so saturation changes
            // nothing, and the order of the groups is kept.
            Store(d + x, _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3])));
        }
        for (; x < width; ++x) d[x] = Luma(w0, w1, w2, s + px * x);
    }
}

// B, G, R of 8 pixels as 16-bit lanes from Y - 16, U - 128, V - 128.
inline void Yuv601x8(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i round = _mm_set1_epi32(4096);
    // Same coefficients as Yuv601. Green needs three products, so its V weight is paired with 4096
    // and a constant 1 to bring the rounding along; blue and red add `round` instead.
    const __m128i wB = Pair16(9539, 16525), wGu = Pair16(9539, -3209), wGv = Pair16(-6660, 4096),
                  wR = Pair16(9539, 13075);
    const __m128i one = _mm_set1_epi16(1);
    // Interleaving puts the Y and U of one pixel side by side, as the multiply-add needs. The low
    // half holds pixels 0 to 3, the high half pixels 4 to 7.
    const __m128i yuL = _mm_unpacklo_epi16(y, u), yuH = _mm_unpackhi_epi16(y, u);
    const __m128i yvL = _mm_unpacklo_epi16(y, v), yvH = _mm_unpackhi_epi16(y, v);
    const __m128i v1L = _mm_unpacklo_epi16(v, one), v1H = _mm_unpackhi_epi16(v, one);
    // The shift is arithmetic because sums can be negative. Packing low and high halves restores
    // the pixel order; results stay signed 16-bit here, and the callers' packus clamps them to
    // 0..255.
    b = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuL, wB), round), 13),
                        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuH, wB), round), 13));
    g = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuL, wGu), _mm_madd_epi16(v1L, wGv)), 13),
                        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuH, wGu), _mm_madd_epi16(v1H, wGv)), 13));
    r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yvL, wR), round), 13),
                        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yvH, wR), round), 13));
}

// Splits 16 bytes of a packed 4:2:2 row (8 pixels) into Y - 16 and the
// chroma of each pixel minus 128, as 16-bit lanes.
template <bool uyvy>
inline void Split422(__m128i v, __m128i& y, __m128i& u, __m128i& w) {
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    // Each chroma byte is listed twice, once for either pixel of its pair, and -128 zeroes the
    // upper half of the 16-bit lane.
    alignas(16) static constexpr int8_t uU[16] = {0, -128, 0, -128, 4,  -128, 4,  -128,
                                                  8, -128, 8, -128, 12, -128, 12, -128};
    alignas(16) static constexpr int8_t uV[16] = {2,  -128, 2,  -128, 6,  -128, 6,  -128,
                                                  10, -128, 10, -128, 14, -128, 14, -128};
    alignas(16) static constexpr int8_t yU[16] = {1, -128, 1, -128, 5,  -128, 5,  -128,
                                                  9, -128, 9, -128, 13, -128, 13, -128};
    alignas(16) static constexpr int8_t yV[16] = {3,  -128, 3,  -128, 7,  -128, 7,  -128,
                                                  11, -128, 11, -128, 15, -128, 15, -128};
    if constexpr (uyvy) {
        // Lanes are little-endian, so luma at the odd bytes is the high half of each lane and a
        // shift isolates it.
        y = _mm_sub_epi16(_mm_srli_epi16(v, 8), k16);
        u = _mm_sub_epi16(_mm_shuffle_epi8(v, Mask(uU)), k128);
        w = _mm_sub_epi16(_mm_shuffle_epi8(v, Mask(uV)), k128);
    } else {
        // In this layout luma is the low half of each lane, so a mask isolates it.
        y = _mm_sub_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), k16);
        u = _mm_sub_epi16(_mm_shuffle_epi8(v, Mask(yU)), k128);
        w = _mm_sub_epi16(_mm_shuffle_epi8(v, Mask(yV)), k128);
    }
}

// Converts 16 pixels per step, 32 bytes in and 48 out, in two halves of 8 because the arithmetic
// needs 16-bit lanes.
template <bool uyvy>
void Packed422Rows(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride) {
    const Packed422& L = uyvy ? kUyvy : kYuy2;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* s = src + row * srcStride;
        uint8_t* d = dst + row * dstStride;
        size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            __m128i b[2], g[2], r[2];
            for (int h = 0; h < 2; ++h) {
                __m128i y, u, v;
                Split422<uyvy>(Load(s + 2 * x + 16 * h), y, u, v);
                Yuv601x8(y, u, v, b[h], g[h], r[h]);
            }
            // packus joins the halves and clamps to 0..255, which does the work of Clamp255 in the
            // scalar formula.
            StoreBgr(d + 3 * x, _mm_packus_epi16(b[0], b[1]), _mm_packus_epi16(g[0], g[1]),
                     _mm_packus_epi16(r[0], r[1]));
        }
        // x is a multiple of 16 here and so even, as the tail requires.
        Packed422Tail(s, x, width, d, L);
    }
}

// 256-bit form of the packed 4:2:2 conversion: the arithmetic runs on 16
// pixels per register; results are stored through the 128-bit interleave.
#define VT_AVX2 __attribute__((target("avx2")))

// The attribute lets the compiler use AVX2 in this function although the rest of the code need not
// be built for it. Such functions may run only after a CPU test, as UyvyToBgr does.
VT_AVX2 inline __m256i Pair16x2(int lo, int hi) {
    return _mm256_set1_epi32(static_cast<int>(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)));
}

// The sums of Yuv601x8 on 16 pixels. Inputs are again Y - 16, U - 128 and V - 128, and outputs are
// signed 16-bit values still to be clamped.
VT_AVX2 inline void Yuv601x16(__m256i y, __m256i u, __m256i v, __m256i& b, __m256i& g, __m256i& r) {
    const __m256i round = _mm256_set1_epi32(4096);
    const __m256i wB = Pair16x2(9539, 16525), wGu = Pair16x2(9539, -3209), wGv = Pair16x2(-6660, 4096),
                  wR = Pair16x2(9539, 13075);
    const __m256i one = _mm256_set1_epi16(1);
    // Unpack and pack both work within 128-bit lanes, so the pixel order survives.
    const __m256i yuL = _mm256_unpacklo_epi16(y, u), yuH = _mm256_unpackhi_epi16(y, u);
    const __m256i yvL = _mm256_unpacklo_epi16(y, v), yvH = _mm256_unpackhi_epi16(y, v);
    const __m256i v1L = _mm256_unpacklo_epi16(v, one), v1H = _mm256_unpackhi_epi16(v, one);
    b = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuL, wB), round), 13),
                           _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuH, wB), round), 13));
    g = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuL, wGu), _mm256_madd_epi16(v1L, wGv)), 13),
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuH, wGu), _mm256_madd_epi16(v1H, wGv)), 13));
    r = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yvL, wR), round), 13),
                           _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yvH, wR), round), 13));
}

// Masks for 32 pixels into 96 bytes: output chunk c (32 bytes) takes its
// bytes from a register whose lanes hold pixels 0..15 or 16..31.
struct InterleaveMasks256 {
    int8_t plane[3][3][32];
};
// The 256-bit shuffle reaches only bytes of its own 128-bit lane, so a mask entry is the pixel
// number less the first pixel of that lane. In chunk 1, byte 0 has k = 32 and takes index 10 of
// plane 2; byte 16 has k = 48, pixel 16, and takes index 0 of plane 0.
constexpr InterleaveMasks256 MakeInterleaveMasks256() {
    InterleaveMasks256 m{};
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 32; ++j) {
            const int k = 32 * c + j;
            const int px = k / 3;
            // Lane base pixel of the source register used for this output lane.
            const int laneBase = (c == 0) ? 0 : (c == 2 ? 16 : (j < 16 ? 0 : 16));
            for (int p = 0; p < 3; ++p) m.plane[c][p][j] = static_cast<int8_t>(k % 3 == p ? px - laneBase : -128);
        }
    return m;
}
constexpr InterleaveMasks256 kInterleave256 = MakeInterleaveMasks256();

// Writes 96 bytes for 32 pixels, which must be in order across both lanes.
VT_AVX2 inline void StoreBgr32(uint8_t* d, __m256i b, __m256i g, __m256i r) {
    const __m256i planes[3] = {b, g, r};
    for (int c = 0; c < 3; ++c) {
        __m256i out = _mm256_setzero_si256();
        for (int p = 0; p < 3; ++p) {
            const __m256i v = planes[p];
            // Brings the needed pixels into reach of both lanes: chunk 0 uses pixels 0 to 10, so
            // the low lane is doubled; chunk 2 uses 21 to 31, so the high lane is doubled. Chunk 1
            // uses 10 to 15 in its low half and 16 to 21 in its high half, which already fits.
            const __m256i src =
                c == 0 ? _mm256_permute2x128_si256(v, v, 0x00) : (c == 2 ? _mm256_permute2x128_si256(v, v, 0x11) : v);
            const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kInterleave256.plane[c][p]));
            out = _mm256_or_si256(out, _mm256_shuffle_epi8(src, mask));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * c), out);
    }
}

// Goes through a row in steps of 32 pixels, then at most one step of 16, then the scalar tail.
template <bool uyvy>
VT_AVX2 void Packed422RowsAvx2(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst,
                               size_t dstStride) {
    const Packed422& L = uyvy ? kUyvy : kYuy2;
    alignas(32) static constexpr int8_t uU[32] = {0,    -128, 0,    -128, 4,    -128, 4,    -128, 8,    -128, 8,
                                                  -128, 12,   -128, 12,   -128, 0,    -128, 0,    -128, 4,    -128,
                                                  4,    -128, 8,    -128, 8,    -128, 12,   -128, 12,   -128};
    alignas(32) static constexpr int8_t uV[32] = {2,    -128, 2,    -128, 6,    -128, 6,    -128, 10,   -128, 10,
                                                  -128, 14,   -128, 14,   -128, 2,    -128, 2,    -128, 6,    -128,
                                                  6,    -128, 10,   -128, 10,   -128, 14,   -128, 14,   -128};
    alignas(32) static constexpr int8_t yU[32] = {1,    -128, 1,    -128, 5,    -128, 5,    -128, 9,    -128, 9,
                                                  -128, 13,   -128, 13,   -128, 1,    -128, 1,    -128, 5,    -128,
                                                  5,    -128, 9,    -128, 9,    -128, 13,   -128, 13,   -128};
    alignas(32) static constexpr int8_t yV[32] = {3,    -128, 3,    -128, 7,    -128, 7,    -128, 11,   -128, 11,
                                                  -128, 15,   -128, 15,   -128, 3,    -128, 3,    -128, 7,    -128,
                                                  7,    -128, 11,   -128, 11,   -128, 15,   -128, 15,   -128};
    // The 16-byte patterns appear twice in the tables because the shuffle counts from the start of
    // each lane.
    const __m256i mu = _mm256_load_si256(reinterpret_cast<const __m256i*>(uyvy ? uU : yU));
    const __m256i mv = _mm256_load_si256(reinterpret_cast<const __m256i*>(uyvy ? uV : yV));
    const __m256i k16 = _mm256_set1_epi16(16), k128 = _mm256_set1_epi16(128), low = _mm256_set1_epi16(0xFF);
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* s = src + row * srcStride;
        uint8_t* d = dst + row * dstStride;
        size_t x = 0;
        for (; x + 32 <= width; x += 32) {
            __m256i b[2], g[2], r[2];
            for (int h = 0; h < 2; ++h) {
                // Half h covers 16 pixels, which are 32 source bytes.
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x + 32 * h));
                const __m256i y = _mm256_sub_epi16(uyvy ? _mm256_srli_epi16(v, 8) : _mm256_and_si256(v, low), k16);
                const __m256i u = _mm256_sub_epi16(_mm256_shuffle_epi8(v, mu), k128);
                const __m256i w = _mm256_sub_epi16(_mm256_shuffle_epi8(v, mv), k128);
                Yuv601x16(y, u, w, b[h], g[h], r[h]);
            }
            // packus interleaves lanes: put pixels 0..31 back in order.
            const __m256i B = _mm256_permute4x64_epi64(_mm256_packus_epi16(b[0], b[1]), 0xD8);
            // 0xD8 picks the quarters 0, 2, 1, 3. After packus they hold pixels 0-7, 16-23, 8-15
            // and 24-31, so exchanging the middle two restores the order.
            const __m256i G = _mm256_permute4x64_epi64(_mm256_packus_epi16(g[0], g[1]), 0xD8);
            const __m256i R = _mm256_permute4x64_epi64(_mm256_packus_epi16(r[0], r[1]), 0xD8);
            StoreBgr32(d + 3 * x, B, G, R);
        }
        // The 128-bit step and the scalar tail finish the row.
        for (; x + 16 <= width; x += 16) {
            __m128i bb[2], gg[2], rr[2];
            for (int h = 0; h < 2; ++h) {
                __m128i y, u, v;
                // Split422 and Yuv601x8 use the same coefficients and rounding as the 256-bit
                // code, so there is no visible seam.
                Split422<uyvy>(Load(s + 2 * x + 16 * h), y, u, v);
                Yuv601x8(y, u, v, bb[h], gg[h], rr[h]);
            }
            StoreBgr(d + 3 * x, _mm_packus_epi16(bb[0], bb[1]), _mm_packus_epi16(gg[0], gg[1]),
                     _mm_packus_epi16(rr[0], rr[1]));
        }
        // Both loops advance by even steps, so x still points at the start of a pair.
        Packed422Tail(s, x, width, d, L);
    }
}

// Takes just the luma of a packed 4:2:2 row and stretches it to 0..255 as Stretch does, 16 pixels
// at a time.
template <bool uyvy>
void LumaStretchRows(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst,
                     size_t dstStride) {
    const __m128i lo = _mm_set1_epi16(16), hi = _mm_set1_epi16(235), k298 = _mm_set1_epi16(298),
                  k128 = _mm_set1_epi16(128), byteMask = _mm_set1_epi16(0xFF);
    // Luma position within the two bytes of a pixel, used by the scalar rest of the row.
    const int offset = uyvy ? 1 : 0;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* s = src + row * srcStride;
        uint8_t* d = dst + row * dstStride;
        size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            __m128i half[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i v = Load(s + 2 * x + 16 * h);
                __m128i y = uyvy ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, byteMask);
                // Clamping before the multiplication bounds the factor to 0..219.
                y = _mm_sub_epi16(_mm_min_epi16(_mm_max_epi16(y, lo), hi), lo);
                // The largest sum is 219 * 298 + 128 = 65390. It fits 16 bits only as an unsigned
                // value, so the shift must be logical; an arithmetic one would treat it as
                // negative.
                half[h] = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(y, k298), k128), 8);
            }
            Store(d + x, _mm_packus_epi16(half[0], half[1]));
        }
        for (; x < width; ++x) d[x] = Stretch(s[2 * x + offset]);
    }
}

}  // namespace

void BgrToGray(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* gray, size_t grayStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::BgrToGray(bgr, bgrStride, width, height, gray, grayStride);
    // The weights stand in byte order: blue 1868, green 9617, red 4899.
    LumaRows<3>(bgr, bgrStride, width, height, gray, grayStride, 1868, 9617, 4899);
}

void RgbToGray(const uint8_t* rgb, size_t rgbStride, size_t width, size_t height, uint8_t* gray, size_t grayStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::RgbToGray(rgb, rgbStride, width, height, gray, grayStride);
    // The first and last weights change places with the byte order, so a colour gets the same gray
    // from RGB as from BGR.
    LumaRows<3>(rgb, rgbStride, width, height, gray, grayStride, 4899, 9617, 1868);
}

void BgraToGray(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* gray, size_t grayStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::BgraToGray(bgra, bgraStride, width, height, gray, grayStride);
    // The fourth byte has no weight, so alpha does not affect the gray value.
    LumaRows<4>(bgra, bgraStride, width, height, gray, grayStride, 1868, 9617, 4899);
}

// Each step reads 16 gray bytes and writes 48, using the expand masks to repeat a byte three
// times. The remaining pixels are written one by one.
void GrayToBgr(const uint8_t* gray, size_t grayStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::GrayToBgr(gray, grayStride, width, height, bgr, bgrStride);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = gray + y * grayStride;
        uint8_t* d = bgr + y * bgrStride;
        size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i g = Load(s + x);
            // Chunk c holds output bytes 16c to 16c + 15. Chunk 1 therefore begins with the second
            // byte of pixel 5.
            for (int c = 0; c < 3; ++c) Store(d + 3 * x + 16 * c, _mm_shuffle_epi8(g, Mask(kInterleave.expand[c])));
        }
        for (; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    }
}

// Exchanges the first and third byte of each pixel, which makes it usable in both directions.
void BgrToRgb(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2)) return scalar::BgrToRgb(src, srcStride, width, height, dst, dstStride);
    alignas(16) static constexpr int8_t swap[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15};
    const __m128i m = Mask(swap);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * srcStride;
        uint8_t* d = dst + y * dstStride;
        // A vector step needs 16 bytes left in the row. At width 6, 18 bytes, one step converts
        // five pixels and the last goes through the scalar loop.
        size_t x = 0;
        // Five pixels per 16 bytes; byte 15 passes through unchanged and is
        // rewritten by the next step, so the loop also runs in place.
        for (; 3 * x + 16 <= 3 * width; x += 5) Store(d + 3 * x, _mm_shuffle_epi8(Load(s + 3 * x), m));
        for (; x < width; ++x) {
            // The three bytes are read before the first write, so source and destination may be
            // the same row.
            const uint8_t b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
            d[3 * x] = r;
            d[3 * x + 1] = g;
            d[3 * x + 2] = b;
        }
    }
}

void BgraToBgr(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::BgraToBgr(bgra, bgraStride, width, height, bgr, bgrStride);
    // Closes the gap left by the alpha bytes: 12 colour bytes move to the front and the last four
    // become zero.
    alignas(16) static constexpr int8_t pick[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128};
    const __m128i m = Mask(pick);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = bgra + y * bgraStride;
        uint8_t* d = bgr + y * bgrStride;
        size_t x = 0;
        // Each step writes 16 bytes of which the next step rewrites the last 4.
        for (; 3 * x + 16 <= 3 * width; x += 4) Store(d + 3 * x, _mm_shuffle_epi8(Load(s + 4 * x), m));
        // The vector loop stops while 16 output bytes still fit in the row, so the zeroes it
        // writes past its four pixels stay inside it. At width 8 that is one step, and four pixels
        // are left for this loop.
        for (; x < width; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
    }
}

void RgbaToBgr(const uint8_t* rgba, size_t rgbaStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::RgbaToBgr(rgba, rgbaStride, width, height, bgr, bgrStride);
    // Drops alpha and reverses the three colour bytes in one shuffle; byte 2 of a pixel comes
    // first.
    alignas(16) static constexpr int8_t pick[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128};
    const __m128i m = Mask(pick);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = rgba + y * rgbaStride;
        uint8_t* d = bgr + y * bgrStride;
        size_t x = 0;
        // The bound is on the output, where 16 bytes are written for 12 useful ones. The input
        // needs 4 bytes a pixel and is then covered as well.
        for (; 3 * x + 16 <= 3 * width; x += 4) Store(d + 3 * x, _mm_shuffle_epi8(Load(s + 4 * x), m));
        for (; x < width; ++x) {
            d[3 * x] = s[4 * x + 2];
            d[3 * x + 1] = s[4 * x + 1];
            d[3 * x + 2] = s[4 * x];
        }
    }
}

void BgrToBgra(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* bgra, size_t bgraStride,
               uint8_t alpha) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::BgrToBgra(bgr, bgrStride, width, height, bgra, bgraStride, alpha);
    // Opens a zero byte after each three colour bytes, into which the alpha is merged by OR.
    alignas(16) static constexpr int8_t spread[16] = {0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128};
    const __m128i m = Mask(spread);
    // In a little-endian lane the top byte is the last in memory, which is the alpha position of a
    // pixel.
    const __m128i a = _mm_set1_epi32(static_cast<int>(uint32_t(alpha) << 24));
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = bgr + y * bgrStride;
        uint8_t* d = bgra + y * bgraStride;
        size_t x = 0;
        // Here the source sets the bound: 16 bytes are loaded although the four pixels occupy 12,
        // so the last pixels of a row are left to the scalar loop.
        for (; 3 * x + 16 <= 3 * width; x += 4) Store(d + 4 * x, _mm_or_si128(_mm_shuffle_epi8(Load(s + 3 * x), m), a));
        for (; x < width; ++x) {
            std::memcpy(d + 4 * x, s + 3 * x, 3);
            d[4 * x + 3] = alpha;
        }
    }
}

void UyvyToBgr(const uint8_t* uyvy, size_t uyvyStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::UyvyToBgr(uyvy, uyvyStride, width, height, bgr, bgrStride);
    // The AVX2 version may be entered only after this test.
    if (platform::CpuHas(platform::kCpuAvx2))
        Packed422RowsAvx2<true>(uyvy, uyvyStride, width, height, bgr, bgrStride);
    else
        Packed422Rows<true>(uyvy, uyvyStride, width, height, bgr, bgrStride);
}

void Yuy2ToBgr(const uint8_t* yuy2, size_t yuy2Stride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::Yuy2ToBgr(yuy2, yuy2Stride, width, height, bgr, bgrStride);
    // As for the other packed layout, the widest version the CPU reports is taken; the template
    // argument changes just the byte positions.
    if (platform::CpuHas(platform::kCpuAvx2))
        Packed422RowsAvx2<false>(yuy2, yuy2Stride, width, height, bgr, bgrStride);
    else
        Packed422Rows<false>(yuy2, yuy2Stride, width, height, bgr, bgrStride);
}

namespace sse {

// Runs the 128-bit version directly, without a CPU test and without moving up to AVX2. The caller
// has to know that the CPU supports it.
void UyvyToBgr(const uint8_t* uyvy, size_t uyvyStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    Packed422Rows<true>(uyvy, uyvyStride, width, height, bgr, bgrStride);
}

void Yuy2ToBgr(const uint8_t* yuy2, size_t yuy2Stride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    Packed422Rows<false>(yuy2, yuy2Stride, width, height, bgr, bgrStride);
}

}  // namespace sse

// The planes have separate strides, and the two chroma planes are half as wide as luma but equally
// high, so each row has its own chroma row.
void Yuv422pToBgr(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v, size_t vStride,
                  size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    if (!platform::CpuHas(platform::kCpuSse2))
        return scalar::Yuv422pToBgr(y, yStride, u, uStride, v, vStride, width, height, bgr, bgrStride);
    // Repeats chroma samples 0 to 3 for pixels 0 to 7, widened to 16 bits; dupHi does the same
    // with samples 4 to 7 for pixels 8 to 15.
    alignas(16) static constexpr int8_t dupLo[16] = {0, -128, 0, -128, 1, -128, 1, -128,
                                                     2, -128, 2, -128, 3, -128, 3, -128};
    alignas(16) static constexpr int8_t dupHi[16] = {4, -128, 4, -128, 5, -128, 5, -128,
                                                     6, -128, 6, -128, 7, -128, 7, -128};
    const __m128i zero = _mm_setzero_si128(), k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* py = y + row * yStride;
        const uint8_t* pu = u + row * uStride;
        const uint8_t* pv = v + row * vStride;
        uint8_t* d = bgr + row * bgrStride;
        size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m128i yy = Load(py + x);
            // Sixteen pixels need eight chroma samples, so just 8 bytes are loaded and nothing
            // past the end of the chroma row is read.
            const __m128i uu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + x / 2));
            const __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + x / 2));
            __m128i b[2], g[2], r[2];
            for (int h = 0; h < 2; ++h) {
                // Interleaving with zero widens luma to 16 bits; h selects pixels 0 to 7 or 8 to
                // 15.
                const __m128i y16 = _mm_sub_epi16(h ? _mm_unpackhi_epi8(yy, zero) : _mm_unpacklo_epi8(yy, zero), k16);
                const __m128i dup = Mask(h ? dupHi : dupLo);
                const __m128i u16 = _mm_sub_epi16(_mm_shuffle_epi8(uu, dup), k128);
                const __m128i v16 = _mm_sub_epi16(_mm_shuffle_epi8(vv, dup), k128);
                Yuv601x8(y16, u16, v16, b[h], g[h], r[h]);
            }
            StoreBgr(d + 3 * x, _mm_packus_epi16(b[0], b[1]), _mm_packus_epi16(g[0], g[1]),
                     _mm_packus_epi16(r[0], r[1]));
        }
        // An odd width is no special case for planes: the last pixel uses chroma sample x / 2.
        PlanarTail(py, pu, pv, x, width, d);
    }
}

// The chroma bytes are skipped, and the gray is luma stretched to full range, not a conversion by
// way of BGR.
void UyvyToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2)) return scalar::UyvyToGray(src, srcStride, width, height, dst, dstStride);
    LumaStretchRows<true>(src, srcStride, width, height, dst, dstStride);
}

void Yuy2ToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride) {
    if (!platform::CpuHas(platform::kCpuSse2)) return scalar::Yuy2ToGray(src, srcStride, width, height, dst, dstStride);
    LumaStretchRows<false>(src, srcStride, width, height, dst, dstStride);
}

namespace scalar {

// The per-pixel forms in this namespace need no vector instructions and give the values that the
// vector versions must reproduce; a changed weight has to be changed in both places.
void BgrToGray(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* gray, size_t grayStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = bgr + y * bgrStride + 3 * x;
            gray[y * grayStride + x] = static_cast<uint8_t>((1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14);
        }
}

void RgbToGray(const uint8_t* rgb, size_t rgbStride, size_t width, size_t height, uint8_t* gray, size_t grayStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = rgb + y * rgbStride + 3 * x;
            gray[y * grayStride + x] = static_cast<uint8_t>((4899 * p[0] + 9617 * p[1] + 1868 * p[2] + 8192) >> 14);
        }
}

void BgraToGray(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* gray, size_t grayStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = bgra + y * bgraStride + 4 * x;
            gray[y * grayStride + x] = static_cast<uint8_t>((1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14);
        }
}

void GrayToBgr(const uint8_t* gray, size_t grayStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = bgr + y * bgrStride + 3 * x;
            p[0] = p[1] = p[2] = gray[y * grayStride + x];
        }
}

void BgrToRgb(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* s = src + y * srcStride + 3 * x;
            uint8_t* d = dst + y * dstStride + 3 * x;
            // Copied to locals first, so the exchange also works when source and destination are
            // the same.
            const uint8_t b = s[0], g = s[1], r = s[2];
            d[0] = r;
            d[1] = g;
            d[2] = b;
        }
}

void BgraToBgr(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) bgr[y * bgrStride + 3 * x + c] = bgra[y * bgraStride + 4 * x + c];
}

void RgbaToBgr(const uint8_t* rgba, size_t rgbaStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) bgr[y * bgrStride + 3 * x + c] = rgba[y * rgbaStride + 4 * x + 2 - c];
}

void BgrToBgra(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* bgra, size_t bgraStride,
               uint8_t alpha) {
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) bgra[y * bgraStride + 4 * x + c] = bgr[y * bgrStride + 3 * x + c];
            bgra[y * bgraStride + 4 * x + 3] = alpha;
        }
}

void UyvyToBgr(const uint8_t* uyvy, size_t uyvyStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    // The tail routine started at pixel 0 converts the whole row, including the cut pair of an odd
    // width.
    for (size_t y = 0; y < height; ++y) Packed422Tail(uyvy + y * uyvyStride, 0, width, bgr + y * bgrStride, kUyvy);
}

void Yuy2ToBgr(const uint8_t* yuy2, size_t yuy2Stride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    for (size_t y = 0; y < height; ++y) Packed422Tail(yuy2 + y * yuy2Stride, 0, width, bgr + y * bgrStride, kYuy2);
}

void Yuv422pToBgr(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v, size_t vStride,
                  size_t width, size_t height, uint8_t* bgr, size_t bgrStride) {
    for (size_t row = 0; row < height; ++row)
        PlanarTail(y + row * yStride, u + row * uStride, v + row * vStride, 0, width, bgr + row * bgrStride);
}

void UyvyToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride) {
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x) dst[y * dstStride + x] = Stretch(src[y * srcStride + 2 * x + 1]);
}

void Yuy2ToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride) {
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x) dst[y * dstStride + x] = Stretch(src[y * srcStride + 2 * x]);
}

}  // namespace scalar
