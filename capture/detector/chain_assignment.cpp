// Tying new tracked objects to the motion chains of earlier fragments,
// merging chains and freeing a slot of a full chain list.

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/detector/chain_shape.h"
#include "capture/detector/detector.h"
#include "capture/detector/geometry.h"
#include "capture/detector/track_matching.h"

namespace Simd::Motion::Detector {

namespace {

// The rest of the chain must span this long for its speed to mean anything.
constexpr double kOutrunMinOtherSeconds = 0.5;
// Pictures shown this long before withheld ones may be decoded from the
// damaged picture: coded after it, they are shown before it.
constexpr double kDamageShownBeforeSeconds = 0.4;

// One chain the new object could continue, with the smallest match error among that chain's ends;
// a lower score is a better match.
struct Candidate {
    int32_t chainId = -1;
    double score = 0.0;
};

// Keeps one entry per chain, so the list's size counts distinct chains rather than matching ends.
// AssignChain relies on this: chain 4 offered with errors 3.0 and 1.5 is a single candidate at
// 1.5, not an ambiguity.
void AddCandidate(std::vector<Candidate>& list, int32_t id, double score) {
    for (auto& c : list)
        if (c.chainId == id) {
            c.score = std::min(c.score, score);
            return;
        }
    list.push_back({id, score});
}

// Maps NaN and both infinities to minus infinity, so that times can be ordered without NaN
// breaking the comparisons; a chain with no usable time ranks as the oldest.
double FiniteOrLowest(double v) {
    return std::isfinite(v) ? v : -std::numeric_limits<double>::infinity();
}

}  // namespace

// Ratio of the working picture's diagonal to that of 1920x1080, used to scale pixel tolerances:
// 960x540 gives 0.5 and 3840x2160 gives 2. The clamp keeps tolerances within 0.5 to 4 times their
// nominal value, and an unset size counts as 1.
double Detector::DiagonalScale() const {
    if (geometry_.workSize.width <= 0 || geometry_.workSize.height <= 0) return 1.0;
    const double w = static_cast<double>(geometry_.workSize.width), h = static_cast<double>(geometry_.workSize.height);
    return std::clamp(std::sqrt(w * w + h * h) / std::sqrt(1920.0 * 1920.0 + 1080.0 * 1080.0), 0.5, 4.0);
}

// Describes where a chain stands now in the form the track matchers take. The end is unconfirmed
// and its start time of 0 is only a filler, so it must not be used as a source for inheriting a
// start time.
TrackEnd Detector::ChainTrackEnd(const MotionChain& chain) const {
    TrackEnd e;
    const Point c = RoundedCentre(chain.lastRect);
    e.x = c.x;
    e.y = c.y;
    e.endTime = chain.lastTime;
    e.startTime = 0.0;
    e.dirX = chain.dirX;
    e.dirY = chain.dirY;
    e.speed = chain.speed;
    e.dirValid = chain.dirValid;
    e.rect = chain.lastRect;
    e.chainId = chain.id;
    e.confirmed = false;
    // Over the same recent points as the chain's direction.
    const auto& pts = chain.points;
    if (chain.dirValid && pts.size() >= 2) e.pace = RecentPace(pts);
    return e;
}

// Returns 0 when no group has two points in the recent window, which CrawlsFromEnd reads as no
// known pace.
double Detector::RecentPace(const std::vector<ChainPoint>& pts) const {
    // Member by member: two members tracked at once alternate in a chain's
    // points, and the jumps between them are no one's pace. The fastest
    // member sets the chain's; members seen once go together, as the single
    // pieces of a broken-up meteor do.
    constexpr int32_t kSeenOnce = std::numeric_limits<int32_t>::min();
    // Only the tail of the chain is measured, so n never exceeds the size of the group array
    // below.
    const size_t from = pts.size() > kChainRecentPoints ? pts.size() - kChainRecentPoints : 0, n = pts.size() - from;
    int32_t group[kChainRecentPoints];
    for (size_t i = 0; i < n; ++i) {
        const int32_t id = pts[from + i].objectId;
        const auto seen =
            std::count_if(pts.begin() + from, pts.end(), [id](const ChainPoint& p) { return p.objectId == id; });
        // Counted within the window only: recent ids 7, 9, 7, 9, 12, 13 give three groups, namely
        // 7, 9 and the shared group of 12 and 13. A member with many older points but one recent
        // one also falls into the shared group.
        group[i] = seen < 2 ? kSeenOnce : id;
    }
    double pace = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (std::find(group, group + i, group[i]) != group + i) continue;  // its group is measured already
        size_t last = i, steps = 0;
        for (size_t j = i + 1; j < n; ++j)
            if (group[j] == group[i]) {
                last = j;
                ++steps;
            }
        if (steps == 0) continue;
        const ChainPoint& a = pts[from + i];
        const ChainPoint& b = pts[from + last];
        // Straight line from the group's first point to its last. A NaN speed fails the comparison
        // below and leaves the pace as it was.
        const double s = SpeedOverSteps({a.x, a.y}, {b.x, b.y}, b.time - a.time, steps);
        if (s > pace) pace = s;
    }
    return pace;
}

