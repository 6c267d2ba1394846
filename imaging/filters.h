#pragma once

#include <cstddef>
#include <cstdint>

// Gray8 neighbourhood filters. Pixels beyond the image edge repeat the
// nearest edge pixel.

// Median of the centre and its four edge neighbours. `src` may equal `dst`
// (same stride): rows are then filtered from the top, each reading the row
// above as already filtered and the row below as not yet; the left and right
// neighbours are always the row's unfiltered values.
void MedianPlus3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);

// Weights 1-2-1 by 1-2-1, (sum + 8) >> 4. `src` and `dst` must differ.
void GaussianBlur3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);

// Median of the 25 pixels of the square around each pixel. `src` and `dst` must differ.
void MedianSquare5x5(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);

namespace scalar {
void MedianPlus3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);
void GaussianBlur3x3(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);
void MedianSquare5x5(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);
}  // namespace scalar
