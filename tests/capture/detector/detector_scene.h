#pragma once
// Synthetic gray frames for detector tests and benchmarks.

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "capture/detector/detector.h"

namespace detector_scene {

using Simd::Motion::vtFrame;

inline std::shared_ptr<vtFrame> MakeFrame(int64_t w, int64_t h, uint8_t value = 0) {
    auto f = std::make_shared<vtFrame>();
    f->image = Image(static_cast<uint64_t>(w), static_cast<uint64_t>(h), 1);
    for (int64_t y = 0; y < h; ++y) std::memset(f->image.data + y * f->image.stride, value, static_cast<size_t>(w));
    return f;
}

inline uint8_t& At(vtFrame& f, int64_t x, int64_t y) {
    return f.image.data[y * f.image.stride + x];
}
inline uint8_t At(const Image& img, int64_t x, int64_t y) {
    return img.data[y * img.stride + x];
}

inline void FillRect(vtFrame& f, int64_t left, int64_t top, int64_t right, int64_t bottom, uint8_t value) {
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) At(f, x, y) = value;
}

// A dark sky with sensor noise and fixed stars; the same seed gives the same sky.
struct StarField {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> sky;
    std::mt19937 rng{7};

    StarField(int64_t w, int64_t h, int stars = 400) : width(w), height(h), sky(static_cast<size_t>(w * h), 20) {
        std::uniform_int_distribution<int64_t> px(2, w - 3), py(2, h - 3);
        for (int i = 0; i < stars; ++i) {
            const int64_t x = px(rng), y = py(rng);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sky[static_cast<size_t>((y + dy) * w + x + dx)] = (dx == 0 && dy == 0) ? 220 : 120;
        }
    }

    // Sky plus noise of -4 .. +4 gray levels into an existing frame; a plain
    // linear congruential generator keeps 4K frames quick to make.
    void Render(vtFrame& f) {
        uint32_t state = static_cast<uint32_t>(rng());
        for (int64_t y = 0; y < height; ++y) {
            uint8_t* row = f.image.data + y * f.image.stride;
            const uint8_t* s = sky.data() + y * width;
            for (int64_t x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                const int noise = static_cast<int>((state >> 24) % 9) - 4;
                row[x] = static_cast<uint8_t>(std::clamp(s[x] + noise, 0, 255));
            }
        }
    }
};

// Options that keep only the stages a test looks at.
inline DetectorOptions PlainOptions() {
    DetectorOptions o;
    o.AccumFrames = 1;
    o.hitAccumIncrement = 0;
    return o;
}

}  // namespace detector_scene
