#include "imaging/resize.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

size_t NearestIndex(size_t x, size_t src, size_t dst) {
    return std::min<size_t>(((2 * x + 1) * src) / (2 * dst), src - 1);
}

// Bilinear source index and 7-bit fraction of destination x.
void BilinearIndex(size_t x, size_t src, size_t dst, size_t& i0, size_t& i1, int& f) {
    const int64_t num = (int64_t(2 * x + 1) * int64_t(src) - int64_t(dst)) * 128;
    int64_t p = num < 0 ? 0 : num / int64_t(2 * dst);
    int64_t i = p >> 7;
    f = static_cast<int>(p & 127);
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
    size_t first;
    std::vector<uint32_t> weights;
};

std::vector<AreaSpan> AreaSpans(size_t src, size_t dst) {
    std::vector<AreaSpan> spans(dst);
    for (size_t x = 0; x < dst; ++x) {
        const uint64_t a = uint64_t(x) * src, b = uint64_t(x + 1) * src;
        const size_t first = static_cast<size_t>(a / dst);
        const size_t last = static_cast<size_t>((b - 1) / dst);
        spans[x].first = first;
        for (size_t i = first; i <= last; ++i) {
            const uint64_t lo = std::max<uint64_t>(a, uint64_t(i) * dst);
            const uint64_t hi = std::min<uint64_t>(b, uint64_t(i + 1) * dst);
            spans[x].weights.push_back(static_cast<uint32_t>(hi - lo));
        }
    }
    return spans;
}

void ResizeNearest(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst,
                   size_t dstStride, size_t dw, size_t dh, size_t ch) {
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

void ResizeBilinear(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst,
                    size_t dstStride, size_t dw, size_t dh, size_t ch) {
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
    auto horizontal = [&](const uint8_t* s, uint16_t* out) {
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(s[o0[i]] * f0[i] + s[o1[i]] * f1[i]);
    };
    size_t cachedA = SIZE_MAX, cachedB = SIZE_MAX;
    for (size_t y = 0; y < dh; ++y) {
        size_t j0, j1;
        int fy;
        BilinearIndex(y, sh, dh, j0, j1, fy);
        if (cachedA != j0) {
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
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 8192) >> 14);
    }
}

void ResizeArea(const uint8_t* src, size_t srcStride, size_t sw, size_t sh, uint8_t* dst,
                size_t dstStride, size_t dw, size_t dh, size_t ch) {
    const std::vector<AreaSpan> xs = AreaSpans(sw, dw);
    const std::vector<AreaSpan> ys = AreaSpans(sh, dh);
    const size_t n = dw * ch;
    std::vector<uint32_t> row(n);
    std::vector<uint64_t> acc(n);
    const uint64_t total = uint64_t(sw) * sh;
    for (size_t y = 0; y < dh; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        for (size_t k = 0; k < ys[y].weights.size(); ++k) {
            const uint8_t* s = src + (ys[y].first + k) * srcStride;
            for (size_t x = 0; x < dw; ++x) {
                const AreaSpan& span = xs[x];
                const uint8_t* p = s + span.first * ch;
                for (size_t c = 0; c < ch; ++c) {
                    uint32_t sum = 0;
                    for (size_t i = 0; i < span.weights.size(); ++i) sum += p[i * ch + c] * span.weights[i];
                    row[x * ch + c] = sum;
                }
            }
            const uint64_t wy = ys[y].weights[k];
            for (size_t i = 0; i < n; ++i) acc[i] += uint64_t(row[i]) * wy;
        }
        uint8_t* d = dst + y * dstStride;
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((acc[i] + total / 2) / total);
    }
}

}  // namespace

void Resize(const uint8_t* src, size_t srcStride, size_t srcWidth, size_t srcHeight,
            uint8_t* dst, size_t dstStride, size_t dstWidth, size_t dstHeight,
            size_t channels, ResizeMethod method) {
    if (!srcWidth || !srcHeight || !dstWidth || !dstHeight || !channels) return;
    switch (method) {
        case ResizeMethod::Nearest:
            return ResizeNearest(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
        case ResizeMethod::Bilinear:
            return ResizeBilinear(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
        case ResizeMethod::Area:
            return ResizeArea(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
    }
}

namespace scalar {

void Resize(const uint8_t* src, size_t srcStride, size_t sw, size_t sh,
            uint8_t* dst, size_t dstStride, size_t dw, size_t dh,
            size_t ch, ResizeMethod method) {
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
                    for (size_t j = 0; j < sh; ++j) {
                        const int64_t oy = std::min<int64_t>((y + 1) * sh, (j + 1) * dh) -
                                           std::max<int64_t>(y * sh, j * dh);
                        if (oy <= 0) continue;
                        for (size_t i = 0; i < sw; ++i) {
                            const int64_t ox = std::min<int64_t>((x + 1) * sw, (i + 1) * dw) -
                                               std::max<int64_t>(x * sw, i * dw);
                            if (ox > 0) sum += uint64_t(ox) * uint64_t(oy) * src[j * srcStride + i * ch + c];
                        }
                    }
                    const uint64_t total = uint64_t(sw) * sh;
                    v = static_cast<uint8_t>((sum + total / 2) / total);
                }
                dst[y * dstStride + x * ch + c] = v;
            }
}

}  // namespace scalar