// Lends the chain's direction and speed to an end that has none of its own; position, time and
// pace stay those of the end. The chain must be unambiguous and hold at least two objects,
// otherwise its direction is not taken as evidence for this end.
TrackEnd Detector::TrackEndWithChainDirection(const TrackEnd& end, const MotionChain& chain) {
    TrackEnd e = end;
    if (!e.dirValid && !chain.ambiguous && chain.objectIds.size() >= 2 &&
        UsableDirection(chain.dirValid, chain.speed, chain.dirX, chain.dirY)) {
        e.dirX = chain.dirX;
        e.dirY = chain.dirY;
        e.speed = chain.speed;
        e.dirValid = true;
    }
    return e;
}

// Accepts a region close to the end in both space and time, whatever its direction. This lets
// AssignChain continue a chain when the directional match fails.
bool Detector::IsTightMatch(const Rect& region, const TrackEnd& e, double gap) const {
    if (gap < 0 || gap > 0.5) return false;
    const double sd = DiagonalScale();
    // At scale 1 the box is widened by 8 px per side and the overlap is strict: a region starting
    // 7 px beyond the right edge still matches, one starting 8 px beyond does not.
    const int64_t m = static_cast<int64_t>(std::ceil(8 * sd));
    if (e.rect.left - m < region.right && e.rect.right + m > region.left && e.rect.top - m < region.bottom &&
        e.rect.bottom + m > region.top)
        return true;
    // Small boxes can lie apart and still be near: two 4 px boxes with centres 16 px apart leave a
    // 12 px space, which fails the box test but passes the 20 px centre limit.
    const Point c = RoundedCentre(region);
    const double dx = static_cast<double>(c.x - e.x), dy = static_cast<double>(c.y - e.y);
    const double lim = 20 * sd;
    return dx * dx + dy * dy <= lim * lim;
}

// Carries an earlier fragment's start time over to its continuation. Only confirmed ends of the
// given chains count, and the start only ever moves earlier, so with several matching ends the
// earliest start wins regardless of their order.
void Detector::InheritStartTime(Object& object, const Point& p, double t, const std::vector<int32_t>& chainIds) {
    const double window = 5 * options.TrackingRemoveTime;
    for (const TrackEnd& end : tracking_.trackEnds) {
        if (!end.confirmed || std::find(chainIds.begin(), chainIds.end(), end.chainId) == chainIds.end()) continue;
        const double g = t - end.endTime;
        if (!(g >= 0 && g <= window)) continue;
        const MotionChain* chain = FindChain(end.chainId);
        const TrackEnd e = chain ? TrackEndWithChainDirection(end, *chain) : end;
        if (MatchesTrackEnd(options, p, e, g, 0.5, 0.0)) object.startTime = std::min(object.startTime, end.startTime);
    }
}

// Reopens the chain as well as tagging the object, since an ended chain could be evicted while the
// object still uses it. When the chain no longer exists, nothing is changed and false is returned.
bool Detector::JoinChain(Object& object, const MovingRegion& region, int32_t id) {
    MotionChain* chain = FindChain(id);
    if (!chain) return false;
    object.chainId = id;
    chain->ended = false;
    InheritStartTime(object, RoundedCentre(region.rect), region.time, {id});
    return true;
}

