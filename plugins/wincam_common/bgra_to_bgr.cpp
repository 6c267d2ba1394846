#include "plugins/wincam_common/bgra_to_bgr.h"

#include <cstring>
#include <tmmintrin.h>

void BgraRowToBgrScalar(const uint8_t* src, uint8_t* dst, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        src += 4;
        dst += 3;
    }
}

void BgraRowToBgr(const uint8_t* src, uint8_t* dst, uint32_t width) {
    // SSSE3 is part of the x86-64-v2 baseline the project builds for.
    const __m128i shuffle = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    uint32_t x = 0;
    // Each step stores 16 bytes of which 12 are kept, so stop while a full
    // 16-byte store still fits inside the row.
    for (; x + 6 <= width; x += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, shuffle));
    }
    BgraRowToBgrScalar(src + 4 * x, dst + 3 * x, width - x);
}
