#pragma once

#include <cstddef>
#include <cstdint>

// Pixel-format codes of an Image.
enum ImageFormatCode : int32_t {
    ImageFormatNone = 0,
    ImageFormatGray8 = 1,
    ImageFormatBgr24 = 3,
    ImageFormatBgra32 = 4,
    ImageFormatRgb24 = 16,
};

// Bytes per pixel of a format code; 0 for codes the image kit does not know.
size_t BytesPerPixel(int32_t format);

// Row alignment of owned images, chosen once from the processor:
// 64 with AVX-512, 32 with AVX2, 16 with SSE4.1, else 8.
size_t ImageAlignment();

// Stride of an owned image: width x bytes per pixel rounded up to the alignment.
size_t AlignedStride(size_t width, int32_t format);

void* AlignedAllocate(size_t size, size_t alignment);
void AlignedFree(void* p);

// An image over a buffer of pixels; owns the buffer when `owner` is set.
// Moved, never copied implicitly (copies are made by CopyImage).
struct Image {
    uint64_t width = 0;
    uint64_t height = 0;
    int64_t stride = 0;
    int32_t format = ImageFormatNone;
    uint8_t* data = nullptr;
    bool owner = false;

    Image() = default;
    // Owned image with an aligned stride; the buffer is not cleared. A failed
    // allocation leaves the image without pixels but keeps its size and format.
    Image(uint64_t w, uint64_t h, int32_t fmt);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    // Non-owning view over pixels held elsewhere.
    static Image Alias(uint8_t* pixels, int64_t stride, uint64_t w, uint64_t h, int32_t fmt);

    void Release();
    bool Empty() const { return data == nullptr || width == 0 || height == 0 || format == 0; }
    uint8_t* Row(uint64_t y) const { return data + static_cast<int64_t>(y) * stride; }
    size_t RowBytes() const { return width * BytesPerPixel(format); }
};

// Bytes the image's rows span (height x |stride|); 0 without pixels.
uint64_t ImageBytes(const Image& image);

// Half-open rectangle (left, top, right, bottom) in pixels.
struct ImageRect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const ImageRect&) const = default;
};