// With a usual gap of 0.04 s, 12 px in 3 steps that arrived within 0.01 s count as 100 px/s, not
// 1200. When neither the span nor the usual gap gives a positive time the result is NaN, which
// Outruns and Crawls both answer with false.
double Detector::SpeedOverSteps(const Point& from, const Point& to, double seconds, size_t steps) const {
    // Over no less than its steps at the usual frame gap: a burst of frames
    // delivered together would make a slow object's few steps look fast.
    const double time = std::max(seconds, double(steps) * intake_.frameGaps.Usual());
    if (!(time > 0)) return std::numeric_limits<double>::quiet_NaN();
    return std::hypot(double(to.x - from.x), double(to.y - from.y)) / time;
}

// Relies on the points being in time order. Jumps between members tracked at once are part of the
// path, which raises the pace and makes the chain harder to outrun. Without two points of other
// members spanning half a second it returns false and leaves speed untouched.
bool Detector::ChainPace(const MotionChain& chain, int32_t objectId, double& speed) const {
    // The others' motion: their path along the chain over their time span.
    const ChainPoint* from = nullptr;
    const ChainPoint* prev = nullptr;
    double path = 0.0;
    for (const ChainPoint& p : chain.points) {
        if (p.objectId == objectId) continue;
        if (!from) from = &p;
        if (prev) path += std::hypot(double(p.x - prev->x), double(p.y - prev->y));
        prev = &p;
    }
    if (!from || prev == from) return false;
    const double otherTime = prev->time - from->time;
    if (!(otherTime >= kOutrunMinOtherSeconds)) return false;
    speed = path / otherTime;
    return true;
}

// Needs both a ratio and an absolute floor: beside a nearly still chain, any slight drift would
// pass the ratio alone. A negative speed limit counts as 0.
bool Detector::Outruns(double speed, double pace) const {
    return std::isfinite(speed) && speed > kOutrunSpeedRatio * pace && speed > std::max(options.PixelSpeedLimit, 0.0);
}

// Net speed from first to last region, so wandering back and forth lowers it. The trajectory must
// not be empty; a single region has no steps and gives NaN.
double Detector::OwnSpeed(const Object& object) const {
    const MovingRegion& first = *object.trajectory.front();
    const MovingRegion& last = *object.trajectory.back();
    return SpeedOverSteps(first.point, last.point, last.time - first.time, object.trajectory.size() - 1);
}

// Judges the whole track against the other members, where StepLeavesPace judges one new region.
// Fewer than three regions are too few to decide and give false.
bool Detector::OutrunsChain(const Object& object) {
    const MotionChain* chain = FindChain(object.chainId);
    if (!chain || object.trajectory.size() < 3) return false;
    double pace = 0.0;
    return ChainPace(*chain, object.id, pace) && Outruns(OwnSpeed(object), pace);
}

// Tells whether adding the region would break the track's motion, either by a fast track dropping
// to a crawl or by a jump far above the chain's pace. False also stands for not enough evidence.
bool Detector::StepLeavesPace(const Object& object, const MovingRegion& region) {
    if (object.trajectory.size() < 2) return false;
    const MovingRegion& last = *object.trajectory.back();
    const double step = SpeedOverSteps(last.point, region.point, region.time - last.time, 1);
    const double own = OwnSpeed(object);
    // A fast track that has gone quiet (5 px a frame or more before) does not
    // go on at a crawl. A track still followed only once the stream's own
    // pace has set in: its first frames come in a burst, and a slow object
    // seen in them looks fast.
    const bool settled = object.state == kConfirmed || intake_.frameGaps.Settled();
    if (settled && object.trajectory.size() >= 3 && Crawls(own, step)) return true;
    // Under 5 px a step is the blob's own jitter, as for the angle test.
    if (SquaredDistance(region.point, last.point) < 25) return false;
    const MotionChain* chain = FindChain(object.chainId);
    double pace = 0.0;
    // A track that already outruns its chain as a whole is fast by itself, so a fast step is
    // normal for it and proves nothing here.
    if (!chain || !ChainPace(*chain, object.id, pace) || Outruns(own, pace)) return false;
    return Outruns(step, pace);
}

