/*
 * Describes, allocates and hands over pixel buffers. The constructor rounds the stride up,
 * allocates, and sets owner only on success; Release, reached from the destructor and from move
 * assignment, frees only what owner marks. Strides and buffer addresses of owned images share one
 * alignment, which stays fixed while the process runs.
 */
#include "imaging/image.h"

#include <mimalloc.h>

#include <cstdlib>
#include <utility>

#include "platform/cpu_features.h"

size_t BytesPerPixel(int32_t format) {
    switch (format) {
        case ImageFormatGray8:
            return 1;
        case ImageFormatBgr24:
            return 3;
        case ImageFormatBgra32:
            return 4;
        case ImageFormatRgb24:
            return 3;
        default:
            return 0;
    }
}

size_t ImageAlignment() {
    // From what the processor has, not the kernel mask: a layout, not a path.
    static const size_t alignment = [] {
        const uint32_t f = platform::CpuFeaturesPresent();
        if (f & platform::kCpuAvx512bw) return size_t(64);
        if (f & platform::kCpuAvx2) return size_t(32);
        if (f & platform::kCpuSse41) return size_t(16);
        return size_t(8);
    }();
    return alignment;
}

uint64_t ImageBytes(const Image& image) {
    return image.data ? image.height * static_cast<uint64_t>(image.stride < 0 ? -image.stride : image.stride) : 0;
}

size_t AlignedStride(size_t width, int32_t format) {
    const size_t a = ImageAlignment();
    const size_t bytes = width * BytesPerPixel(format);
    // Ten Bgr24 pixels take 30 bytes, a stride of 32 with alignment 32; eleven take 33 bytes, a
    // stride of 64.
    return (bytes + a - 1) / a * a;
}

// The sanitizers watch the C allocator, not mimalloc: under them a buffer
// freed on one thread and handed out again on another would look like a race,
// and a write past an image's end would go unseen.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
void* AlignedAllocate(size_t size, size_t alignment) {
    // aligned_alloc wants a size that is a multiple of the alignment; a zero size becomes one
    // whole unit.
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded ? rounded : alignment);
}

void AlignedFree(void* p) {
    std::free(p);
}
#else
void* AlignedAllocate(size_t size, size_t alignment) {
    return mi_malloc_aligned(size, alignment);
}

void AlignedFree(void* p) {
    mi_free(p);
}
#endif

Image::Image(uint64_t w, uint64_t h, int32_t fmt) : width(w), height(h), format(fmt) {
    stride = static_cast<int64_t>(AlignedStride(w, fmt));
    // A zero h would divide by zero in the check below; a zero stride comes from no width or an
    // unknown format.
    if (h == 0 || stride == 0) return;
    // Guard the size product before asking the allocator.
    if (static_cast<uint64_t>(stride) > UINT64_MAX / h) return;
    data = static_cast<uint8_t*>(AlignedAllocate(static_cast<size_t>(h * stride), ImageAlignment()));
    owner = data != nullptr;
}

Image::~Image() {
    Release();
}

Image::Image(Image&& other) noexcept
    : width(other.width),
      height(other.height),
      stride(other.stride),
      format(other.format),
      data(other.data),
      owner(other.owner) {
    // The source gives up the pixels, or its destructor would free them too.
    other.width = other.height = 0;
    other.stride = 0;
    other.format = 0;
    other.data = nullptr;
    other.owner = false;
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        // Release zeroes this object first, so the swaps leave other empty. Without the self check
        // it would free the pixels being assigned.
        Release();
        std::swap(width, other.width);
        std::swap(height, other.height);
        std::swap(stride, other.stride);
        std::swap(format, other.format);
        std::swap(data, other.data);
        std::swap(owner, other.owner);
    }
    return *this;
}

Image Image::Alias(uint8_t* pixels, int64_t stride, uint64_t w, uint64_t h, int32_t fmt) {
    Image img;
    img.width = w;
    img.height = h;
    img.stride = stride;
    img.format = fmt;
    img.data = pixels;
    // The pixels are never freed through this view, so whoever holds them must keep them alive
    // longer.
    img.owner = false;
    return img;
}

void Image::Release() {
    if (owner && data) AlignedFree(data);
    width = height = 0;
    stride = 0;
    format = 0;
    data = nullptr;
    owner = false;
}
