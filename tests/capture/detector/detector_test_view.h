#pragma once
// The detector's inside as tests of single stages need it: the state of each
// stage to set up or read, and the few steps that cannot be reached through
// ProcessFrame and Finish with the situation a test needs.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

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

    // ProcessFrame after segmentation, on regions a test puts in place; a
    // time check against a frame time without the frame; one retire pass.
    MeteorList TrackRegions() { return d_.TrackRegions(); }
    void CheckTimeReset(double t, MeteorList& result) { d_.CheckTimeReset(t, result); }
    MeteorList RetireObjects() { return d_.RetireObjects(); }

    // Chains: made, found, joined by a new object, left, merged, pruned and
    // reassembled at chosen times.
    int32_t CreateChain(bool ambiguous) { return d_.CreateChain(ambiguous); }
    MotionChain* FindChain(int32_t id) { return d_.FindChain(id); }
    void AssignChain(Object& object, const MovingRegion& region) { d_.AssignChain(object, region); }
    void LeaveChain(Object& object) { d_.LeaveChain(object); }
    void LeaveChainsBeforeRestart() { d_.LeaveChainsBeforeRestart(); }
    bool MergeChains(int32_t target, int32_t source, bool markAmbiguous) {
        return d_.MergeChains(target, source, markAmbiguous);
    }
    void PruneChains(double t) { d_.PruneChains(t); }
    void ReassembleInsectChains(double t, bool final, double hold) { d_.ReassembleInsectChains(t, final, hold); }

    // Decisions on hand-made tracks and chains.
    std::shared_ptr<Meteor> DecideMeteor(Object& object, const char* stage) { return d_.DecideMeteor(object, stage); }
    ChainEvaluation EvaluateChain(int32_t chainId, float limit) { return d_.EvaluateChain(chainId, limit); }

    // Pending meteors: staged and resolved at chosen times.
    bool StagePending(int32_t chainId, PendingCandidate candidate) {
        return d_.StagePending(chainId, std::move(candidate));
    }
    void ResolveChainParents(double t, bool idle) { d_.ResolveChainParents(t, idle); }
    void ResolvePending(double t, bool idle) { d_.ResolvePending(t, idle); }

    // Diagnostic tables: the writer of every table, and decision rows with chosen measures.
    void AppendDiagnosticRow(std::string_view name, std::string_view row) const { d_.AppendDiagnosticRow(name, row); }
    void WriteDecisionRow(const char* stage, int32_t objectId, const char* decision, const char* reason,
                          const Meteor& meteor, double centroidDist, double bboxDiag, double dev, uint64_t points,
                          int32_t chainId, const ChainEvaluation* evaluation) const {
        d_.WriteDecisionRow(stage, objectId, decision, reason, meteor, centroidDist, bboxDiag, dev, points, chainId,
                            evaluation);
    }

private:
    Detector& d_;
};

inline DetectorTestView View(Detector& d) {
    return DetectorTestView(d);
}

}  // namespace Simd::Motion::Detector
