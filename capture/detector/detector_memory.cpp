// What the detector holds, gathered for the memory report.

#include <algorithm>

#include "capture/detector/detector.h"
#include "records/meteor.h"

namespace Simd::Motion::Detector {

namespace {

uint64_t ListBytes(const std::vector<Image>& images) {
    uint64_t total = 0;
    for (const auto& image : images) total += ImageBytes(image);
    return total;
}

}  // namespace

// The frame lists hold shared pointers, so the frames stay alive as long as the returned report
// does. A frame held by several objects, the ring and a pending meteor is listed once for each
// holder.
DetectorMemory Detector::Memory() const {
    DetectorMemory m;
    m.objects = tracking_.objects.size();
    for (const auto& object : tracking_.objects) {
        // The range check keeps the index inside the four counters. An object in a state outside
        // them still counts in the total.
        if (object->state >= 0 && object->state < 4) ++m.objectsByState[object->state];
        m.trajectoryRegions += object->trajectory.size();
        // A negative count adds 0 here; converted to unsigned, it would wrap to a huge number.
        m.backbufferRefs += object->postFrames > 0 ? uint64_t(object->postFrames) : 0;
        m.objectFrames.insert(m.objectFrames.end(), object->frames.begin(), object->frames.end());
    }
    m.objectCapHits = tracking_.objectCapHits;
    m.regionCapHits = segmentation_.regionCapHits;

    m.ringFrames = intake_.frameRing;
    m.ringLimit = options.FrameBufferCount;
    m.movingRegions = segmentation_.regions.size();
    // Regions without a mask add their rectangles but no bytes.
    for (const auto& region : segmentation_.regions) {
        m.regionRects += region->levelRects.size();
        // A mask used again may sit in a larger buffer than its pixels need.
        if (region->mask) m.regionBytes += std::max<uint64_t>(ImageBytes(*region->mask), region->maskCapacity);
    }

    m.chains = chains_.chains.size();
    m.chainCapacity = chains_.chains.capacity();
    for (const auto& chain : chains_.chains) {
        m.chainPoints += chain.points.size();
        m.chainPointCapacity += chain.points.capacity();
        m.fragmentCapacity += chain.objectIds.capacity();
        if (!chain.pending.empty()) ++m.pendingChains;
        // An entry without a meteor adds no frames, though its chain still counts as pending.
        for (const auto& p : chain.pending)
            if (p.meteor)
                m.pendingFrames.insert(m.pendingFrames.end(), p.meteor->frames.begin(), p.meteor->frames.end());
    }
    m.trackEnds = tracking_.trackEnds.size();
    // Capacities are used rather than sizes, since vectors keep their storage after elements are
    // erased. Room for 2 chains, 100 points, 4 object ids and 1 track end gives 400 + 2400 + 16 +
    // 104 = 2920 bytes.
    m.nonFrameBytes = 200 * m.chainCapacity + 24 * m.chainPointCapacity + 4 * m.fragmentCapacity +
                      104 * tracking_.trackEnds.capacity();
    // Taken from the running counter, not from the loop over the chains above.
    m.pendingMeteors = pending_.pendingCount;
    m.pendingCaps = PendingLimits();

    // There is no current frame after Clear, which then reports 0 bytes.
    m.currentFrameBytes = intake_.current_frame ? ImageBytes(intake_.current_frame->image) : 0;
    m.lastFrameBytes = ImageBytes(intake_.last_frame);
    m.diffBytes = ImageBytes(difference_.diff);
    m.accumBytes = ImageBytes(difference_.accum);
    m.scaledBytes = ListBytes(geometry_.scaled);
    m.workBufferBytes = ListBytes(geometry_.work_buffer);
    m.differenceBytes = ListBytes(difference_.difference);
    m.segMaskBytes = ListBytes(segmentation_.seg_mask);
    m.roiMaskBytes = ListBytes(geometry_.roi_mask);
    m.textureBytes = ListBytes(geometry_.texture);
    return m;
}

}  // namespace Simd::Motion::Detector
