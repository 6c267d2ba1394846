// Accepted meteors wait in their motion chain until the chain has been idle
// for the hold: a later fragment may show the motion was too long (an
// aircraft) or badly shaped (an insect). Caps bound the frames they hold.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "capture/detector/chain_shape.h"
#include "capture/detector/detector.h"
#include "capture/detector/track_matching.h"
#include "records/meteor.h"

namespace Simd::Motion::Detector {

namespace {

// Holds meteor candidates back per motion chain and decides whether each is handed on through
// readyMeteors or stripped of its frames. StagePending takes a candidate in, AdmitPending makes
// room for it under the caps, and ResolvePending later judges every waiting chain by duration,
// shape and idle time. All of them share the counters in pending_ and the reference counts per
// frame key, so a staged candidate must leave through RejectChainPending or ReleaseChainPending,
// which undo what staging added. ResolveChainParents settles the links between chains that
// ResolvePending waits for. Frames that share a bundle have one key and count as one.
const void* FrameKey(const std::shared_ptr<vtFrame>& f) {
    return f->bundle ? static_cast<const void*>(f->bundle.get()) : static_cast<const void*>(f.get());
}

// Calls fn once per distinct key of the meteor, skipping null frames. Counting references up and
// down both go through here, so a meteor adds and removes exactly one reference per key, however
// often the key repeats in its frame list.
template <typename Fn>
void ForEachFrameKey(const Meteor& m, Fn&& fn) {
    std::vector<const void*> seen;
    for (const auto& f : m.frames) {
        if (!f) continue;
        const void* key = FrameKey(f);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        fn(key);
    }
}

// Empties the record in place, so other holders of the same meteor see it without frames too.
// Frame references must be released before this, because their keys are read from the frame list
// cleared here.
void DropMedia(const std::shared_ptr<Meteor>& m) {
    if (!m) return;
    m->frames.clear();
    m->frames.shrink_to_fit();
    m->trajectory.clear();
    m->thumbnail.clear();
}

}  // namespace

// Negative options count as zero. With objectsLimit 5 and FrameBufferCount 30 the caps are 5
// chains, 16 meteors (2 * 5 = 10 is raised to 16) and 120 frames. With objectsLimit 40 they stop
// at 32 chains and 64 meteors.
PendingCaps Detector::PendingLimits() const {
    const int64_t m = std::max<int64_t>(options.objectsLimit, 0);
    const int64_t f = std::max<int64_t>(options.FrameBufferCount, 0);
    return {std::clamp<int64_t>(options.objectsLimit, 1, 32), std::min<int64_t>(std::max<int64_t>(2 * m, 16), 64),
            std::min<int64_t>(std::max<int64_t>(4 * f, 64), 240)};
}

size_t Detector::PendingChainCount() const {
    size_t n = 0;
    for (const auto& c : chains_.chains) n += c.pending.empty() ? 0 : 1;
    return n;
}

// Counts the keys no staged candidate holds yet. It gives the growth a candidate would cause only
// while that candidate's own references have not been added.
size_t Detector::NewFrameRefs(const Meteor& meteor) const {
    size_t n = 0;
    ForEachFrameKey(meteor, [&](const void* key) { n += pending_.frameRefs.count(key) ? 0 : 1; });
    return n;
}

// Walks the frames themselves instead of the reference counts, because sizes are needed. For a
// shared key the first frame met stands for the whole bundle. The result is used in log messages
// and does not decide anything here.
uint64_t Detector::PendingEstimatedBytes() const {
    std::unordered_set<const void*> seen;
    uint64_t bytes = 0;
    for (const auto& c : chains_.chains)
        for (const auto& p : c.pending) {
            if (!p.meteor) continue;
            for (const auto& f : p.meteor->frames) {
                if (!f || !seen.insert(FrameKey(f)).second) continue;
                bytes += static_cast<uint64_t>(f->image.stride) * f->image.height;
                if (f->color) bytes += static_cast<uint64_t>(f->color->stride) * f->color->height;
            }
        }
    return bytes;
}

// Tests the state as it would be with c added. A chain that already has candidates waiting needs
// no new chain slot. Reaching a cap still fits: with a meteor cap of 16, a 16th candidate passes
// and a 17th does not.
bool Detector::PendingOverCapacity(const MotionChain& chain, const PendingCandidate& c) const {
    const PendingCaps caps = PendingLimits();
    const int64_t chainsNeeded = static_cast<int64_t>(PendingChainCount()) + (chain.pending.empty() ? 1 : 0);
    const int64_t frames = static_cast<int64_t>(pending_.frameRefs.size() + (c.meteor ? NewFrameRefs(*c.meteor) : 0));
    return caps.chains < chainsNeeded || caps.meteors < pending_.pendingCount + 1 || caps.frames < frames;
}

// The object may already have left tracking by the time its chain is judged, so the finished list
// is searched as well.
void Detector::SetObjectReason(int32_t objectId, bool forDuration) {
    for (const auto* list : {&tracking_.objects, &tracking_.finishedObjects})
        for (const auto& o : *list)
            if (o->id == objectId) o->reason = forDuration ? kReasonChainDuration : kReasonChainShape;
}

// Must run while the meteor still has its frames. A key is erased when its count reaches zero,
// since the size of the map is what is compared with the frame cap.
void Detector::ReleaseFrameRefs(const PendingCandidate& c) {
    if (!c.meteor) return;
    ForEachFrameKey(*c.meteor, [&](const void* key) {
        auto it = pending_.frameRefs.find(key);
        if (it != pending_.frameRefs.end() && --it->second <= 0) pending_.frameRefs.erase(it);
    });
}

void Detector::WriteCandidateRow(const char* stage, const char* decision, const char* word, const PendingCandidate& c,
                                 int32_t chainId, const ChainEvaluation* e) const {
    // A candidate without a meteor is still logged, with the fields of a blank record.
    static const Meteor kEmpty;
    WriteDecisionRow(stage, c.objectId, decision, word, c.meteor ? *c.meteor : kEmpty, c.centroidDist, c.bboxDiag,
                     c.dev, c.points, chainId, e);
}

// Returns false only when no hold is configured, which leaves the candidate with the caller. True
// means it has been dealt with here, whether it was staged, passed on, rejected or dropped.
bool Detector::StagePending(int32_t chainId, PendingCandidate c) {
    if (PendingHoldSeconds(options) <= 0) return false;
    MotionChain* chain = FindChain(chainId);
    // An ambiguous chain cannot be judged by shape, so its candidates pass straight through,
    // except crawling ones, which wait to be judged by duration.
    if (!chain || (chain->ambiguous && !Crawling(c))) {
        WriteCandidateRow("pending_stage", "accept",
                          chain ? "pending_ambiguous_release" : "pending_missing_chain_release", c, chainId, nullptr);
        if (c.meteor) pending_.readyMeteors.push_back(c.meteor);
        return true;
    }
    // A verdict of too long carries over from parent to child, so later pieces of a rejected
    // motion are rejected on arrival.
    if (const MotionChain* parent = FindChain(chain->parent); parent && parent->durationPending)
        chain->durationPending = true;
    if (chain->durationPending) {
        SetObjectReason(c.objectId, true);
        WriteCandidateRow("pending_stage", "reject", "chain_duration_pending", c, chainId, nullptr);
        DropMedia(c.meteor);
        return true;
    }
    if (!AdmitPending(chainId, c)) return true;
    chain = FindChain(chainId);
    if (!chain) return true;
    // The first candidate sets this for the whole chain. AdmitPending uses it as the last
    // tie-break between chains.
    if (chain->pending.empty()) chain->pendingDeadline = c.meteor ? c.meteor->eventTime : intake_.currentTime;
    WriteCandidateRow("pending_stage", "pending", "pending", c, chainId, nullptr);
    // References are added only after admission, because the capacity test counts this candidate's
    // keys as new. This also has to come before the candidate is moved into the list.
    if (c.meteor) ForEachFrameKey(*c.meteor, [&](const void* key) { ++pending_.frameRefs[key]; });
    chain->pending.push_back(std::move(c));
    ++chain->staged;
    ++pending_.stagedTotal;
    ++pending_.pendingCount;
    return true;
}

// Returns false with the candidate untouched, and the caller must then dispose of it. On true the
// chain is marked, so pieces that follow are rejected by StagePending. The candidate was never
// staged, so there are no frame references or pending count to undo.
bool Detector::RejectForChainDuration(int32_t chainId, PendingCandidate& c) {
    const ChainEvaluation e = EvaluateChain(chainId, options.MaxDeviationRatio);
    MotionChain* chain = FindChain(chainId);
    if (!chain || !(e.holdKnown && e.overHold)) return false;
    chain->durationPending = true;
    SetObjectReason(c.objectId, true);
    WriteCandidateRow("pending_capacity", "reject", "chain_duration_pending", c, chainId, &e);
    DropMedia(c.meteor);
    ++chain->rejected;
    ++pending_.rejectedTotal;
    return true;
}

void Detector::DropPending(PendingCandidate& c, int32_t chainId, const char* word) {
    WriteCandidateRow("pending_capacity", "reject", word, c, chainId, nullptr);
    DropMedia(c.meteor);
}

// Hands on a candidate that was never staged, which is why neither pendingCount nor the frame
// references change.
void Detector::ReleasePendingOverflow(PendingCandidate& c, int32_t chainId, const char* word) {
    WriteCandidateRow("pending_capacity", "accept", word, c, chainId, nullptr);
    if (c.meteor) pending_.readyMeteors.push_back(c.meteor);
    ++pending_.overflowReleasedTotal;
}

// Returns true when c may be staged. On false c has normally been logged and disposed of already,
// so the caller must not use it further. Room is made by emptying whole chains, weakest first,
// never by removing single candidates from a chain.
bool Detector::AdmitPending(int32_t chainId, PendingCandidate& c) {
    MotionChain* chain = FindChain(chainId);
    if (!chain) return false;
    if (!PendingOverCapacity(*chain, c)) return true;
    const PendingCaps caps = PendingLimits();
    const auto counts = [&] {
        return fmt::format("chains={}/{} meteors={}/{} frame_refs={}/{} estimated_bytes={}", PendingChainCount(),
                           caps.chains, pending_.pendingCount, caps.meteors, pending_.frameRefs.size(), caps.frames,
                           PendingEstimatedBytes());
    };
    // A candidate with more keys than the cap could not fit even with nothing else waiting. It is
    // handled before the loop so that no other chain is emptied for it in vain.
    size_t keys = 0;
    if (c.meteor) ForEachFrameKey(*c.meteor, [&](const void*) { ++keys; });
    if (static_cast<int64_t>(keys) > caps.frames) {
        log->warn(
            "Builtin pending incoming candidate exceeds frame cap chain={} existing_candidates={} "
            "frame_refs={}/{} estimated_bytes={}",
            chainId, chain->pending.size(), pending_.frameRefs.size(), caps.frames, PendingEstimatedBytes());
        if (!RejectForChainDuration(chainId, c)) {
            // With nothing waiting, this candidate is all the chain has, so it is passed on.
            // Otherwise the waiting pieces stand for the motion and the new one is dropped.
            if (FindChain(chainId)->pending.empty())
                ReleasePendingOverflow(c, chainId, "pending_overflow_release");
            else
                DropPending(c, chainId, "pending_overflow_dropped");
        }
        return false;
    }
    // A chain does not push out others to grow: its earlier candidates stay and the newcomer goes.
    // Past this point the incoming chain has nothing waiting, so it cannot be picked as its own
    // victim below.
    if (!chain->pending.empty()) {
        log->warn("Builtin pending overflow dropping same-chain candidate chain={} existing_candidates={} {}", chainId,
                  chain->pending.size(), counts());
        DropPending(c, chainId, "pending_overflow_dropped");
        return false;
    }
    const double hold = PendingHoldSeconds(options);
    // Eligible chains have a known span and at least two objects and are not ambiguous, so holding
    // them can still lead to a duration verdict. They are kept in preference to the rest.
    const auto eligible = [&](const MotionChain& x) {
        double d = 0.0;
        return ChainSpan(x, d) && !x.ambiguous && x.objectIds.size() >= 2 && hold > 0;
    };
    // Each pass empties one chain, so the loop ends when the candidate fits, when it is itself the
    // weakest, or when no chain has anything waiting.
    for (;;) {
        const MotionChain* weakest = nullptr;
        for (const auto& x : chains_.chains) {
            if (x.pending.empty()) continue;
            if (!weakest) {
                weakest = &x;
                continue;
            }
            const bool ex = eligible(x), ew = eligible(*weakest);
            const double dx = ChainSpanOrZero(x), dw = ChainSpanOrZero(*weakest);
            // Ineligible goes before eligible, then the shorter span, then the earlier
            // pendingDeadline. Of two eligible chains spanning 2 and 5 seconds, the one with 2 is
            // emptied first.
            if ((!ex && ew) || (ex == ew && dx < dw) ||
                (ex == ew && dx == dw && x.pendingDeadline < weakest->pendingDeadline))
                weakest = &x;
        }
        if (!weakest) break;
        const MotionChain& incoming = *FindChain(chainId);
        const bool ei = eligible(incoming), ew = eligible(*weakest);
        // The comparison is strict, so on equal standing the incoming chain wins and the waiting
        // one is emptied.
        if ((!ei && ew) || (ei == ew && ChainSpanOrZero(incoming) < ChainSpanOrZero(*weakest))) {
            log->warn("Builtin pending overflow releasing weaker incoming chain={} {}", chainId, counts());
            if (!RejectForChainDuration(chainId, c)) ReleasePendingOverflow(c, chainId, "pending_overflow_release");
            return false;
        }
        const int32_t weakId = weakest->id;
        log->warn("Builtin pending overflow chain={} candidates={} {}", weakId, weakest->pending.size(), counts());
        const ChainEvaluation e = EvaluateChain(weakId, options.MaxDeviationRatio);
        MotionChain& w = *FindChain(weakId);
        // Being pushed out does not spare a chain that is already too long: it is rejected, and
        // only the others are released.
        if (e.holdKnown && e.overHold) {
            w.durationPending = true;
            RejectChainPending(w, "chain_duration_pending", true);
        } else {
            ReleaseChainPending(w, "pending_overflow_release", true);
        }
        if (!PendingOverCapacity(*FindChain(chainId), c)) return true;
    }
    log->warn("Builtin pending candidate alone exceeds caps chain={} {}", chainId, counts());
    if (RejectForChainDuration(chainId, c)) return false;
    WriteCandidateRow("pending_capacity", "accept", "pending_overflow_release", c, chainId, nullptr);
    if (c.meteor) pending_.readyMeteors.push_back(c.meteor);
    ++pending_.overflowReleasedTotal;
    return false;
}

// Evaluates once before the loop, so all rows of the chain report the same figures. In the loop
// the references go before the media, since dropping the frames first would leave no keys to
// release.
void Detector::RejectChainPending(MotionChain& chain, const char* word, bool forDuration) {
    const ChainEvaluation e = EvaluateChain(chain.id, options.MaxDeviationRatio);
    for (auto& c : chain.pending) {
        if (!c.meteor) continue;
        SetObjectReason(c.objectId, forDuration);
        WriteCandidateRow("pending_resolve", "reject", word, c, chain.id, &e);
        ReleaseFrameRefs(c);
        DropMedia(c.meteor);
        ++chain.rejected;
        ++pending_.rejectedTotal;
        --pending_.pendingCount;
    }
    chain.pending.clear();
    chain.pendingDeadline = 0.0;
}

// The meteors keep their frames here, but those frames stop counting towards the frame cap.
// asOverflow only selects which counters grow.
void Detector::ReleaseChainPending(MotionChain& chain, const char* word, bool asOverflow) {
    const ChainEvaluation e = EvaluateChain(chain.id, options.MaxDeviationRatio);
    for (auto& c : chain.pending) {
        if (!c.meteor) continue;
        WriteCandidateRow("pending_resolve", "accept", word, c, chain.id, &e);
        ReleaseFrameRefs(c);
        pending_.readyMeteors.push_back(c.meteor);
        if (asOverflow) {
            ++chain.overflowReleased;
            ++pending_.overflowReleasedTotal;
        } else {
            ++chain.released;
            ++pending_.releasedTotal;
        }
        --pending_.pendingCount;
    }
    chain.pending.clear();
    chain.pendingDeadline = 0.0;
}

// Speed times the usual frame gap gives the movement per frame: 50 pixels a second at a gap of
// 0.04 seconds is 2. Until the gaps have settled nothing counts as crawling, so ambiguous
// candidates are released rather than held.
bool Detector::Crawling(const PendingCandidate& c) const {
    const FrameGaps& gaps = intake_.frameGaps;
    return c.meteor && gaps.Settled() && std::isfinite(c.meteor->speed) &&
           c.meteor->speed * gaps.Usual() < kFastPxPerFrame;
}

bool Detector::HoldsOnlyCrawling(const MotionChain& chain) const {
    return std::all_of(chain.pending.begin(), chain.pending.end(),
                       [&](const PendingCandidate& c) { return Crawling(c); });
}

void Detector::ResolveAmbiguousPending(MotionChain& chain, double t, bool idle, double hold) {
    if (!HoldsOnlyCrawling(chain)) {
        ReleaseChainPending(chain, "pending_ambiguous_release", false);
        return;
    }
    // Its duration is all that is judged: the shape of pieces that may be
    // two things tells nothing.
    double span = 0.0;
    if (chain.objectIds.size() >= 2 && ChainSpan(chain, span) && span > hold) {
        chain.durationPending = true;
        RejectChainPending(chain, "chain_duration_pending", true);
        return;
    }
    const double d = t - chain.lastTime;
    // The chain keeps waiting only while the time since its last point lies from 0 up to the hold.
    // With a hold of 5 seconds, 3 waits and 5 releases; a clock that jumped back releases at once.
    if (idle || !std::isfinite(d) || d < 0 || d >= hold) ReleaseChainPending(chain, "released_after_idle", false);
}

// The order of the tests matters: excess duration is checked before shape, and both before
// idleness, so a chain that fails is rejected even when the detector is idle. Without a hold
// nothing is resolved, but the row is still written.
void Detector::ResolvePending(double t, bool idle) {
    const double hold = PendingHoldSeconds(options);
    if (hold > 0) {
        ReassembleInsectChains(t, idle, hold);
        for (auto& chain : chains_.chains) {
            if (chain.pending.empty()) continue;
            if (chain.ambiguous) {
                ResolveAmbiguousPending(chain, t, idle, hold);
                continue;
            }
            const ChainEvaluation e = EvaluateChain(chain.id, options.MaxDeviationRatio);
            if (e.holdKnown && e.overHold) {
                chain.durationPending = true;
                RejectChainPending(chain, "chain_duration_pending", true);
            } else if (e.evaluated && e.suspicious) {
                RejectChainPending(chain, "chain_shape_pending", false);
            } else if (idle) {
                ReleaseChainPending(chain, "released_after_idle", false);
            } else {
                const bool hasChild = std::any_of(chains_.chains.begin(), chains_.chains.end(),
                                                  [&](const MotionChain& c) { return c.parent == chain.id; });
                // A chain linked to a parent or child may still be merged, which would change its
                // span and shape, so it waits until ResolveChainParents has settled the link.
                if (hasChild || chain.parent >= 0) continue;
                const double d = t - chain.lastTime;
                if (!std::isfinite(d) || d < 0)
                    ReleaseChainPending(chain, "pending_time_reset_release", false);
                else if (d >= hold)
                    ReleaseChainPending(chain, "released_after_idle", false);
            }
        }
    }
    WritePendingRow("frame");
}

// Finds the chains whose track end could continue into the first point of r, in place, time, speed
// and direction. Without points or a valid direction the result is empty.
std::vector<int32_t> Detector::ParentCandidates(const MotionChain& r) {
    std::vector<int32_t> ids;
    if (r.points.empty() || !r.dirValid) return ids;
    const ChainPoint& first = r.points.front();
    const double cosTol = std::cos(static_cast<double>(options.persistenceAngleTol) * M_PI / 180.0);
    for (const auto& q : chains_.chains) {
        if (q.id == r.id || q.points.empty()) continue;
        const TrackEnd e = ChainTrackEnd(q);
        if (!IsPersistenceMatch(options, {first.x, first.y}, e, first.time - e.endTime) || !e.dirValid) continue;
        if (!(std::isfinite(r.speed) && r.speed > 0 && std::isfinite(e.speed) && e.speed > 0)) continue;
        // Speeds may differ by a factor of two either way: 30 against 20 gives 1.5 and passes, 50
        // against 20 gives 2.5 and fails. A tolerance of 60 degrees needs a dot product of at
        // least 0.5.
        const double ratio = r.speed / e.speed;
        const double dot = e.dirX * r.dirX + e.dirY * r.dirY;
        if (ratio < 0.5 || ratio > 2 || !std::isfinite(dot) || dot < cosTol) continue;
        if (std::find(ids.begin(), ids.end(), q.id) == ids.end()) ids.push_back(q.id);
    }
    return ids;
}

void Detector::ResolveChainParents(double t, bool idle) {
    // Ids are collected first and looked up again for each child, because a merge inside the loop
    // changes the chains and could leave pointers or iterators stale.
    std::vector<int32_t> children;
    for (const auto& c : chains_.chains)
        if (c.parent >= 0) children.push_back(c.id);
    const auto unusable = [](const MotionChain& c) {
        return !c.dirValid || !(c.speed > 0) || !std::isfinite(c.speed) || !std::isfinite(c.dirX) ||
               !std::isfinite(c.dirY);
    };
    const double hold = PendingHoldSeconds(options);
    for (int32_t id : children) {
        MotionChain* r = FindChain(id);
        if (!r || r->parent < 0) continue;
        const int32_t parentId = r->parent;
        const MotionChain* p = FindChain(parentId);
        // A child without a direction is not counted as unusable yet. It may still gain one within
        // the hold.
        const bool ownUnusable = r->dirValid && unusable(*r);
        if (!p || unusable(*p) || ownUnusable) {
            r->ambiguous = true;
            r->parent = -1;
            continue;
        }
        if (r->dirValid) {
            const std::vector<int32_t> c = ParentCandidates(*r);
            // Merges only when the recorded parent is the sole match. With parent 4, matches {4}
            // merge, {4, 7} make the child ambiguous, and {} or {7} leave it as a chain of its
            // own.
            if (c.size() == 1 && c.front() == parentId) {
                MergeChains(parentId, id, false);
            } else {
                r->ambiguous = c.size() > 1;
                r->parent = -1;
            }
            continue;
        }
        const double d = t - r->lastTime;
        // The link survives while the child is within the hold. After that it is cut without
        // marking the child ambiguous, so it can be judged alone.
        if (!(!idle && std::isfinite(d) && d >= 0 && d < hold)) r->parent = -1;
    }
}

}  // namespace Simd::Motion::Detector
