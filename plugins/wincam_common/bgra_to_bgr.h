#pragma once
// Drops the fourth byte of every 4-byte pixel: B, G, R, X -> B, G, R.
#include <cstdint>

void BgraRowToBgrScalar(const uint8_t* src, uint8_t* dst, uint32_t width);
// Vectorised where the CPU allows; same bytes as the scalar version.
void BgraRowToBgr(const uint8_t* src, uint8_t* dst, uint32_t width);
