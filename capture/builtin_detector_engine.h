#pragma once
// The built-in detector as the back-end drives it. Kept apart from the
// back-end so that this header names no frame-snapshot type.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/detector/detector_options.h"
#include "records/meteor.h"

class FrameBundle;

namespace Simd::Motion::Detector {
class Detector;
}

class BuiltinDetectorEngine {
public:
    using MeteorList = std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>>;

    BuiltinDetectorEngine();
    ~BuiltinDetectorEngine();

    void Configure(const DetectorOptions& options, const Image& mask);
    void SetFrameBufferCount(int32_t count);
    // `gray` is an alias of `bundle`'s pixels when a bundle is given, else an
    // owned copy.
    MeteorList Step(Image gray, std::shared_ptr<FrameBundle> bundle, double t);
    MeteorList Finish();
    void Clear();
    uint32_t TrackedObjectCount() const { return tracked_.load(std::memory_order_relaxed); }
    uint32_t MovingObjectCount() const { return moving_.load(std::memory_order_relaxed); }
    void MemoryReport(std::vector<std::string>& lines, bool save_color) const;

private:
    void PublishCounts();

    std::unique_ptr<Simd::Motion::Detector::Detector> detector_;
    // Published after each step so diagnostics read them without a lock.
    std::atomic<uint32_t> tracked_{0};
    std::atomic<uint32_t> moving_{0};
};
