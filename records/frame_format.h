#pragma once

#include <cstdint>

// Codes of a delivered frame (distinct from the Image format codes).
namespace FrameFormat {
constexpr int32_t BGR24 = 0;  // B, G, R; stride = bytes per row
constexpr int32_t UYVY = 1;   // U, Y0, V, Y1 per pixel pair; stride = bytes per row
constexpr int32_t MJPEG = 2;  // one JPEG image; stride = its byte length
constexpr int32_t YUY2 = 3;   // Y0, U, Y1, V per pixel pair; stride = bytes per row
constexpr int32_t GRAY8 = 4;  // stride = bytes per row
}  // namespace FrameFormat
