#pragma once

#include <cstddef>
#include <cstdint>

// Pixel-format conversions between 8-bit layouts. Sizes are in pixels,
// strides in bytes. Each has a plain per-pixel twin in `scalar` that the
// vector path must equal byte for byte.

// gray = (1868 B + 9617 G + 4899 R + 8192) >> 14
void BgrToGray(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* gray, size_t grayStride);
// The same weights on R, G, B in RGB order.
void RgbToGray(const uint8_t* rgb, size_t rgbStride, size_t width, size_t height, uint8_t* gray, size_t grayStride);
// The same weights on the B, G, R bytes of BGRA; alpha ignored.
void BgraToGray(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* gray, size_t grayStride);
// B = G = R = gray (also gray to RGB).
void GrayToBgr(const uint8_t* gray, size_t grayStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
// Exchanges bytes 0 and 2 of every 3-byte pixel: BGR to RGB and back. May run in place.
void BgrToRgb(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);
void BgraToBgr(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void RgbaToBgr(const uint8_t* rgba, size_t rgbaStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void BgrToBgra(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* bgra, size_t bgraStride,
               uint8_t alpha);

// BT.601 limited range, 13-bit fixed point, each result clamped to 0..255:
//   B = (9539 (Y-16) + 16525 (U-128) + 4096) >> 13
//   G = (9539 (Y-16) - 3209 (U-128) - 6660 (V-128) + 4096) >> 13
//   R = (9539 (Y-16) + 13075 (V-128) + 4096) >> 13
// The two pixels of a pair share U and V. With an odd width the last pixel's
// bytes end at the row's 2 x width bytes: it takes the V of the pair before
// it (128 when there is none) and nothing past the row is read.
void UyvyToBgr(const uint8_t* uyvy, size_t uyvyStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void Yuy2ToBgr(const uint8_t* yuy2, size_t yuy2Stride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
// Planar 4:2:2: U and V planes hold (width + 1) / 2 samples per row.
void Yuv422pToBgr(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v, size_t vStride,
                  size_t width, size_t height, uint8_t* bgr, size_t bgrStride);

// Luma of packed 4:2:2 (UYVY: byte 2x + 1, YUY2: byte 2x), clamped to
// 16..235 and stretched to full range: ((Y - 16) x 298 + 128) >> 8.
void UyvyToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride);
void Yuy2ToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride);

// The 128-bit forms of the kernels that also have a 256-bit form (chosen at
// run time when the processor has AVX2), callable directly for testing.
namespace sse {
void UyvyToBgr(const uint8_t* uyvy, size_t uyvyStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void Yuy2ToBgr(const uint8_t* yuy2, size_t yuy2Stride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
}  // namespace sse

namespace scalar {
void BgrToGray(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* gray, size_t grayStride);
void RgbToGray(const uint8_t* rgb, size_t rgbStride, size_t width, size_t height, uint8_t* gray, size_t grayStride);
void BgraToGray(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* gray, size_t grayStride);
void GrayToBgr(const uint8_t* gray, size_t grayStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void BgrToRgb(const uint8_t* src, size_t srcStride, size_t width, size_t height, uint8_t* dst, size_t dstStride);
void BgraToBgr(const uint8_t* bgra, size_t bgraStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void RgbaToBgr(const uint8_t* rgba, size_t rgbaStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void BgrToBgra(const uint8_t* bgr, size_t bgrStride, size_t width, size_t height, uint8_t* bgra, size_t bgraStride,
               uint8_t alpha);
void UyvyToBgr(const uint8_t* uyvy, size_t uyvyStride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void Yuy2ToBgr(const uint8_t* yuy2, size_t yuy2Stride, size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void Yuv422pToBgr(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v, size_t vStride,
                  size_t width, size_t height, uint8_t* bgr, size_t bgrStride);
void UyvyToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride);
void Yuy2ToGray(const uint8_t* src, uint64_t srcStride, uint64_t width, uint64_t height, uint8_t* dst,
                uint64_t dstStride);
}  // namespace scalar
