#pragma once
// Small gray pictures of a night sky for the tests of coding-block damage:
// noise drawn afresh for each picture, a meteor's soft streak, and blocks
// decoded from wrong data, each wrong by its own amount.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "imaging/image.h"

namespace coded_pictures {

inline Image Sky(int width, int height, std::mt19937& rng) {
    Image img(uint64_t(width), uint64_t(height), ImageFormatGray8);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.Row(uint64_t(y))[x] = uint8_t(40 + noise(rng));
    return img;
}

inline void Add(Image& img, int x, int y, double v) {
    if (x < 0 || y < 0 || x >= int(img.width) || y >= int(img.height)) return;
    uint8_t& p = img.Row(uint64_t(y))[x];
    p = uint8_t(std::clamp(p + v, 0.0, 255.0));
}

// A streak from (x0, y0), `length` px at `deg`, soft across.
inline void Streak(Image& img, double x0, double y0, double deg, double length) {
    const double ux = std::cos(deg * M_PI / 180), uy = std::sin(deg * M_PI / 180);
    for (int y = 0; y < int(img.height); ++y)
        for (int x = 0; x < int(img.width); ++x) {
            const double u = std::clamp((x - x0) * ux + (y - y0) * uy, 0.0, length);
            const double d2 = std::pow(x - x0 - u * ux, 2) + std::pow(y - y0 - u * uy, 2);
            Add(img, x, y, 60.0 * std::exp(-d2 / 2.0));
        }
}

// `across` x `down` blocks of `size` px from (left, top).
inline void WrongBlocks(Image& img, int left, int top, int across, int down, int size, std::mt19937& rng) {
    std::uniform_int_distribution<int> wrong(16, 40);
    for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx) {
            const int v = (rng() & 1) ? wrong(rng) : -wrong(rng);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) Add(img, left + bx * size + x, top + by * size + y, v);
        }
}

}  // namespace coded_pictures
