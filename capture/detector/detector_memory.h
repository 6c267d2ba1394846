#pragma once
// What the built-in detector holds, gathered for the memory report.

#include <cstdint>
#include <memory>
#include <vector>

#include "records/frame_bundle.h"

namespace Simd::Motion::Detector {

// The most chains, meteors and distinct frames the pending meteors may hold.
struct PendingCaps {
    int64_t chains = 0;
    int64_t meteors = 0;
    int64_t frames = 0;
};

// What the detector holds, for the memory report: counts, capacities,
// bytes, and the snapshots it keeps so the report can count each one once.
struct DetectorMemory {
    uint64_t objects = 0;
    uint64_t objectsByState[4] = {0, 0, 0, 0};  // indexed by ObjectState
    uint64_t objectCapHits = 0;
    uint64_t regionCapHits = 0;
    uint64_t trajectoryRegions = 0;
    uint64_t backbufferRefs = 0;
    std::vector<std::shared_ptr<vtFrame>> objectFrames;
    std::vector<std::shared_ptr<vtFrame>> ringFrames;
    int32_t ringLimit = 0;
    uint64_t movingRegions = 0;
    uint64_t regionRects = 0;
    uint64_t regionBytes = 0;
    uint64_t chains = 0;
    uint64_t chainCapacity = 0;
    uint64_t chainPoints = 0;
    uint64_t chainPointCapacity = 0;
    uint64_t fragmentCapacity = 0;
    uint64_t trackEnds = 0;
    uint64_t nonFrameBytes = 0;  // estimated from the capacities of the chain and track-end lists
    uint64_t pendingChains = 0;
    int64_t pendingMeteors = 0;
    std::vector<std::shared_ptr<vtFrame>> pendingFrames;
    PendingCaps pendingCaps;
    uint64_t currentFrameBytes = 0;
    uint64_t lastFrameBytes = 0;
    uint64_t diffBytes = 0;
    uint64_t accumBytes = 0;
    uint64_t scaledBytes = 0;
    uint64_t workBufferBytes = 0;
    uint64_t differenceBytes = 0;
    uint64_t segMaskBytes = 0;
    uint64_t roiMaskBytes = 0;
    uint64_t textureBytes = 0;
};

}  // namespace Simd::Motion::Detector
