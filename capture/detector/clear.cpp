// Dropping all detection state, as a cancelled file scan needs.

#include <algorithm>
#include <cstring>
#include <limits>

#include "capture/detector/detector.h"

namespace Simd::Motion::Detector {

void Detector::Clear() {
    // Counted for the warning only. The warning and the pending row both come before the reset,
    // while the pending state is still there to report.
    size_t pendingChains = 0;
    for (const auto& chain : chains_.chains) pendingChains += chain.pending.empty() ? 0 : 1;
    if (pending_.pendingCount > 0 || !pending_.readyMeteors.empty())
        log->warn("Builtin Clear discarding pending state chains={} meteors={} frame_refs={} ready_meteors={}",
                  pendingChains, pending_.pendingCount, pending_.frameRefs.size(), pending_.readyMeteors.size());
    WritePendingRow("clear");

    tracking_.objects.clear();
    tracking_.finishedObjects.clear();
    tracking_.trackEnds.clear();
    chains_.chains.clear();
    pending_.frameRefs.clear();
    pending_.pendingCount = 0;
    pending_.readyMeteors.clear();
    pending_.stagedTotal = pending_.releasedTotal = pending_.rejectedTotal = pending_.overflowReleasedTotal = 0;
    // Numbering can restart at 0 because the objects, track ends and chains that carried the old
    // ids were emptied above.
    tracking_.nextObjectId = 0;
    chains_.nextChainId = 0;
    segmentation_.nextMovingId = 0;
    chains_.lastChainPruneTime = 0.0;
    segmentation_.regions.clear();
    intake_.last_frame = Image();
    intake_.hasPrevious = false;
    intake_.restartDifference = false;
    // No time lies before minus infinity, so no chain counts as having ended before a restart.
    intake_.restartTime = -std::numeric_limits<double>::infinity();
    intake_.frameRing.clear();
    intake_.current_frame.reset();
    intake_.currentTime = 0.0;
    intake_.frameInterval = 0.04;
    intake_.frameGaps.Clear();
    // The map has no data until it is allocated. Its buffer is kept and only the pixels of each
    // row are zeroed.
    if (difference_.hitMap.data)
        for (uint64_t y = 0; y < difference_.hitMap.height; ++y)
            std::memset(difference_.hitMap.Row(y), 0, difference_.hitMap.width);
    // A row's flag says that its hits may be non-zero, so the flags are reset together with the
    // map.
    std::fill(difference_.hitRowLive.begin(), difference_.hitRowLive.end(), 0);
    difference_.hitDecayCounter = 0;
    // The previous frame's pixels are gone; the next frame calibrates afresh
    // so that it finds buffers of its size.
    geometry_.frameSize = {};
}

}  // namespace Simd::Motion::Detector
