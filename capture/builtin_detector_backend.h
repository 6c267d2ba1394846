#pragma once
// The back-end around the program's own meteor detector.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/detector_backend.h"
#include "records/frame_pool.h"

namespace Simd::Motion::Detector {
class Detector;
}

class BuiltinDetectorBackend : public IDetectorBackend {
public:
    BuiltinDetectorBackend();
    ~BuiltinDetectorBackend() override;

    int32_t PreferredInputFormat() override { return 0; }
    void Configure(const DetectorOptions& options, const Image& mask) override;
    // The detector's snapshot borrows the bundle's gray pixels and keeps the
    // bundle alive; only frames that end up in a meteor are copied later.
    MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) override;
    MeteorPtrList Finish() override;
    void Clear() override;
    // "FrameBufferCount" throws std::invalid_argument / std::out_of_range for
    // a text that is no 32-bit number.
    void SetOption(const std::string& key, const std::string& value) override;
    uint32_t TrackedObjectCount() override { return tracked_.load(std::memory_order_relaxed); }
    uint32_t MovingObjectCount() override { return moving_.load(std::memory_order_relaxed); }
    void MemoryReport(std::vector<std::string>& lines) override;
    bool PointsEachPicture() const override { return true; }

    bool save_color = true;

private:
    void PublishCounts();

    std::unique_ptr<Simd::Motion::Detector::Detector> detector_;
    // Snapshots reused once the detector and its meteors let go of them:
    // room for the frame ring, the frames of tracked objects and a few more.
    FrameSnapshotPool snapshots_{128};
    // Published after each step so diagnostics read them without a lock.
    std::atomic<uint32_t> tracked_{0};
    std::atomic<uint32_t> moving_{0};
};
