/*
 * Hands out emptied bundles and snapshots that no one else holds, keeping bundle buffers for later
 * frames.
 */
#include "records/frame_pool.h"

namespace {

void ClearSnapshot(Simd::Motion::vtFrame& frame) {
    // The image may alias pixels of the bundle, so it goes first.
    frame.image.Release();
    frame.color.reset();
    frame.bundle.reset();
    frame.time = 0.0;
}

}  // namespace

std::shared_ptr<FrameBundle> FrameBundlePool::Take() {
    std::shared_ptr<FrameBundle> bundle = bundles_.Take();
    bundle->Reset();
    return bundle;
}

std::shared_ptr<FrameBundle> FrameBundlePool::Copy(const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                                   int32_t format) {
    std::shared_ptr<FrameBundle> bundle = Take();
    if (!bundle->Assign(data, stride, width, height, format)) return nullptr;
    return bundle;
}

std::shared_ptr<Simd::Motion::vtFrame> FrameSnapshotPool::Take() {
    // An idle snapshot still holding a bundle would keep that bundle's use count above one, and
    // its pool would pass it over.
    ReleaseIdle();
    std::shared_ptr<Simd::Motion::vtFrame> frame = snapshots_.Take();
    ClearSnapshot(*frame);
    return frame;
}

void FrameSnapshotPool::ReleaseIdle() {
    snapshots_.ClearIdle(ClearSnapshot);
}