// Converts the speed to pixels per usual frame first: with a 0.04 s gap, 200 px/s is 8 px a frame.
// The slower speed then takes the place of the pace in Outruns, so the drop must be large in ratio
// too.
bool Detector::Crawls(double fastSpeed, double stepSpeed) const {
    return fastSpeed * intake_.frameGaps.Usual() >= kFastPxPerFrame && std::isfinite(stepSpeed) &&
           Outruns(fastSpeed, stepSpeed);
}

// Takes the gap as one step from the end to the newcomer, so a fast chain followed by a small
// shift after a long pause counts as a crawl. Nothing is concluded while the frame gap is
// unsettled or the end has no direction or pace.
bool Detector::CrawlsFromEnd(const TrackEnd& end, const Point& p, double gap) const {
    if (!intake_.frameGaps.Settled() || !end.dirValid || !(end.pace > 0)) return false;
    return Crawls(end.pace, SpeedOverSteps({end.x, end.y}, p, gap, 1));
}

// Takes back what the chain gave the object, including an inherited start time, and then removes
// the object's traces from the chain. The trajectory must not be empty.
void Detector::LeaveChain(Object& object) {
    const int32_t chainId = object.chainId;
    log->debug("[CHAIN] Obj#{} leaves chain={}, start {:.3f} -> {:.3f}", object.id, chainId, object.startTime,
               object.trajectory.front()->time);
    object.chainId = -1;
    object.chainSynced = 0;
    object.startTime = object.trajectory.front()->time;
    MotionChain* chain = FindChain(chainId);
    if (!chain) return;
    const int32_t id = object.id;
    std::erase_if(chain->points, [id](const ChainPoint& p) { return p.objectId == id; });
    std::erase(chain->objectIds, id);
    // The departed track's end no longer speaks for the chain.
    const MovingRegion& last = *object.trajectory.back();
    // The end is recognised by its chain, time and box together, so the ends of other members
    // remain available for matching.
    std::erase_if(tracking_.trackEnds, [&](const TrackEnd& e) {
        return e.chainId == chainId && e.endTime == last.time && e.rect == last.rect;
    });
    // Nothing is left to continue or release, so the chain goes. Its ends and the parent links to
    // it are cleared first, so none keeps the removed id, and the chain pointer must not be used
    // after the erase.
    if (chain->points.empty() && chain->pending.empty()) {
        std::erase_if(tracking_.trackEnds, [chainId](const TrackEnd& e) { return e.chainId == chainId; });
        for (auto& c : chains_.chains)
            if (c.parent == chainId) c.parent = -1;
        std::erase_if(chains_.chains, [chainId](const MotionChain& c) { return c.id == chainId; });
        return;
    }
    // The chain ends where its remaining fragments end, so that they can be
    // continued, and it can age out once none of them is tracked.
    if (!chain->points.empty()) {
        const ChainPoint& end =
            *std::max_element(chain->points.begin(), chain->points.end(),
                              [](const ChainPoint& a, const ChainPoint& b) { return a.time < b.time; });
        chain->lastTime = end.time;
        chain->lastRect = BoxOfChainPoint(end);
    }
    // Must follow the removal of the points, or the departed object would still shape the
    // direction.
    UpdateChainDirection(*chain);
    // As merging ends a chain, except that a member whose track end is
    // already recorded has ended its part: nothing would end the chain again.
    bool active = false;
    for (const auto& o : tracking_.objects)
        if (o->chainId == chainId && (o->state == kMoving || o->state == kConfirmed) && !o->trackEndRecorded)
            active = true;
    chain->ended = !active;
}

// The first id in the list counts as the chain's founder. If the founder leaves, the next id moves
// to the front and from then on counts as the founder itself.
bool Detector::JoinedAChain(const Object& object) {
    const MotionChain* chain = FindChain(object.chainId);
    return chain && !chain->objectIds.empty() && chain->objectIds.front() != object.id;
}

