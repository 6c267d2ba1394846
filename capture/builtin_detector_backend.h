#pragma once
// The back-end around the program's own meteor detector.
#include <memory>

#include "capture/builtin_detector_engine.h"
#include "capture/detector_backend.h"

class BuiltinDetectorBackend : public IDetectorBackend {
public:
    BuiltinDetectorBackend() = default;

    int32_t PreferredInputFormat() override { return 0; }
    void Configure(const DetectorOptions& options, const Image& mask) override;
    MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) override;
    MeteorPtrList Finish() override;
    void Clear() override;
    // "FrameBufferCount" throws std::invalid_argument / std::out_of_range for
    // a text that is no 32-bit number.
    void SetOption(const std::string& key, const std::string& value) override;
    uint32_t TrackedObjectCount() override { return engine.TrackedObjectCount(); }
    uint32_t MovingObjectCount() override { return engine.MovingObjectCount(); }
    void MemoryReport(std::vector<std::string>& lines) override;

    BuiltinDetectorEngine engine;
    bool save_color = true;
};
