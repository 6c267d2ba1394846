// Object tracking: retire ended tracks, link objects to this frame's regions,
// create objects for unclaimed regions and promote objects that move.

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture/detector/detector.h"
#include "capture/detector/geometry.h"
#include "capture/detector/path_connectivity.h"

namespace Simd::Motion::Detector {

namespace {

const char* StateWord(int32_t state) {
    switch (state) {
        case kMoving:
            return "Moving";
        case kConfirmed:
            return "Confirmed";
        default:
            return "Static";
    }
}

// Needs a non-empty trajectory, as do LastCentre and everything built on them; callers test for
// absorbed objects first.
Point FirstCentre(const Object& o) {
    return RoundedCentre(o.trajectory.front()->rect);
}
Point LastCentre(const Object& o) {
    return RoundedCentre(o.trajectory.back()->rect);
}

// At least 3 points with first and last centres under 10 pixels apart.
bool Stationary(const Object& o) {
    return o.trajectory.size() >= 3 && SquaredDistance(FirstCentre(o), LastCentre(o)) < 100;
}

}  // namespace

// Drops the oldest frames from the front, so the newest survive. A negative limit counts as zero
// and empties the list.
void Detector::TrimFrames(std::vector<std::shared_ptr<vtFrame>>& frames) const {
    const int64_t limit = std::max<int64_t>(options.TrackingTrajectoryMax, 0);
    if (static_cast<int64_t>(frames.size()) > limit)
        frames.erase(frames.begin(), frames.begin() + (static_cast<int64_t>(frames.size()) - limit));
}

// Repeats the last step once, without regard to the time between points: centres (100,48) then
// (110,50) predict (120,52). A single point predicts itself.
Point Detector::PredictedPosition(const Object& object) const {
    const Point last = LastCentre(object);
    if (object.trajectory.size() < 2) return last;
    const Point prev = RoundedCentre(object.trajectory[object.trajectory.size() - 2]->rect);
    return {2 * last.x - prev.x, 2 * last.y - prev.y};
}

// Covers both staying near the base box and moving on to the predicted position. A 10x6 base with
// margin 5 grows to 20x16, and the square around the prediction then has half side 10. LinkObjects
// passes the last box as base, CreateObjects the averaged one.
Rect Detector::SearchBox(const Object& object, const Rect& base, int64_t margin) const {
    const Rect grown = Grow(base, margin);
    if (object.trajectory.size() < 2) return grown;
    const int64_t w = base.Width() + 2 * margin, h = base.Height() + 2 * margin;
    const int64_t half = std::max(w, h) / 2;
    const Point p = PredictedPosition(object);
    const Rect square{p.x - half, p.y - half, p.x + half, p.y + half};
    // A grown box without area adds nothing to search, so the square alone is used.
    if (w * h == 0) return square;
    if (half == 0) return grown;
    return Union(grown, square);
}

// The order matters. Retiring first keeps ended tracks from claiming regions of this frame, and
// linking before creating leaves just the unclaimed regions to start new objects.
MeteorList Detector::TrackObjects() {
    for (auto& object : tracking_.objects) {
        if (object->state != kMoving) continue;
        object->frames.push_back(intake_.current_frame);
        TrimFrames(object->frames);
    }
    MeteorList result = RetireObjects();
    LinkObjects();
    CreateObjects();
    return result;
}

// Sorts the objects into kept and finished lists and swaps the kept one in at the end. The object
// list itself stays unchanged during the loop, because MergeContinuation and the chain check
// search all of it, including objects already handled.
MeteorList Detector::RetireObjects() {
    MeteorList result;
    const double t = intake_.currentTime;
    tracking_.finishedObjects.clear();
    // Ends must outlive both matching windows, the short one of five remove times and the longer
    // pending hold, so the larger value decides when they expire.
    const double hold = std::max(PendingHoldSeconds(options), 5 * options.TrackingRemoveTime);
    std::erase_if(tracking_.trackEnds, [&](const TrackEnd& e) { return t - e.endTime > hold; });

    tracking_.keptObjects.clear();
    for (size_t index = 0; index < tracking_.objects.size(); ++index) {
        const std::shared_ptr<Object>& holder = tracking_.objects[index];
        Object& o = *holder;
        // An object absorbed by a continuation has no points left; it simply goes.
        if (o.trajectory.empty()) {
            // The absorbed object may sit before or after its absorber in the list. If after, it
            // is dropped in this same pass; if before and already kept, it goes in the next one.
            tracking_.finishedObjects.push_back(holder);
            continue;
        }
        const double gap = t - o.trajectory.back()->time;
        const size_t points = o.trajectory.size();
        if (o.state == kDeleted) {
            if (gap > options.TrackingRemoveTime) {
                o.reason = kReasonRemoved;
                tracking_.finishedObjects.push_back(holder);
                log->trace("[DEL] t={:.3f} Obj#{} Deleted→removed gap={:.3f}s traj={}", t, o.id, gap, points);
            }
            continue;
        }
        if (o.state == kConfirmed) {
            // Collects one trailing frame per pass. With a count of 3, the first two passes keep
            // the object and the third goes straight on to the merge and the decision. A new link
            // resets the counter in AppendTrackPoint.
            if (o.postFrames < options.FrameBufferCount) {
                o.frames.push_back(intake_.current_frame);
                ++o.postFrames;
                if (o.postFrames < options.FrameBufferCount) {
                    tracking_.keptObjects.push_back(holder);
                    continue;
                }
            }
            // A continuation merged in is decided by the next pass, so that it
            // still counts as a confirmed member of its chain in this frame.
            if (MergeContinuation(o)) {
                tracking_.keptObjects.push_back(holder);
                continue;
            }
            if (auto meteor = DecideMeteor(o, "deleted")) result.push_back(std::move(meteor));
            tracking_.finishedObjects.push_back(holder);
            continue;
        }
        if (o.state == kMoving) {
            // Measured from startTime, which may have been inherited from an earlier track, and
            // tested before the gap, so an overlong object is rejected even while it is still
            // being linked.
            const double duration = o.trajectory.back()->time - o.startTime;
            if (duration > options.DurationLimit) {
                o.reason = kReasonDuration;
                log->trace("[DEL] t={:.3f} Obj#{} Moving→REJECT_DURATION dur={:.3f}s > limit={:.1f}s traj={}", t, o.id,
                           duration, options.DurationLimit, points);
                RecordTrackEnd(&o, false);
                o.state = kDeleted;
                o.frames.clear();
                tracking_.finishedObjects.push_back(holder);
            } else if (gap <= options.TrackingRemoveTime) {
                tracking_.keptObjects.push_back(holder);
            } else if (points < 2) {
                // One point gives no path to confirm. The rescue may still add to the result, and
                // the too-short reason is set only when it declines; the object ends either way.
                if (!RescueShortTrack(o, "DEL", result)) {
                    o.reason = kReasonTooShort;
                    log->trace("[DEL] t={:.3f} Obj#{} Moving→REJECT_TOOSHORT traj={}", t, o.id, points);
                }
                RecordTrackEnd(&o, false);
                o.state = kDeleted;
                tracking_.finishedObjects.push_back(holder);
            } else {
                // Confirming does not yet decide anything: the object stays in the list to gather
                // its trailing frames, and the decision comes from the confirmed branch in a later
                // pass.
                RecordTrackEnd(&o, true);
                const Point last = LastCentre(o);
                log->trace("[DEL] t={:.3f} Obj#{} Moving→Confirmed gap={:.3f}s traj={} dur={:.3f}s last=({},{})", t,
                           o.id, gap, points, o.lastTime - o.startTime, last.x, last.y);
                o.state = kConfirmed;
                tracking_.keptObjects.push_back(holder);
            }
            continue;
        }
        // Static.
        if (gap <= options.TrackingRemoveTime) {
            tracking_.keptObjects.push_back(holder);
            continue;
        }
        o.reason = kReasonRemoved;
        log->trace("[DEL] t={:.3f} Obj#{} Static→removed gap={:.3f}s traj={}", t, o.id, gap, points);
        if (o.chainId >= 0) {
            if (MotionChain* chain = FindChain(o.chainId)) {
                bool active = false;
                for (const auto& other : tracking_.objects)
                    if (other.get() != &o && other->chainId == o.chainId &&
                        (other->state == kMoving || other->state == kConfirmed))
                        active = true;
                // The chain stays while it lists object ids or has another moving or confirmed
                // member, and counts as ended once no such member remains. With neither, it is
                // erased, after which the chain pointer must not be used.
                if (!chain->objectIds.empty() || active) {
                    chain->ended = !active;
                } else {
                    const int32_t id = o.chainId;
                    std::erase_if(chains_.chains, [id](const MotionChain& c) { return c.id == id; });
                }
            }
        }
        o.chainId = -1;
        o.chainSynced = 0;
        tracking_.finishedObjects.push_back(holder);
    }
    // Swapping hands over the kept list without copying its holders. Finished objects stay
    // referenced by finishedObjects until the next pass clears it.
    tracking_.objects.swap(tracking_.keptObjects);
    tracking_.keptObjects.clear();
    return result;
}

// Looks for a track that ended shortly before this one began and whose last box, with margins,
// overlaps this one's first box. The first fit in list order wins, not the nearest. Its points and
// frames are put in front of this object's, which keeps its own id and state.
bool Detector::MergeContinuation(Object& o) {
    const auto& first = o.trajectory.front();
    const double firstTime = first->time;
    const Rect firstBox = Grow(first->rect, MarginSingle(first->rect, options.TrackingAdditionalLinking));
    // Rounds the limit to single precision before comparing, so a setting of 0.3 held as a double
    // becomes about 0.30000001.
    const double window = static_cast<double>(static_cast<float>(options.TrackingRemoveTime));
    Object* earlier = nullptr;
    for (const auto& candidate : tracking_.objects) {
        Object& r = *candidate;
        if (&r == &o || r.state == kDeleted || r.trajectory.empty()) continue;
        const auto& last = r.trajectory.back();
        // The earlier track must end no later than this one starts; equal times are accepted.
        if (last->time > firstTime || firstTime - last->time > window) continue;
        if (!Overlaps(Grow(last->rect, MarginSingle(last->rect, options.TrackingAdditionalLinking)), firstBox))
            continue;
        earlier = &r;
        break;
    }
    if (!earlier) return false;
    Object& r = *earlier;

    o.trajectory.insert(o.trajectory.begin(), r.trajectory.begin(), r.trajectory.end());
    // Start position and time must follow the new first point, since classification measures the
    // shift from the one and the duration checks count from the other.
    const Point start = FirstCentre(o);
    o.startX = start.x;
    o.startY = start.y;
    o.startTime = o.trajectory.front()->time;
    const size_t post = std::min<size_t>(static_cast<size_t>(std::max(r.postFrames, 0)), r.frames.size());
    // The earlier object's trailing frames were taken after its own end, so they are left out: of
    // 12 frames with postFrames 3, the first 9 move over. The count is clamped so that the end
    // iterator cannot pass the beginning.
    o.frames.insert(o.frames.begin(), r.frames.begin(), r.frames.end() - static_cast<std::ptrdiff_t>(post));
    // The empty trajectory marks the object as absorbed; linking, creation and later merges skip
    // it, and RetireObjects drops it.
    r.trajectory.clear();
    r.frames.clear();
    r.state = kDeleted;

    MotionChain* a = FindChain(o.chainId);
    MotionChain* b = FindChain(r.chainId);
    bool tookId = false;
    // Both objects should end up in one chain. Two different chains are merged under this object's
    // id, and a lone chain is shared with the object that has none. If the merge is refused, both
    // keep their own ids.
    if (a && b && a->id == b->id) {
        r.chainId = a->id;
        tookId = true;
    } else if (a && b) {
        const int32_t aId = a->id;
        if (MergeChains(aId, b->id, true)) {
            o.chainId = aId;
            r.chainId = aId;
            r.chainSynced = r.trajectory.size();
            tookId = true;
        }
    } else if (a) {
        r.chainId = a->id;
        tookId = true;
    } else if (b) {
        o.chainId = b->id;
        tookId = true;
    }
    // The joined track counts as fully synced with the chain. Without a shared chain the old count
    // stays.
    if (tookId) o.chainSynced = o.trajectory.size();
    log->trace("[DEL] t={:.3f} Obj#{} merged with Obj#{}", intake_.currentTime, o.id, r.id);
    return true;
}

// Works greedily in list order: each object takes the free region nearest its predicted position,
// and a claimed region is closed to the objects after it. An object therefore has priority over
// those behind it in the list.
void Detector::LinkObjects() {
    const double t = intake_.currentTime;
    const bool traceOn = log->should_log(spdlog::level::trace);
    for (auto& holder : tracking_.objects) {
        Object& o = *holder;
        if (o.state == kDeleted || o.trajectory.empty()) continue;
        // A confirmed object that hardly moved takes no more regions, which leaves them free for
        // others.
        if (o.state == kConfirmed && Stationary(o)) continue;
        if (!segmentation_.regions.empty()) {
            const Point pred = PredictedPosition(o);
            const Point last = LastCentre(o);
            if (traceOn)
                log->trace("[LNK] t={:.3f} Obj#{}/{} traj={} last=({},{}) pred=({},{}) dur={:.3f}s", t, o.id,
                           StateWord(o.state), o.trajectory.size(), last.x, last.y, pred.x, pred.y,
                           o.lastTime - o.startTime);
            const Rect& lastBox = o.trajectory.back()->rect;
            const Rect objectBox = SearchBox(o, lastBox, Margin(lastBox, options.TrackingAdditionalLinking));
            std::shared_ptr<MovingRegion> best;
            int64_t bestDist = std::numeric_limits<int64_t>::max();
            for (size_t i = 0; i < segmentation_.regions.size(); ++i) {
                const auto& region = segmentation_.regions[i];
                // A region is free if it was never claimed or if its owner no longer exists.
                if (!region->owner.expired() ||
                    BelowBottomBoundary(region->point, geometry_.scale, geometry_.frameSize.height))
                    continue;
                const Point c = region->point;
                const Rect regionBox = Grow(region->rect, Margin(region->rect, options.TrackingAdditionalLinking));
                const int64_t dist = SquaredDistance(c, pred);
                if (!Overlaps(regionBox, objectBox)) {
                    log->trace("  [LNK] Obj#{} → R{}({},{}) SKIP_NOOVERLAP dist²={}", o.id, i, c.x, c.y, dist);
                    continue;
                }
                if (options.LinkAngleThreshold > 0 && o.trajectory.size() >= 2) {
                    const float sx = static_cast<float>(c.x - last.x), sy = static_cast<float>(c.y - last.y);
                    const float s2 = sx * sx + sy * sy;
                    // Direction is compared only when both vectors are long enough to mean
                    // something: the new step at least 5 px, the history at least 3 px.
                    if (s2 >= 25.0f) {
                        // The heading spans up to five steps back, which evens out jitter between
                        // neighbouring points.
                        const size_t k = std::min<size_t>(o.trajectory.size() - 1, 5);
                        const Point back = RoundedCentre(o.trajectory[o.trajectory.size() - 1 - k]->rect);
                        const float hx = static_cast<float>(last.x - back.x), hy = static_cast<float>(last.y - back.y);
                        const float h2 = hx * hx + hy * hy;
                        if (h2 >= 9.0f) {
                            const float dot = hx * sx + hy * sy;
                            // linkCosine is compared with a squared cosine, and a track of at most
                            // three points gets half the limit. For history (10,0) and step (6,8)
                            // the squared cosine is 3600/10000=0.36: a setting of 0.5 rejects it
                            // on a long track but accepts it on a short one, where the limit is
                            // 0.25.
                            const float c2 = k <= 2 ? options.linkCosine / 2 : options.linkCosine;
                            // Squaring avoids the roots but loses the sign, so the separate test
                            // on dot is what rejects a step backwards.
                            if (!(dot >= 0 && dot * dot > c2 * h2 * s2)) {
                                log->trace("  [LNK] Obj#{} → R{}({},{}) SKIP_ANGLE dist²={}", o.id, i, c.x, c.y, dist);
                                continue;
                            }
                        }
                    }
                }
                if (StepLeavesPace(o, *region)) {
                    log->trace("  [LNK] Obj#{} → R{}({},{}) SKIP_OUTRUN dist²={}", o.id, i, c.x, c.y, dist);
                    continue;
                }
                // Placed last so that the difference image is examined only for regions that
                // passed all the other tests.
                if (options.StrictConnectivity &&
                    !PathIsConnected(o, *region, difference_.diff, geometry_.workSize.width,
                                     geometry_.workSize.height)) {
                    log->trace("  [LNK] Obj#{} → R{}({},{}) SKIP_PATH dist²={}", o.id, i, c.x, c.y, dist);
                    continue;
                }
                // The strict comparison keeps the earlier region when two are equally far.
                if (dist < bestDist) {
                    bestDist = dist;
                    best = region;
                }
            }
            if (best) {
                log->debug("[LNK] t={:.3f} Obj#{} → R({},{}) LINKED dist²={} traj_len={}", t, o.id, best->point.x,
                           best->point.y, bestDist, o.trajectory.size() + 1);
                AppendTrackPoint(o, best);
                // The trajectory holds the region strongly while the region refers back weakly, so
                // the two do not keep each other alive.
                best->owner = holder;
                if (OutrunsChain(o)) LeaveChain(o);
                // Checked again here because the new point may have pushed the track past the
                // limit. The object remains in the list as deleted until the next retirement, and
                // its region stays claimed, so CreateObjects does not start a new object from it.
                if (o.lastTime - o.startTime > options.DurationLimit) {
                    log->debug("[LNK] t={:.3f} Obj#{} DELETED dur={:.3f}s > limit={:.1f}s linear={}", t, o.id,
                               o.lastTime - o.startTime, options.DurationLimit, o.linear);
                    o.reason = kReasonDuration;
                    RecordTrackEnd(&o, false);
                    o.state = kDeleted;
                    o.frames.clear();
                }
            } else {
                log->debug("[LNK] t={:.3f} Obj#{} NO_LINK last=({},{}) pred=({},{}) traj={}", t, o.id, last.x, last.y,
                           pred.x, pred.y, o.trajectory.size());
            }
        }
        // Moving and confirmed objects may already have received this frame earlier in the pass;
        // the comparison prevents a duplicate. Objects that found no region get the frame too.
        if (o.frames.empty() || o.frames.back() != intake_.current_frame) {
            o.frames.push_back(intake_.current_frame);
            TrimFrames(o.frames);
        }
    }
}

// Starts an object for each free region that no static or moving object is likely to explain.
// Objects created earlier in this loop are already in the list, so they can suppress later regions
// of the same frame.
void Detector::CreateObjects() {
    const double t = intake_.currentTime;
    for (const auto& region : segmentation_.regions) {
        const Point c = region->point;
        if (!region->owner.expired() || BelowBottomBoundary(c, geometry_.scale, geometry_.frameSize.height)) continue;
        const Rect& r = region->rect;
        bool suppressed = false;
        for (const auto& holder : tracking_.objects) {
            const Object& o = *holder;
            if (o.state == kConfirmed || o.state == kDeleted || o.trajectory.empty()) continue;
            // A moving object that has stayed in place does not block new objects around it.
            if (o.state == kMoving && Stationary(o)) continue;
            const Rect box = SearchBox(o, o.averagedRect, Margin(o.averagedRect, options.TrackingAdditionalLinking));
            // The right and bottom edges are exclusive: a box from 10 to 20 contains 10 but not
            // 20.
            if (box.left <= c.x && c.x < box.right && box.top <= c.y && c.y < box.bottom) {
                suppressed = true;
                break;
            }
        }
        if (suppressed) {
            log->trace("[NEW] t={:.3f} R({},{}) size={}x{} SUPPRESSED by existing object", t, c.x, c.y, r.Width(),
                       r.Height());
            WriteObjectRow(0, "suppressed", r, 0);
            continue;
        }
        if (tracking_.objects.size() < static_cast<size_t>(options.objectsLimit)) {
            auto object = std::make_shared<Object>();
            Object& o = *object;
            o.id = tracking_.nextObjectId++;
            o.position = c;
            o.startX = c.x;
            o.startY = c.y;
            o.averagedRect = r;
            o.boundingRect = r;
            o.trajectory.push_back(region);
            o.startTime = o.lastTime = region->time;
            region->owner = object;
            // AssignChain can move startTime back to that of an earlier track. The old value is
            // kept to detect this, and the duration limit then counts the inherited time as well.
            const double oldStart = o.startTime;
            AssignChain(o, *region);
            if (o.startTime < oldStart)
                log->debug(
                    "[NEW] t={:.3f} Obj#{} at ({},{}) INHERITED timeStart={:.3f} (gap={:.3f}s accumulated={:.3f}s)", t,
                    o.id, c.x, c.y, o.startTime, t - oldStart, t - o.startTime);
            else
                log->debug("[NEW] t={:.3f} Obj#{} at ({},{}) size={}x{} bmax={}", t, o.id, c.x, c.y, r.Width(),
                           r.Height(), region->bmax);
            // Added only after AssignChain, so the chain search does not meet the new object in
            // the list.
            tracking_.objects.push_back(object);
            WriteObjectRow(o.id, "created", r, o.trajectory.size());
            // Seeds the object with buffered frames, so that its clip can begin before the
            // detection.
            o.frames.assign(intake_.frameRing.begin(), intake_.frameRing.end());
            TrimFrames(o.frames);
        } else {
            ++tracking_.objectCapHits;
            // Logs the first ten hits, then every fiftieth: 50, 100, 150 and so on.
            if (tracking_.objectCapHits <= 10 || tracking_.objectCapHits % 50 == 0)
                log->warn("[NEW] object cap reached: objects={} limit={} region=({},{}) size={}x{} hit_count={}",
                          tracking_.objects.size(), options.objectsLimit, c.x, c.y, r.Width(), r.Height(),
                          tracking_.objectCapHits);
            WriteObjectRow(0, "object_cap", r, 0);
        }
    }
}

// Promotes a static object once it is old enough and far enough from its start. The distance is a
// straight line, not path length, so jitter around one place does not add up. The threshold is
// compared with the square: a shift of (6,8) counts as 100.
void Detector::ClassifyObjects() {
    const double t = intake_.currentTime;
    for (auto& holder : tracking_.objects) {
        Object& o = *holder;
        if (o.state != kStatic || o.trajectory.empty()) continue;
        const Point p = o.trajectory.back()->point;
        const int64_t shift = (o.startX - p.x) * (o.startX - p.x) + (o.startY - p.y) * (o.startY - p.y);
        if (t - o.startTime >= options.ClassificationTimeMin && shift >= geometry_.shiftThreshold) {
            o.state = kMoving;
            log->debug("[CLS] t={:.3f} Obj#{} Static→Moving shift²={} at ({},{})", t, o.id, shift, p.x, p.y);
        }
    }
}

// Adds the region, then rebuilds the averaged box: its size is the mean of the latest boxes, but
// its centre is that of the newest region, so smoothing does not make the position lag behind.
bool Detector::AppendTrackPoint(Object& object, const std::shared_ptr<MovingRegion>& region) {
    // Restarts the trailing frames, because the track has turned out not to be over.
    if (object.state == kConfirmed) object.postFrames = 0;
    object.trajectory.push_back(region);
    object.lastTime = region->time;

    const size_t n =
        std::min<size_t>(static_cast<size_t>(options.TrackingAveragingHalfRange), object.trajectory.size());
    int64_t l = 0, tp = 0, rt = 0, b = 0;
    for (size_t i = object.trajectory.size() - n; i < object.trajectory.size(); ++i) {
        const Rect& r = object.trajectory[i]->rect;
        l += r.left;
        tp += r.top;
        rt += r.right;
        b += r.bottom;
    }
    const int64_t count = static_cast<int64_t>(n);
    Rect mean{l / count, tp / count, rt / count, b / count};
    const Point target = RoundedCentre(region->rect);
    const Point centre = RoundedCentre(mean);
    const int64_t dx = target.x - centre.x, dy = target.y - centre.y;
    // Boxes {0,0,10,10} and {10,0,24,10} average to {5,0,17,10} with centre (11,5). The newest
    // centre is (17,5), so the box moves by 6 to {11,0,23,10}.
    mean = {mean.left + dx, mean.top + dy, mean.right + dx, mean.bottom + dy};
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    if (w * h == 0) {
        mean = {0, 0, w, h};
    } else if (HasArea(mean)) {
        // Each edge is clipped without crossing its opposite. A box from -20 to -5 gets left=-5,
        // so it ends with zero width rather than inverted.
        if (mean.left < 0) mean.left = std::min<int64_t>(mean.right, 0);
        if (mean.top < 0) mean.top = std::min<int64_t>(mean.bottom, 0);
        if (mean.right > w) mean.right = std::max(mean.left, w);
        if (mean.bottom > h) mean.bottom = std::max(mean.top, h);
    }
    object.averagedRect = mean;
    object.position = target;
    // A box without area is replaced outright, and a region without area is ignored once a real
    // box exists, so an empty rectangle cannot stretch the union.
    if (!HasArea(object.boundingRect))
        object.boundingRect = region->rect;
    else if (HasArea(region->rect))
        object.boundingRect = Union(object.boundingRect, region->rect);
    return true;
}

}  // namespace Simd::Motion::Detector