void Detector::LeaveChainsBeforeRestart() {
    // What appeared just before withheld pictures may be their damage: it
    // continues no chain, as nothing after them does.
    for (auto& o : tracking_.objects) {
        if (o->chainId < 0 || o->trajectory.empty()) continue;
        if (o->trajectory.front()->time < intake_.restartTime - kDamageShownBeforeSeconds) continue;
        if (JoinedAChain(*o)) LeaveChain(*o);
    }
}

// Chain points hold only a centre, so the box is looked up in the owner's trajectory, among
// tracked and finished objects. If no region has exactly this time and centre, a box of zero size
// at the point stands in.
Rect Detector::BoxOfChainPoint(const ChainPoint& p) const {
    for (const auto* list : {&tracking_.objects, &tracking_.finishedObjects})
        for (const auto& o : *list) {
            if (o->id != p.objectId) continue;
            for (const auto& r : o->trajectory)
                if (r->time == p.time && RoundedCentre(r->rect) == Point{p.x, p.y}) return r->rect;
        }
    return {p.x, p.y, p.x, p.y};
}

// Gathers close matches first and looser persistence matches only if there are none. One close
// match is joined, and one loose match becomes the parent of a new chain. With several, a chain
// held for its duration wins, then a clearly smallest error, and otherwise a new ambiguous chain
// is made. A search radius below 1 turns chaining off.
void Detector::AssignChain(Object& object, const MovingRegion& region) {
    if (options.PersistenceSearchRadius < 1) return;
    const Point p = RoundedCentre(region.rect);
    const double tG = region.time;
    const double window = 5 * options.TrackingRemoveTime;
    const bool traceOn = log->should_log(spdlog::level::trace);
    const auto beforeRestart = [&](double endTime) { return endTime < intake_.restartTime; };

    // The end a live member of a chain offers to a newcomer.
    const auto liveEnd = [&](const Object& x, TrackEnd& e, bool& logFlag) {
        if (x.trajectory.empty() || x.chainId < 0) return false;
        const MotionChain* chain = FindChain(x.chainId);
        if (!chain || chain->points.empty()) return false;
        if (x.state == kMoving) {
            e = ChainTrackEnd(*chain);
            logFlag = false;
            return true;
        }
        if (x.state != kStatic || chain->objectIds.empty()) return false;
        e = ChainTrackEnd(*chain);
        const Point c = RoundedCentre(x.trajectory.back()->rect);
        const double ddx = static_cast<double>(c.x - e.x), ddy = static_cast<double>(c.y - e.y);
        const double dist = std::hypot(ddx, ddy);
        // The place is the static object's latest, but the time is that of its first region, so an
        // object that has rested for long drops out of the time window.
        const double endTime = x.trajectory.front()->time;
        // The direction is taken from the chain's end to the resting place: 30 px in x and 40 px
        // in y after 0.5 s give the direction (0.6, 0.8) and 100 px/s. Within 10 px the offset
        // says too little, and the chain's own direction stays.
        if (dist > 10 && endTime > chain->lastTime) {
            e.dirX = ddx / dist;
            e.dirY = ddy / dist;
            e.speed = dist / (endTime - chain->lastTime);
            e.dirValid = true;
        }
        e.x = c.x;
        e.y = c.y;
        e.rect = x.trajectory.back()->rect;
        e.endTime = endTime;
        logFlag = true;
        return true;
    };
    // Recorded ends count only for chains that have ended or are held for their duration; a
    // running chain is represented by its live members through liveEnd.
    const auto chainOpen = [&](int32_t id) {
        const MotionChain* c = FindChain(id);
        return c && (c->ended || c->durationPending);
    };

    std::vector<Candidate> a, b;
    for (const auto& holder : tracking_.objects) {
        TrackEnd e;
        bool logFlag = false;
        if (!liveEnd(*holder, e, logFlag) || beforeRestart(e.endTime)) continue;
        const double g = tG - e.endTime;
        // A live end from the same moment is refused, since two objects seen at once are not
        // successive fragments. Recorded ends below may have a gap of 0.
        if (g <= 0 || g > window) continue;
        // A moving member's end is its chain's, with the chain's pace.
        if (!logFlag && CrawlsFromEnd(e, p, g)) continue;
        const bool directional = MatchesTrackEnd(options, p, e, g, 2.1, 0.25);
        const bool tight = IsTightMatch(region.rect, e, g);
        if (traceOn && logFlag)
            log->trace(
                "[CHAIN_CAND] t={:.3f} Obj#{} anchor=Obj#{} chain={} gap={:.3f} tail=({},{}) target=({},{}) "
                "dir=({:.3f},{:.3f}) speed={:.1f} directional={} tight={}",
                tG, object.id, holder->id, e.chainId, g, e.x, e.y, p.x, p.y, e.dirX, e.dirY, e.speed, directional,
                tight);
        if (directional || tight) AddCandidate(a, e.chainId, TrackEndMatchError(options, p, e, g));
    }
    for (const TrackEnd& end : tracking_.trackEnds) {
        const double g = tG - end.endTime;
        if (!(g >= 0 && g <= window) || !chainOpen(end.chainId) || beforeRestart(end.endTime)) continue;
        if (CrawlsFromEnd(end, p, g)) continue;
        // The dereference depends on chainOpen having found the chain just above, so that test has
        // to stay ahead of it.
        const TrackEnd e = TrackEndWithChainDirection(end, *FindChain(end.chainId));
        if (MatchesTrackEnd(options, p, e, g, 0.5, 0.0) || IsTightMatch(region.rect, e, g))
            AddCandidate(a, end.chainId, TrackEndMatchError(options, p, e, g));
    }
    // This pass applies no crawl test and leaves the limits on the gap to IsPersistenceMatch.
    if (a.empty()) {
        for (const auto& holder : tracking_.objects) {
            TrackEnd e;
            bool logFlag = false;
            if (!liveEnd(*holder, e, logFlag) || beforeRestart(e.endTime)) continue;
            const double g = tG - e.endTime;
            if (IsPersistenceMatch(options, p, e, g)) AddCandidate(b, e.chainId, TrackEndMatchError(options, p, e, g));
        }
        for (const TrackEnd& end : tracking_.trackEnds) {
            if (end.chainId < 0 || !chainOpen(end.chainId) || beforeRestart(end.endTime)) continue;
            const TrackEnd e = TrackEndWithChainDirection(end, *FindChain(end.chainId));
            const double g = tG - end.endTime;
            if (IsPersistenceMatch(options, p, e, g))
                AddCandidate(b, end.chainId, TrackEndMatchError(options, p, e, g));
        }
    }

    if (a.size() == 1) {
        if (!JoinChain(object, region, a.front().chainId)) object.chainId = -1;
        return;
    }
    if (a.empty() && b.empty()) return;
    if (a.empty() && b.size() == 1) {
        // A persistence match is too weak for joining, so the object starts its own chain and only
        // names the candidate as parent. While that link stands, EvictMotionChain spares both
        // chains.
        const int32_t id = CreateChain(false);
        object.chainId = id;
        if (MotionChain* chain = FindChain(id)) chain->parent = b.front().chainId;
        return;
    }
    const bool fromA = a.size() >= 2;
    const std::vector<Candidate>& list = fromA ? a : b;

    // A chain held back for its duration takes the newcomer first.
    const MotionChain* held = nullptr;
    bool tie = false;
    for (const auto& c : list) {
        const MotionChain* chain = FindChain(c.chainId);
        if (!chain || !chain->durationPending) continue;
        if (!held) {
            held = chain;
            tie = false;
            continue;
        }
        // The held chain seen last wins, and times within 1e-9 s are a tie. Two chains without a
        // finite time both become minus infinity, whose difference is NaN, so the plain equality
        // test is what recognises that tie.
        const double last = FiniteOrLowest(chain->lastTime), best = FiniteOrLowest(held->lastTime);
        if (last > best + 1e-9) {
            held = chain;
            tie = false;
        } else if (std::abs(last - best) <= 1e-9 || last == best) {
            tie = true;
        }
    }
    if (held) {
        // With no way to choose between held chains, the object gets a new chain that is held as
        // well, so the tie does not free it from the duration check.
        if (tie) {
            const int32_t id = CreateChain(false);
            object.chainId = id;
            if (MotionChain* chain = FindChain(id)) chain->durationPending = true;
        } else {
            // Unlike JoinChain, this path inherits no start time.
            const int32_t id = held->id;
            object.chainId = id;
            FindChain(id)->ended = false;
        }
        return;
    }

    size_t bestIndex = 0;
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].score < list[bestIndex].score) bestIndex = i;
    double second = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < list.size(); ++i)
        if (i != bestIndex) second = std::min(second, list[i].score);
    const double best = list[bestIndex].score;
    // The best error must beat the next by half: 2.0 against 3.0 is decided, 2.0 against 2.9 is
    // not. The last condition catches two errors of about 0, where the ratio test would pass
    // although nothing separates them.
    if (std::isfinite(best) && second >= 1.5 * best && second > 1e-9) {
        if (fromA) {
            if (JoinChain(object, region, list[bestIndex].chainId)) {
                log->trace("[CHAIN] t={:.3f} Obj#{} resolved {} matches to chain={} err={:.3f} second={:.3f}", tG,
                           object.id, list.size(), list[bestIndex].chainId, best, second);
                return;
            }
        } else {
            const int32_t parent = list[bestIndex].chainId;
            const int32_t id = CreateChain(false);
            if (MotionChain* chain = FindChain(id)) {
                chain->parent = parent;
                object.chainId = id;
                return;
            }
        }
    }
    // Also reached when the clear winner could not be joined. The chain stays undecided, but the
    // object may still take the earliest start among the candidates' matching confirmed ends.
    std::vector<int32_t> ids;
    for (const auto& c : list) ids.push_back(c.chainId);
    object.chainId = CreateChain(true);
    InheritStartTime(object, p, tG, ids);
}

