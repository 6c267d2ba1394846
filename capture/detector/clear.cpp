// Dropping all detection state, as a cancelled file scan needs.

#include <algorithm>
#include <cstring>

#include "capture/detector/detector.h"

namespace Simd::Motion::Detector {

void Detector::Clear() {
    size_t pendingChains = 0;
    for (const auto& chain : chains) pendingChains += chain.pending.empty() ? 0 : 1;
    if (pendingCount > 0 || !readyMeteors.empty())
        log->warn("Builtin Clear discarding pending state chains={} meteors={} frame_refs={} ready_meteors={}",
                  pendingChains, pendingCount, frameRefs.size(), readyMeteors.size());
    WritePendingRow("clear");

    objects.clear();
    finishedObjects.clear();
    trackEnds.clear();
    chains.clear();
    frameRefs.clear();
    pendingCount = 0;
    readyMeteors.clear();
    stagedTotal = releasedTotal = rejectedTotal = overflowReleasedTotal = 0;
    nextObjectId = 0;
    nextChainId = 0;
    nextMovingId = 0;
    lastChainPruneTime = 0.0;
    regions.clear();
    last_frame = Image();
    hasPrevious = false;
    frameRing.clear();
    current_frame.reset();
    currentTime = 0.0;
    frameInterval = 0.04;
    frameGaps.Clear();
    if (hitMap.data)
        for (uint64_t y = 0; y < hitMap.height; ++y) std::memset(hitMap.Row(y), 0, hitMap.width);
    std::fill(hitRowLive.begin(), hitRowLive.end(), 0);
    hitDecayCounter = 0;
    // The previous frame's pixels are gone; the next frame calibrates afresh
    // so that it finds buffers of its size.
    frameSize = {};
}

}  // namespace Simd::Motion::Detector
