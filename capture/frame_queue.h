#pragma once
// Bounded single-producer, single-consumer queue of frames between a camera
// plug-in's capture thread and the camera's detection thread. Enqueueing never
// waits for the consumer: a full queue refuses the frame. The lock is held
// only to move one pointer, never during detection.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "records/frame_bundle.h"

class FrameQueue {
public:
    static constexpr uint32_t kCapacity = 8;

    bool TryEnqueue(std::shared_ptr<FrameBundle> frame) {
        {
            std::lock_guard<std::mutex> lock(ring_mutex_);
            if (count_ == kCapacity) return false;
            ring_[(head_ + count_) % kCapacity] = std::move(frame);
            ++count_;
            size_.store(count_, std::memory_order_relaxed);
        }
        ready_.notify_one();
        return true;
    }

    // Waits at most `timeout` for a frame.
    bool WaitDequeue(std::shared_ptr<FrameBundle>& frame, std::chrono::microseconds timeout) {
        std::unique_lock<std::mutex> lock(ring_mutex_);
        if (!ready_.wait_for(lock, timeout, [&] { return count_ > 0; })) return false;
        PopLocked(frame);
        return true;
    }

    bool TryDequeue(std::shared_ptr<FrameBundle>& frame) {
        std::lock_guard<std::mutex> lock(ring_mutex_);
        if (count_ == 0) return false;
        PopLocked(frame);
        return true;
    }

    // Frames waiting, read without the lock (diagnostics).
    size_t SizeApprox() const { return size_.load(std::memory_order_relaxed); }

private:
    void PopLocked(std::shared_ptr<FrameBundle>& frame) {
        frame = std::move(ring_[head_]);
        head_ = (head_ + 1) % kCapacity;
        --count_;
        size_.store(count_, std::memory_order_relaxed);
    }

    std::mutex ring_mutex_;  // guards ring_, head_, count_
    std::condition_variable ready_;
    std::array<std::shared_ptr<FrameBundle>, kCapacity> ring_;
    uint32_t head_ = 0;
    uint32_t count_ = 0;
    std::atomic<uint32_t> size_{0};
};
