#pragma once
// The detector back-end a camera drives: the built-in detector or a detector
// plug-in. Called from one thread at a time (the camera's detection thread or
// a file scan), except PreferredInputFormat and the two counts, which other
// threads may call while NextFrame runs.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "capture/detector/detector_options.h"
#include "capture/format_bytes.h"
#include "records/frame_bundle.h"
#include "records/meteor.h"

using MeteorPtr = std::shared_ptr<Simd::Motion::Detector::Meteor>;
using MeteorPtrList = std::vector<MeteorPtr>;

class IDetectorBackend {
public:
    virtual ~IDetectorBackend() = default;
    // 0 gray wanted, 1 BGR wanted, negative no preference. Safe from any thread.
    virtual int32_t PreferredInputFormat() = 0;
    virtual void Configure(const DetectorOptions& options, const Image& mask) = 0;
    // Meteors finished at this frame; t is the frame time in seconds.
    virtual MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) = 0;
    // Every meteor still open at the end of a file scan.
    virtual MeteorPtrList Finish() = 0;
    virtual void Clear() = 0;
    virtual void SetOption(const std::string& key, const std::string& value) = 0;
    // Read by diagnostics without the camera's lock.
    virtual uint32_t TrackedObjectCount() = 0;
    virtual uint32_t MovingObjectCount() = 0;
    virtual void MemoryReport(std::vector<std::string>& lines) = 0;
    // Whether a track's points name every picture it showed in, as the
    // built-in detector's do; a plug-in's may be sparser by design.
    virtual bool PointsEachPicture() const { return false; }
};

struct FrameMemoryTally {
    uint64_t frame_refs = 0;
    uint64_t frame_entries = 0;
    uint64_t frame_bytes = 0;
};

// Counts a snapshot once per distinct image or bundle, by identity.
void AccumulateFrameMemory(const std::shared_ptr<Simd::Motion::vtFrame>& frame, FrameMemoryTally& tally,
                           std::set<const void*>& images, std::set<const void*>& bundles);

uint64_t FrameMemorySum(const FrameBundleMemory& memory);
