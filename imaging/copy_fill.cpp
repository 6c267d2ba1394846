/*
 * Copies and fills pixel memory row by row through strides, writing just each row's own bytes so
 * that padding between rows is left alone.
 */
#include "imaging/copy_fill.h"

#include <algorithm>
#include <cstring>

void CopyPlane(const uint8_t* src, size_t srcStride, size_t rowBytes, size_t height, uint8_t* dst, size_t dstStride) {
    // Without padding on either side the rows form one block, so a single memcpy covers them.
    if (rowBytes == srcStride && rowBytes == dstStride) {
        std::memcpy(dst, src, rowBytes * height);
        return;
    }
    for (size_t y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, rowBytes);
}

void FillPlane(uint8_t* dst, size_t stride, size_t rowBytes, size_t height, uint8_t value) {
    for (size_t y = 0; y < height; ++y) std::memset(dst + y * stride, value, rowBytes);
}

void FillPixels(uint8_t* dst, size_t stride, size_t width, size_t height, const uint8_t* pixel, size_t pixelSize) {
    if (pixelSize == 1) {
        FillPlane(dst, stride, width, height, pixel[0]);
        return;
    }
    if (height == 0 || width == 0) return;
    // Build the first row, then copy it down.
    for (size_t x = 0; x < width; ++x) std::memcpy(dst + x * pixelSize, pixel, pixelSize);
    for (size_t y = 1; y < height; ++y) std::memcpy(dst + y * stride, dst, width * pixelSize);
}

void FillFrame(uint8_t* dst, size_t stride, size_t width, size_t height, const ImageRect& inner, uint8_t value) {
    const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    // Holding right to at least l, and bottom to at least t, turns an inverted rectangle into an
    // empty one, and then the whole image is filled. With width 10, left 3 and right 7, columns 0
    // to 2 and 7 to 9 are set.
    const int64_t l = std::clamp<int64_t>(inner.left, 0, w), r = std::clamp<int64_t>(inner.right, l, w);
    const int64_t t = std::clamp<int64_t>(inner.top, 0, h), b = std::clamp<int64_t>(inner.bottom, t, h);
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = dst + y * stride;
        if (y < t || y >= b || l == r) {
            std::memset(row, value, width);
        } else {
            std::memset(row, value, l);
            std::memset(row + r, value, w - r);
        }
    }
}
