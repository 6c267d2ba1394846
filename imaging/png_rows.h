#pragma once
// A PNG encoder fed one row at a time: each row is filtered and deflated as
// it comes, so encoding holds no second picture, only the compressed bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

// Encodes Gray8, Bgr24 or Rgb24 pixels at zlib `level` (clamped to 1-9),
// with run-length matches only.
// Returns no bytes for another format or an unusable size.
std::vector<uint8_t> EncodePngByRows(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height,
                                     int32_t format, int32_t level);
