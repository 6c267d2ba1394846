// Chain assignment, the meteor decision and the pending stage belong to the
// detector's back half. Until it lands, new objects start without a chain,
// full chain tables evict nothing, chains are not merged and no finished
// track becomes a meteor.

#include "capture/detector/detector.h"

namespace Simd::Motion::Detector {

void Detector::AssignChain(Object& object, const MovingRegion& region) {
    (void)region;
    object.chainId = -1;
}

bool Detector::EvictMotionChain(bool makingAmbiguous) {
    (void)makingAmbiguous;
    return false;
}

bool Detector::MergeChains(int32_t target, int32_t source, bool markAmbiguous) {
    (void)markAmbiguous;
    return FindChain(target) && FindChain(source) && target == source;
}

std::shared_ptr<Meteor> Detector::DecideMeteor(Object& object, const char* stage) {
    (void)object;
    (void)stage;
    return nullptr;
}

bool Detector::RescueShortTrack(Object& object, const char* tag, MeteorList& out) {
    (void)object;
    (void)tag;
    (void)out;
    return false;
}

void Detector::ResolveChainParents(double t, bool idle) {
    (void)t;
    (void)idle;
}

void Detector::ResolvePending(double t, bool idle) {
    (void)t;
    (void)idle;
}

void Detector::ReleaseChainPending(MotionChain& chain, const char* reason) {
    (void)chain;
    (void)reason;
}

}  // namespace Simd::Motion::Detector
