#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// A plane of random bytes with padded stride, starting at an unaligned offset,
// so that vector paths meet odd widths, padding and unaligned loads.
struct TestPlane {
    std::vector<uint8_t> storage;
    uint8_t* data = nullptr;
    size_t stride = 0;
    size_t rowBytes = 0;
    size_t height = 0;

    TestPlane(size_t rowBytes_, size_t height_, size_t pad, size_t offset, uint32_t seed, int maxValue = 255)
        : stride(rowBytes_ + pad), rowBytes(rowBytes_), height(height_) {
        storage.resize(stride * height + offset + 64);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> dist(0, maxValue);
        for (auto& b : storage) b = static_cast<uint8_t>(dist(rng));
        data = storage.data() + offset;
    }
    uint8_t* Row(size_t y) { return data + y * stride; }
    const uint8_t* Row(size_t y) const { return data + y * stride; }
};

// The processed bytes of two planes are equal (padding ignored).
inline bool SameRows(const TestPlane& a, const TestPlane& b) {
    for (size_t y = 0; y < a.height; ++y)
        for (size_t x = 0; x < a.rowBytes; ++x)
            if (a.Row(y)[x] != b.Row(y)[x]) return false;
    return true;
}

struct Geometry {
    size_t width, height, pad, offset;
};

// Widths around the 16- and 32-byte steps, paddings and misalignments.
inline const std::vector<Geometry>& Geometries() {
    static const std::vector<Geometry> g = {
        {1, 1, 0, 0},  {2, 3, 1, 1},   {15, 4, 3, 1}, {16, 5, 0, 0},  {17, 3, 5, 3},
        {31, 7, 1, 7}, {33, 6, 31, 2}, {64, 4, 0, 1}, {97, 9, 13, 5}, {130, 5, 2, 15},
    };
    return g;
}
