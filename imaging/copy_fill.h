#pragma once

#include "imaging/image.h"

#include <cstddef>
#include <cstdint>

// Copies `rowBytes` bytes of each of `height` rows between two strides.
void CopyPlane(const uint8_t* src, size_t srcStride, size_t rowBytes, size_t height, uint8_t* dst, size_t dstStride);

// Sets `rowBytes` bytes of each row to `value`.
void FillPlane(uint8_t* dst, size_t stride, size_t rowBytes, size_t height, uint8_t value);

// Sets every pixel of `width` x `height` to the `pixelSize` bytes of `pixel`.
void FillPixels(uint8_t* dst, size_t stride, size_t width, size_t height, const uint8_t* pixel, size_t pixelSize);

// Sets every Gray8 pixel outside `inner` (clipped to the image) to `value`.
void FillFrame(uint8_t* dst, size_t stride, size_t width, size_t height, const ImageRect& inner, uint8_t value);
