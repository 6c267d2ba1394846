// The tracking side of motion chains: copying track points into chains,
// track-end records, chain creation, thinning and pruning.

#include <algorithm>
#include <cmath>

#include "capture/detector/chain_shape.h"
#include "capture/detector/detector.h"
#include "capture/detector/geometry.h"

namespace Simd::Motion::Detector {

namespace {

// A limit of zero or less means 128 chains; any other limit is held between 32 and 1024, so 10
// gives 32 and 5000 gives 1024.
int64_t ChainCapacity(int32_t limit) {
    return limit <= 0 ? 128 : std::clamp<int64_t>(limit, 32, 1024);
}

// Direction and speed from one point to another, valid beyond 10 pixels and
// a positive time step.
bool Direction(double x0, double y0, double t0, double x1, double y1, double t1, double& dirX, double& dirY,
               double& speed) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double dist = std::sqrt(dx * dx + dy * dy);
    const double dt = t1 - t0;
    // Written as a negation so that a NaN distance or time also fails. The outputs stay untouched
    // on failure. From (0, 0) to (30, 40) in 0.5 s the distance is 50, the direction (0.6, 0.8)
    // and the speed 100 pixels a second.
    if (!(dist > 10 && dt > 0)) return false;
    dirX = dx / dist;
    dirY = dy / dist;
    speed = dist / dt;
    return true;
}

}  // namespace

MotionChain* Detector::FindChain(int32_t id) {
    if (id < 0) return nullptr;
    // The binary search needs the chains sorted by id, which CreateChain keeps by appending rising
    // ids. The pointer returned leads into the vector, so it must not be used after chains are
    // added or erased.
    auto it = std::lower_bound(chains_.chains.begin(), chains_.chains.end(), id,
                               [](const MotionChain& c, int32_t value) { return c.id < value; });
    return it != chains_.chains.end() && it->id == id ? &*it : nullptr;
}

// Needs a trajectory that is not empty, as the last index would wrap otherwise; RecordTrackEnd
// checks this before it calls.
void Detector::FillTrackEndDirection(TrackEnd& end, const Object& object) const {
    const auto& traj = object.trajectory;
    const size_t last = traj.size() - 1;
    // From six points on, only the last five count, so that the direction is the one the track
    // ended with: eight points give indices 3 to 7, four steps. Shorter tracks are measured from
    // their first point.
    const size_t from = traj.size() >= 6 ? traj.size() - 5 : 0;
    const auto tryFrom = [&](size_t f) {
        const Point a = RoundedCentre(traj[f]->rect), b = RoundedCentre(traj[last]->rect);
        if (!Direction(static_cast<double>(a.x), static_cast<double>(a.y), traj[f]->time, static_cast<double>(b.x),
                       static_cast<double>(b.y), traj[last]->time, end.dirX, end.dirY, end.speed))
            return false;
        end.pace = SpeedOverSteps(a, b, traj[last]->time - traj[f]->time, last - f);
        return true;
    };
    // A slow track may cover too little ground in its last points; the whole track then gets a
    // second try.
    end.dirValid = tryFrom(from) || (from != 0 && tryFrom(0));
}

void Detector::RecordTrackEnd(Object* object, bool confirmed) {
    if (!object || object->trackEndRecorded || (object->state != kMoving && object->state != kConfirmed)) return;
    // Syncing comes before the lookup because it may create the chain and set the object's
    // chainId.
    SyncObjectToChain(*object);
    MotionChain* chain = FindChain(object->chainId);
    if (!chain || object->trajectory.empty()) return;
    // PruneChains drops only chains marked as ended.
    chain->ended = true;
    const MovingRegion& last = *object->trajectory.back();
    TrackEnd end;
    const Point c = RoundedCentre(last.rect);
    end.x = c.x;
    end.y = c.y;
    end.endTime = last.time;
    end.startTime = object->startTime;
    end.rect = last.rect;
    end.chainId = object->chainId;
    end.confirmed = confirmed;
    FillTrackEndDirection(end, *object);
    tracking_.trackEnds.push_back(end);
    // Set only once the record is stored, so a call that found no chain leaves the object open to
    // a later attempt.
    object->trackEndRecorded = true;
}

