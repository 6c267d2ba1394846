#pragma once
// Comparing two images pixel for pixel in a test.
#include <cstring>

#include "imaging/image.h"

inline bool SamePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format || !a.data || !b.data) return false;
    for (uint64_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), a.RowBytes()) != 0) return false;
    return true;
}
