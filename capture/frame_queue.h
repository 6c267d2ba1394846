#pragma once
// Bounded single-producer, single-consumer queue of frames between a camera
// plug-in's capture thread and the camera's detection thread. Enqueueing
// never blocks; a full queue refuses the frame.
#include <chrono>
#include <cstdint>
#include <memory>

#include "readerwritercircularbuffer.h"

#include "capture/frame_bundle.h"

class FrameQueue {
public:
    static constexpr uint32_t kCapacity = 8;

    FrameQueue() : ring_(kCapacity) {}

    bool TryEnqueue(std::shared_ptr<FrameBundle> frame) { return ring_.try_enqueue(std::move(frame)); }
    bool WaitDequeue(std::shared_ptr<FrameBundle>& frame, std::chrono::microseconds timeout) {
        return ring_.wait_dequeue_timed(frame, timeout);
    }
    bool TryDequeue(std::shared_ptr<FrameBundle>& frame) { return ring_.try_dequeue(frame); }
    // Items waiting; may lag the other thread by one operation.
    size_t SizeApprox() const { return ring_.size_approx(); }

private:
    moodycamel::BlockingReaderWriterCircularBuffer<std::shared_ptr<FrameBundle>> ring_;
};
