#pragma once
// Turns each sample of the DirectShow grabber into one call of the host's
// frame callback. Called on DirectShow's streaming thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "plugins/cam_directshow/ds_formats.h"
#include "plugins/api/plugin_api.h"

namespace ds {

// The connected media type's delivery settings.
struct FrameGeometry {
    PixelKind kind = kKindUnsupported;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    bool bottom_up = false;
};

class FrameDelivery {
public:
    // Always returns 0; unusable samples are dropped silently.
    int32_t Deliver(const uint8_t* buffer, int32_t length);

    // Geometry, callback and buffer are guarded by frame_mutex_.
    void SetGeometry(const FrameGeometry& geometry);
    void ClearGeometry();  // also empties the buffer, keeping its capacity
    void SetCallback(FrameCallback callback, void* user);
    void ClearCallback();
    // Returns once a delivery that had already begun has finished.
    void WaitForDelivery();

    // True while frames may be passed on; read without a lock on the streaming thread.
    std::atomic<bool> delivering{false};

    size_t BufferCapacity();

private:
    std::mutex frame_mutex_;
    FrameGeometry geometry_;
    FrameCallback callback_ = nullptr;
    void* callback_user_ = nullptr;
    std::vector<uint8_t> frame_buffer_;
};

}  // namespace ds
