#pragma once
// Frame bundles and detector snapshots of one camera, used again once every
// holder has let go, so that a running camera takes no fresh memory per frame.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "records/frame_bundle.h"

// Objects shared by pointer and handed out again once the pool's own
// reference is the only one left. Beyond `capacity` objects in use, new ones
// are made outside the pool (a burst costs memory only while it lasts).
template <class T>
class SharedObjectPool {
public:
    explicit SharedObjectPool(size_t capacity) : capacity_(capacity) { objects_.reserve(capacity); }

    // An object nobody else holds, as its last user left it (the caller clears it).
    std::shared_ptr<T> Take() {
        std::lock_guard<std::mutex> lock(objects_mutex_);
        for (const std::shared_ptr<T>& object : objects_)
            // Only the pool can add a holder, and it does so under the lock.
            // The copy's atomic increment orders what follows after the
            // last holder's release of the object.
            if (object.use_count() == 1) return object;
        auto fresh = std::make_shared<T>();
        if (objects_.size() < capacity_) objects_.push_back(fresh);
        return fresh;
    }

    // Runs `clear` on every object nobody else holds.
    template <class Clear>
    void ClearIdle(Clear clear) {
        std::lock_guard<std::mutex> lock(objects_mutex_);
        for (const std::shared_ptr<T>& object : objects_) {
            if (object.use_count() != 1) continue;
            const std::shared_ptr<T> held = object;
            clear(*held);
        }
    }

private:
    std::mutex objects_mutex_;  // guards objects_
    std::vector<std::shared_ptr<T>> objects_;
    size_t capacity_ = 0;
};

class FrameBundlePool {
public:
    explicit FrameBundlePool(size_t capacity) : bundles_(capacity) {}

    // An empty bundle, its buffers kept from an earlier frame.
    std::shared_ptr<FrameBundle> Take();
    // MakeFrameBundle in a pooled bundle; null when the geometry is invalid.
    std::shared_ptr<FrameBundle> Copy(const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                      int32_t format);

private:
    SharedObjectPool<FrameBundle> bundles_;
};

class FrameSnapshotPool {
public:
    explicit FrameSnapshotPool(size_t capacity) : snapshots_(capacity) {}

    // An empty snapshot. Idle snapshots give up their bundles here, so that
    // those bundles go back to their own pool.
    std::shared_ptr<Simd::Motion::vtFrame> Take();
    // Lets idle snapshots give up their bundles now (the detector let go of its frames).
    void ReleaseIdle();

private:
    SharedObjectPool<Simd::Motion::vtFrame> snapshots_;
};
