/*
 * Tallies snapshot memory; the caller passes the same tally and sets to successive calls, so
 * shared pictures add their bytes once while each non-null frame adds a reference.
 */
#include "capture/detector_backend.h"

uint64_t FrameMemorySum(const FrameBundleMemory& m) {
    return m.raw + m.gray_owned + m.bgr_owned + m.gray_cache + m.bgr_cache;
}

void AccumulateFrameMemory(const std::shared_ptr<Simd::Motion::vtFrame>& frame, FrameMemoryTally& tally,
                           std::set<const void*>& images, std::set<const void*>& bundles) {
    if (!frame) return;
    tally.frame_refs += 1;
    if (frame->bundle) {
        if (bundles.insert(frame->bundle.get()).second) {
            tally.frame_entries += 1;
            tally.frame_bytes += FrameMemorySum(frame->bundle->MemoryUsage());
        }
    } else if (images.insert(frame.get()).second) {
        tally.frame_entries += 1;
        tally.frame_bytes += ImageBytes(frame->image);
    }
    // Checked even when the frame or bundle was already counted, since colour has its own
    // identity.
    if (frame->color && images.insert(frame->color.get()).second) {
        tally.frame_entries += 1;
        tally.frame_bytes += ImageBytes(*frame->color);
    }
}
