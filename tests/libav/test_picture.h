#pragma once
// A plain picture for the damage gate's tests: a flat sky, with rectangles
// lit on it.
#include <cstdint>
#include <vector>

#include "plugins/cam_avstream/picture_change.h"

struct TestPicture {
    int32_t width, height, bpp;
    std::vector<uint8_t> pixels;
    TestPicture(int32_t w, int32_t h, int32_t b) : width(w), height(h), bpp(b), pixels(size_t(w) * h * b, 20) {}
    void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t v) {
        for (int32_t y = y0; y < y0 + h && y < height; ++y)
            for (int32_t x = x0; x < x0 + w && x < width; ++x)
                for (int32_t c = 0; c < bpp; ++c) pixels[(size_t(y) * width + x) * bpp + c] = v;
    }
    // Blotches of a damaged decode: every other 16 x 16 block from pixel row
    // `y0` down, starting with the block at `phase` (0 or 1).
    void Blotch(int32_t y0, int phase, uint8_t v) {
        for (int32_t y = y0; y < height; y += 16)
            for (int32_t x = 0; x < width; x += 16)
                if ((x / 16 + y / 16 + phase) % 2 == 0) Fill(x, y, 16, 16, v);
    }
    double MeasuredBy(PictureChange& change) const {
        return change.Measure(pixels.data(), width * bpp, width, height, bpp);
    }
    const uint8_t* Row(int32_t y) const { return pixels.data() + size_t(y) * width * bpp; }
};
