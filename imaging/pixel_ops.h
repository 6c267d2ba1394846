#pragma once

#include "imaging/image.h"

#include <cstddef>
#include <cstdint>

// Per-byte operations on 8-bit images. `rowBytes` is the number of bytes of
// each row processed (width x channels); strides may differ between images.

enum class BinaryOp {
    And,           // a & b
    Maximum,       // max(a, b)
    SaturatedAdd,  // min(a + b, 255)
    SaturatedSub,  // max(a - b, 0)
};

// dst = |a - b|
void AbsDifference(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                   uint8_t* dst, size_t dstStride);

void BinaryOperation(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                     BinaryOp op, uint8_t* dst, size_t dstStride);

// dst = src > threshold ? positive : negative
void Binarize(const uint8_t* src, size_t srcStride, size_t rowBytes, size_t height, uint8_t threshold, uint8_t positive,
              uint8_t negative, uint8_t* dst, size_t dstStride);

// Sums of the values and of their squares over a rectangle (clipped to the
// image; an empty rectangle gives 0).
uint64_t ValueSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect);
uint64_t SquareSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect);

// Bounding rectangle of the Gray8 pixels equal to `value` within `rect`
// (clipped to the image); an empty rectangle at rect's top-left when none is.
ImageRect BoundingRectOfValue(const uint8_t* src, size_t stride, size_t width, size_t height, uint8_t value,
                              const ImageRect& rect);

// Plain one-byte-at-a-time loops: the reference the vector paths must equal.
namespace scalar {
void AbsDifference(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                   uint8_t* dst, size_t dstStride);
void BinaryOperation(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, size_t height,
                     BinaryOp op, uint8_t* dst, size_t dstStride);
void Binarize(const uint8_t* src, size_t srcStride, size_t rowBytes, size_t height, uint8_t threshold, uint8_t positive,
              uint8_t negative, uint8_t* dst, size_t dstStride);
uint64_t ValueSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect);
uint64_t SquareSum(const uint8_t* src, size_t stride, size_t width, size_t height, const ImageRect& rect);
ImageRect BoundingRectOfValue(const uint8_t* src, size_t stride, size_t width, size_t height, uint8_t value,
                              const ImageRect& rect);
}  // namespace scalar