// Frees one slot by removing the least valuable chain that nothing depends on, and returns false
// when there is none. When the slot is wanted for an ambiguous chain, only ambiguous chains may
// go, so such a chain never displaces a clear one.
bool Detector::EvictMotionChain(bool makingAmbiguous) {
    std::vector<int32_t> protectedIds;
    for (const auto& c : chains_.chains)
        if (c.parent >= 0) protectedIds.push_back(c.parent);
    // Finished objects are included, because one still moving or confirmed keeps referring to its
    // chain.
    for (const auto* list : {&tracking_.objects, &tracking_.finishedObjects})
        for (const auto& o : *list)
            if (o->state == kMoving || o->state == kConfirmed) protectedIds.push_back(o->chainId);
    const auto isProtected = [&](int32_t id) {
        return std::find(protectedIds.begin(), protectedIds.end(), id) != protectedIds.end();
    };
    const auto usable = [](const MotionChain& c) { return UsableDirection(c.dirValid, c.speed, c.dirX, c.dirY); };
    // True when a should be evicted before b.
    const auto before = [&](const MotionChain& x, const MotionChain& y) {
        // Each rule decides only when those before it are equal. Between two unambiguous chains,
        // one with a single fragment spanning 9 s goes before one with two fragments spanning 1 s,
        // because the fragment count is compared before the span.
        if (x.ambiguous != y.ambiguous) return x.ambiguous;
        const bool xFew = x.objectIds.size() < 2, yFew = y.objectIds.size() < 2;
        if (xFew != yFew) return xFew;
        const double dx = ChainSpanOrZero(x), dy = ChainSpanOrZero(y);
        if (dx != dy) return dx < dy;
        if (usable(x) != usable(y)) return !usable(x);
        if (x.points.size() != y.points.size()) return x.points.size() < y.points.size();
        return FiniteOrLowest(x.lastTime) < FiniteOrLowest(y.lastTime);
    };
    const MotionChain* pick = nullptr;
    for (const auto& c : chains_.chains) {
        if (!c.ended || !c.pending.empty() || c.parent >= 0 || c.durationPending || isProtected(c.id)) continue;
        if (makingAmbiguous && !c.ambiguous) continue;
        if (!pick || before(c, *pick)) pick = &c;
    }
    if (!pick) return false;
    // Copied because pick points into the list that is erased from below.
    const int32_t id = pick->id;
    log->debug(
        "Builtin motion-chain capacity evict chain={} ambiguous={} fragments={} points={} direction={} "
        "duration={:.3f} last_observation={:.3f}",
        id, pick->ambiguous, pick->objectIds.size(), pick->points.size(), usable(*pick), ChainSpanOrZero(*pick),
        pick->lastTime);
    std::erase_if(tracking_.trackEnds, [id](const TrackEnd& e) { return e.chainId == id; });
    std::erase_if(chains_.chains, [id](const MotionChain& c) { return c.id == id; });
    return true;
}

