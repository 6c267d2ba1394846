/*
 * Copies each sample into a tightly packed, top-down picture and passes it to the stored callback;
 * MJPEG samples go through uncopied. A geometry, a callback and the delivering flag must all be
 * set before anything is passed on. Deliver holds the mutex through the copy and the callback, so
 * changing either setting waits for a delivery in progress.
 */
#include "plugins/cam_directshow/frame_delivery.h"

#include <cstdint>
#include <cstring>

#include "plugins/wincam_common/bgra_to_bgr.h"

namespace ds {
namespace {

// Bytes per pixel in the sample and in the delivered picture; they differ only for RGB32, which
// loses its fourth byte.
struct KindLayout {
    int32_t source_bpp;
    int32_t output_bpp;
    int32_t code;
};

bool LayoutOf(PixelKind kind, KindLayout& out) {
    switch (kind) {
        case kKindRgb24:
            out = {3, 3, FRAME_FORMAT_BGR24};
            return true;
        case kKindRgb32:
            out = {4, 3, FRAME_FORMAT_BGR24};
            return true;
        case kKindYuy2:
            out = {2, 2, FRAME_FORMAT_YUY2};
            return true;
        case kKindUyvy:
            out = {2, 2, FRAME_FORMAT_UYVY};
            return true;
        case kKindLuma:
            out = {1, 1, FRAME_FORMAT_GRAY8};
            return true;
        default:
            return false;
    }
}

}  // namespace

void FrameDelivery::SetGeometry(const FrameGeometry& geometry) {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    geometry_ = geometry;
}

void FrameDelivery::ClearGeometry() {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // The zero size makes Deliver drop samples until SetGeometry is called again.
    geometry_ = FrameGeometry{kKindUnsupported, 0, 0, 0, geometry_.bottom_up};
    frame_buffer_.clear();
}

void FrameDelivery::SetCallback(FrameCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    callback_ = callback;
    callback_user_ = user;
}

void FrameDelivery::ClearCallback() {
    SetCallback(nullptr, nullptr);
}

void FrameDelivery::WaitForDelivery() {
    // Taking the lock is the whole wait, because Deliver keeps it until the callback returns. The
    // mutex is not recursive, so the callback itself must not call this.
    std::lock_guard<std::mutex> lock(frame_mutex_);
}

size_t FrameDelivery::BufferCapacity() {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    return frame_buffer_.capacity();
}

int32_t FrameDelivery::Deliver(const uint8_t* buffer, int32_t length) {
    // This first look at the flag spares the lock; it is repeated below because the flag may be
    // cleared while waiting for it.
    if (!buffer || length <= 0 || !delivering.load()) return 0;
    std::lock_guard<std::mutex> lock(frame_mutex_);
    // Geometry is read under the lock: a rebuild may change it between samples.
    if (!delivering.load() || !callback_) return 0;
    const FrameGeometry g = geometry_;
    if (g.width <= 0 || g.height <= 0) return 0;
    if (g.kind == kKindMjpeg) {
        // A compressed frame has no rows, so its byte length takes the place of the stride.
        callback_(callback_user_, buffer, length, g.width, g.height, FRAME_FORMAT_MJPEG);
        return 0;
    }
    KindLayout layout;
    if (!LayoutOf(g.kind, layout)) return 0;
    const uint64_t len = static_cast<uint64_t>(length);
    const uint64_t h = static_cast<uint64_t>(g.height);
    const uint64_t tight = static_cast<uint64_t>(g.width) * static_cast<uint64_t>(layout.source_bpp);
    uint64_t stride = 0;
    // The declared stride counts only if it holds a row and the sample holds all such rows. For
    // 640 x 480 YUY2 with stride 1344, 645120 bytes are needed; a sample of 614400 bytes is read
    // with the tight stride of 1280.
    if (g.stride > 0 && static_cast<uint64_t>(g.stride) >= tight && h * g.stride <= len) {
        stride = static_cast<uint64_t>(g.stride);
    } else if (h * tight <= len) {
        stride = tight;
    } else {
        return 0;  // shorter than the connected size claims
    }
    const size_t out_row = static_cast<size_t>(g.width) * static_cast<size_t>(layout.output_bpp);
    if (out_row > static_cast<size_t>(INT32_MAX)) return 0;  // the stride argument is 32-bit
    // Pictures of an unchanged size reuse the same memory.
    frame_buffer_.resize(out_row * static_cast<size_t>(g.height));
    for (int32_t i = 0; i < g.height; ++i) {
        const int32_t row = g.bottom_up ? g.height - 1 - i : i;
        const uint8_t* src = buffer + static_cast<uint64_t>(row) * stride;
        uint8_t* dst = frame_buffer_.data() + static_cast<size_t>(i) * out_row;
        if (g.kind == kKindRgb32) {
            BgraRowToBgr(src, dst, static_cast<uint32_t>(g.width));
        } else {
            // For these kinds a delivered row is as long as an unpadded source row, so any padding
            // is left behind.
            std::memcpy(dst, src, out_row);
        }
    }
    callback_(callback_user_, frame_buffer_.data(), static_cast<int32_t>(out_row), g.width, g.height, layout.code);
    return 0;
}

}  // namespace ds