void Detector::SyncObjectToChain(Object& object) {
    if (object.state != kMoving && object.state != kConfirmed) return;
    MotionChain* chain = FindChain(object.chainId);
    if (!chain) {
        // A single point shows no motion yet, so the object waits for a second one before it takes
        // up a chain.
        if (object.trajectory.size() < 2) return;
        const int32_t id = CreateChain(false);
        if (id < 0) {
            object.chainId = -1;
            return;
        }
        object.chainId = id;
        // A new chain starts empty, so the whole trajectory is copied again, even if part of it
        // had gone to a chain that no longer exists.
        object.chainSynced = 0;
        chain = FindChain(id);
    }
    // chainSynced is the index of the first trajectory point not yet handled, so repeated calls
    // copy only what is new.
    for (size_t i = static_cast<size_t>(object.chainSynced); i < object.trajectory.size(); ++i) {
        const MovingRegion& region = *object.trajectory[i];
        const Point c = RoundedCentre(region.rect);
        const ChainPoint point{region.time, static_cast<int32_t>(c.x), static_cast<int32_t>(c.y), object.id};
        if (!chain->points.empty() && chain->points.back() == point) continue;
        // Thinning makes room before the append, so a long track goes on with coarser spacing
        // instead of growing without bound.
        if (chain->points.size() >= kChainPointsMax) ThinChainPoints(*chain);
        chain->points.push_back(point);
        if (chain->objectIds.size() < kChainIdsMax &&
            std::find(chain->objectIds.begin(), chain->objectIds.end(), object.id) == chain->objectIds.end())
            chain->objectIds.push_back(object.id);
        chain->lastRect = region.rect;
        chain->lastTime = region.time;
    }
    object.chainSynced = object.trajectory.size();
    // Done even when the loop added nothing or skipped a repeat, because PruneChains counts its
    // hold from lastTime.
    if (!object.trajectory.empty()) {
        chain->lastRect = object.trajectory.back()->rect;
        chain->lastTime = object.trajectory.back()->time;
    }
    UpdateChainDirection(*chain);
}

void Detector::UpdateChainDirection(MotionChain& chain) {
    chain.dirX = chain.dirY = chain.speed = 0.0;
    chain.dirValid = false;
    const auto& pts = chain.points;
    if (pts.size() < 2) return;
    const size_t last = pts.size() - 1;
    // With kChainRecentPoints at 8, a chain of 20 points is measured from index 12 to 19. If those
    // points lie too close together, the whole chain is tried.
    const size_t from = pts.size() > kChainRecentPoints ? pts.size() - kChainRecentPoints : 0;
    const auto tryFrom = [&](size_t f) {
        return Direction(pts[f].x, pts[f].y, pts[f].time, pts[last].x, pts[last].y, pts[last].time, chain.dirX,
                         chain.dirY, chain.speed);
    };
    chain.dirValid = tryFrom(from) || (from != 0 && tryFrom(0));
    if (!chain.dirValid) chain.dirX = chain.dirY = chain.speed = 0.0;
}

int32_t Detector::CreateChain(bool ambiguous) {
    const int64_t capacity = ChainCapacity(options.MotionChainLimit);
    const double t = intake_.currentTime;
    // Pruning scans all chains and objects, so a full list is pruned at most once for the same
    // frame time, however many chains that frame asks for.
    if (static_cast<int64_t>(chains_.chains.size()) >= capacity && t != chains_.lastChainPruneTime) {
        PruneChains(t);
        chains_.lastChainPruneTime = t;
    }
    // Eviction is tried only when pruning left no room. If it fails too, the caller gets -1 and
    // the object stays without a chain.
    if (static_cast<int64_t>(chains_.chains.size()) < capacity || EvictMotionChain(ambiguous)) {
        MotionChain chain;
        chain.id = chains_.nextChainId++;
        chain.ambiguous = ambiguous;
        chain.parent = -1;
        chains_.chains.push_back(std::move(chain));
        return chains_.chains.back().id;
    }
    return -1;
}

void Detector::PruneChains(double t) {
    // The longer of the two waits wins: a pending hold of 6 s and a remove time of 2 s keep an
    // ended chain for 10 s.
    const double hold = std::max(PendingHoldSeconds(options), 5 * options.TrackingRemoveTime);
    std::vector<int32_t> removed;
    const auto active = [&](int32_t id) {
        for (const auto& o : tracking_.objects)
            if ((o->state == kMoving || o->state == kConfirmed) && o->chainId == id) return true;
        return false;
    };
    const auto isParent = [&](int32_t id) {
        for (const auto& c : chains_.chains)
            if (c.parent == id) return true;
        return false;
    };
    // A chain stays while it holds pending meteors, has a parent or is one, or is still followed
    // by a moving or confirmed object. The ids are gathered first and erased afterwards, so each
    // decision sees the full list.
    for (const auto& c : chains_.chains)
        if (c.pending.empty() && c.parent < 0 && !isParent(c.id) && c.ended && !active(c.id) && t - c.lastTime > hold)
            removed.push_back(c.id);
    if (removed.empty()) return;
    const auto gone = [&](int32_t id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); };
    std::erase_if(chains_.chains, [&](const MotionChain& c) { return gone(c.id); });
    // Track ends refer to chains by id, so those of the removed chains go as well once they are
    // older than the hold themselves.
    std::erase_if(tracking_.trackEnds, [&](const TrackEnd& e) { return t - e.endTime > hold && gone(e.chainId); });
}

}  // namespace Simd::Motion::Detector