// Folds source into target, which keeps its id, and removes source. A missing chain gives false
// with nothing changed; merging a chain with itself succeeds without marking it ambiguous.
bool Detector::MergeChains(int32_t target, int32_t source, bool markAmbiguous) {
    MotionChain* a = FindChain(target);
    MotionChain* k = FindChain(source);
    if (!a || !k) return false;
    if (target == source) return true;

    a->points.insert(a->points.end(), k->points.begin(), k->points.end());
    // Restores time order across both chains and drops duplicate points before the limit is
    // checked.
    SortChainPoints(a->points);
    // Each pass keeps every second point plus the last, so 10 points become 6 and the whole time
    // span stays covered. The break prevents an endless loop when thinning can remove no more.
    while (a->points.size() > kChainPointsMax) {
        const size_t before = a->points.size();
        ThinChainPoints(*a);
        if (a->points.size() == before) break;
    }
    // Ids beyond the limit are left out of the list, yet their objects are still moved to the
    // target further down.
    for (int32_t id : k->objectIds) {
        if (a->objectIds.size() >= kChainIdsMax) break;
        if (std::find(a->objectIds.begin(), a->objectIds.end(), id) == a->objectIds.end()) a->objectIds.push_back(id);
    }
    // The end and the direction are taken together from the chain seen later, so they describe the
    // same motion; on equal times the target keeps its own.
    if (k->lastTime > a->lastTime) {
        a->lastRect = k->lastRect;
        a->lastTime = k->lastTime;
        a->dirX = k->dirX;
        a->dirY = k->dirY;
        a->speed = k->speed;
        a->dirValid = k->dirValid;
    }
    if (!k->pending.empty()) {
        // The earlier deadline holds for the joined entries, so no entry waits longer because of
        // the merge. The deadline of an empty list is ignored.
        a->pendingDeadline = a->pending.empty() ? k->pendingDeadline : std::min(a->pendingDeadline, k->pendingDeadline);
        for (auto& c : k->pending) a->pending.push_back(std::move(c));
        k->pending.clear();
    }
    a->durationPending = a->durationPending || k->durationPending;
    a->staged += k->staged;
    a->released += k->released;
    a->rejected += k->rejected;
    a->overflowReleased += k->overflowReleased;
    a->ambiguous = a->ambiguous || k->ambiguous || markAmbiguous;

    // Ends and objects must carry the target's id before source is erased, or later lookups of
    // their chain would fail.
    for (auto& e : tracking_.trackEnds)
        if (e.chainId == source) e.chainId = target;
    bool active = false;
    for (const auto* list : {&tracking_.objects, &tracking_.finishedObjects})
        for (const auto& o : *list) {
            if (o->chainId == source) o->chainId = target;
            // Finished objects are moved over too, but only one still tracked keeps the merged
            // chain from ending.
            if (list == &tracking_.objects && o->chainId == target && (o->state == kMoving || o->state == kConfirmed))
                active = true;
        }
    for (auto& c : chains_.chains)
        if (c.parent == source) c.parent = target;
    if (a->parent == source) a->parent = -1;
    a->ended = target < 0 || !active;
    // If either chain was held for its duration, the pending entries of both are rejected
    // together.
    if (a->durationPending && !a->pending.empty()) RejectChainPending(*a, "chain_duration_pending", true);
    // Comes last because both pointers refer into this list and the erase may invalidate them.
    std::erase_if(chains_.chains, [source](const MotionChain& c) { return c.id == source; });
    return true;
}

}  // namespace Simd::Motion::Detector
