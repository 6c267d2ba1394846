#pragma once
// The detector's inside as tests of single stages need it: the state of each
// stage to set up or read, and the stage steps they drive directly.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/detector/detector.h"

namespace Simd::Motion::Detector {

class DetectorTestView {
public:
    explicit DetectorTestView(Detector& d) : d_(d) {}

    // State by stage.
    auto& intake() { return d_.intake_; }
    auto& geometry() { return d_.geometry_; }
    auto& difference() { return d_.difference_; }
    auto& segmentation() { return d_.segmentation_; }
    auto& tracking() { return d_.tracking_; }
    auto& chains() { return d_.chains_; }
    auto& pending() { return d_.pending_; }

    // Stages and the steps inside them.
    void Calibrate(const Size& size) { d_.Calibrate(size); }
    void CheckTimeReset(double t, MeteorList& result) { d_.CheckTimeReset(t, result); }
    MeteorList TrackObjects() { return d_.TrackObjects(); }
    void ClassifyObjects() { d_.ClassifyObjects(); }
    MeteorList RetireObjects() { return d_.RetireObjects(); }
    bool PathIsConnected(const Object& object, const MovingRegion& region) const {
        return d_.PathIsConnected(object, region);
    }
    bool BelowBottomBoundary(const Point& centre) const { return d_.BelowBottomBoundary(centre); }
    double PendingHoldSeconds() const { return d_.PendingHoldSeconds(); }

    // Chains.
    int32_t CreateChain(bool ambiguous) { return d_.CreateChain(ambiguous); }
    MotionChain* FindChain(int32_t id) { return d_.FindChain(id); }
    void AssignChain(Object& object, const MovingRegion& region) { d_.AssignChain(object, region); }
    void SyncObjectToChain(Object& object) { d_.SyncObjectToChain(object); }
    void LeaveChain(Object& object) { d_.LeaveChain(object); }
    bool MergeChains(int32_t target, int32_t source, bool markAmbiguous) {
        return d_.MergeChains(target, source, markAmbiguous);
    }
    bool EvictMotionChain(bool makingAmbiguous) { return d_.EvictMotionChain(makingAmbiguous); }
    void PruneChains(double t) { d_.PruneChains(t); }
    bool MatchesTrackEnd(const Point& p, const TrackEnd& end, double gap, double along, double lateral) const {
        return d_.MatchesTrackEnd(p, end, gap, along, lateral);
    }
    bool IsPersistenceMatch(const Point& p, const TrackEnd& end, double gap) const {
        return d_.IsPersistenceMatch(p, end, gap);
    }
    void ReassembleInsectChains(double t, bool final, double hold) { d_.ReassembleInsectChains(t, final, hold); }
    static void ThinChainPoints(MotionChain& chain) { Detector::ThinChainPoints(chain); }

    // Decisions and pending meteors.
    std::shared_ptr<Meteor> DecideMeteor(Object& object, const char* stage) { return d_.DecideMeteor(object, stage); }
    bool RescueShortTrack(Object& object, const char* tag, MeteorList& out) {
        return d_.RescueShortTrack(object, tag, out);
    }
    ChainEvaluation EvaluateChain(int32_t chainId, float limit) { return d_.EvaluateChain(chainId, limit); }
    PendingCaps PendingLimits() const { return d_.PendingLimits(); }
    bool StagePending(int32_t chainId, PendingCandidate candidate) {
        return d_.StagePending(chainId, std::move(candidate));
    }
    void RejectChainPending(MotionChain& chain, const char* word, bool forDuration) {
        d_.RejectChainPending(chain, word, forDuration);
    }
    void ReleaseChainPending(MotionChain& chain, const char* word, bool asOverflow = false) {
        d_.ReleaseChainPending(chain, word, asOverflow);
    }
    void ResolveChainParents(double t, bool idle) { d_.ResolveChainParents(t, idle); }
    void ResolvePending(double t, bool idle) { d_.ResolvePending(t, idle); }

    // Diagnostic tables.
    void AppendDiagnosticRow(std::string_view name, std::string_view row) const { d_.AppendDiagnosticRow(name, row); }
    std::string SourceLabel() const { return d_.SourceLabel(); }
    void WriteDecisionRow(const char* stage, int32_t objectId, const char* decision, const char* reason,
                          const Meteor& meteor, double centroidDist, double bboxDiag, double dev, uint64_t points,
                          int32_t chainId, const ChainEvaluation* evaluation) const {
        d_.WriteDecisionRow(stage, objectId, decision, reason, meteor, centroidDist, bboxDiag, dev, points, chainId,
                            evaluation);
    }
    void WritePendingRow(const char* stage) const { d_.WritePendingRow(stage); }

private:
    Detector& d_;
};

inline DetectorTestView View(Detector& d) {
    return DetectorTestView(d);
}

}  // namespace Simd::Motion::Detector
