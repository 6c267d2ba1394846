/*
 * Holds a pixel buffer whose rows are padded to 32 bytes and which can be moved but not copied, so
 * one Image at a time frees it. The frame record adds a shared colour image, a shared bundle and a
 * time.
 */
#pragma once
// Local stand-in for the image kit's Image and the frame snapshot, used until
// the kit lands; the field names are the kit's.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

class FrameBundle;

struct Image {
    uint64_t width = 0;
    uint64_t height = 0;
    int64_t stride = 0;
    int32_t format = 0;
    uint8_t* data = nullptr;
    bool owner = false;

    Image() = default;
    Image(uint64_t w, uint64_t h, int32_t fmt) : width(w), height(h), format(fmt) {
        // Format 1 takes one byte per pixel, every other value three. A 100-pixel row in format 3
        // needs 300 bytes and gets a stride of 320, which also keeps the allocation size a
        // multiple of 32.
        const uint64_t bpp = fmt == 1 ? 1 : 3;
        stride = static_cast<int64_t>((w * bpp + 31) / 32 * 32);
        if (h > 0 && stride > 0) {
            data = static_cast<uint8_t*>(std::aligned_alloc(32, h * static_cast<uint64_t>(stride)));
            owner = true;
        }
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    // The member defaults are set before the body runs, so Release inside the assignment finds no
    // owned buffer.
    Image(Image&& o) noexcept { *this = std::move(o); }
    Image& operator=(Image&& o) noexcept {
        if (this != &o) {
            Release();
            width = o.width; height = o.height; stride = o.stride;
            format = o.format; data = o.data; owner = o.owner;
            o.width = o.height = 0; o.stride = 0; o.format = 0; o.data = nullptr; o.owner = false;
        }
        return *this;
    }
    ~Image() { Release(); }
    void Release() {
        if (owner) std::free(data);
        data = nullptr; owner = false; width = height = 0; stride = 0; format = 0;
    }
};

namespace Simd::Motion {
struct vtFrame {
    Image image;
    std::shared_ptr<Image> color;
    std::shared_ptr<FrameBundle> source;
    double time = 0.0;
};
}  // namespace Simd::Motion
