#pragma once

#include <cstddef>
#include <cstdint>

enum class ResizeMethod : int32_t {
    Nearest = 0,
    Bilinear = 2,
    Area = 7,
};

// Resizes 8-bit pixels of `channels` bytes each. Pixel centres are aligned:
// source position of destination x is (x + 0.5) * srcWidth / dstWidth - 0.5.
// Nearest: the source pixel holding the destination pixel's centre.
// Bilinear: 7-bit weights, (top * (128 - fy) + bottom * fy + 8192) >> 14 over
//   rows already weighted the same way along x; edges repeat.
// Area: each source pixel weighted by its exact overlap with the destination
//   pixel, rounded to nearest.
void Resize(const uint8_t* src, size_t srcStride, size_t srcWidth, size_t srcHeight, uint8_t* dst, size_t dstStride,
            size_t dstWidth, size_t dstHeight, size_t channels, ResizeMethod method);

// Without the AVX2 steps, callable directly for testing.
namespace sse {
void Resize(const uint8_t* src, size_t srcStride, size_t srcWidth, size_t srcHeight, uint8_t* dst, size_t dstStride,
            size_t dstWidth, size_t dstHeight, size_t channels, ResizeMethod method);
}  // namespace sse

namespace scalar {
void Resize(const uint8_t* src, size_t srcStride, size_t srcWidth, size_t srcHeight, uint8_t* dst, size_t dstStride,
            size_t dstWidth, size_t dstHeight, size_t channels, ResizeMethod method);
}  // namespace scalar
