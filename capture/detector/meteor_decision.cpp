// Deciding whether a finished track is a meteor: measures, rejection tests in
// a fixed order, the chain's shape, then staging or the result.

#include <algorithm>
#include <cmath>

#include "capture/detector/chain_shape.h"
#include "capture/detector/detector.h"
#include "capture/detector/geometry.h"
#include "records/meteor.h"

namespace Simd::Motion::Detector {

namespace {

// What the rejection tests compare with the options. Distances are in working pixels and dev is a
// fraction of the length. backtrack and cv mean something only when shapeMeasured is set; their 0
// otherwise is not a measurement.
struct TrackMeasures {
    double centroidDist = 0.0;
    double bboxDiag = 0.0;
    double length = 0.0;
    double speed = 0.0;
    float dev = 0.0f;
    bool shapeMeasured = false;
    float backtrack = 0.0f;
    float cv = 0.0f;
};

std::vector<TrackSample> Samples(const Object& o) {
    std::vector<TrackSample> s;
    s.reserve(o.trajectory.size());
    for (const auto& r : o.trajectory)
        s.push_back({static_cast<double>(r->point.x), static_cast<double>(r->point.y), r->time});
    return s;
}

// Centroid distance, box diagonal, length and speed of a track.
void MeasureExtent(const Object& o, double minLength, double duration, TrackMeasures& m) {
    const auto& t = o.trajectory;
    const size_t n = t.size();
    // A track of fewer than two points keeps both distances at 0, and so gets length 0 and speed
    // 0.
    if (n >= 2) {
        m.centroidDist = std::hypot(static_cast<double>(t.back()->point.x - t.front()->point.x),
                                    static_cast<double>(t.back()->point.y - t.front()->point.y));
        Rect box;
        bool started = false;
        for (const auto& r : t) {
            if (!HasArea(r->rect)) continue;
            // The first box with an area is taken as it is; a union with the default box could
            // pull in a corner the track never touched.
            box = started ? Union(box, r->rect) : r->rect;
            started = true;
        }
        if (started) m.bboxDiag = std::hypot(static_cast<double>(box.Width()), static_cast<double>(box.Height()));
    }
    // The length is the larger of the two, except for a track that hardly moved, where a large
    // flickering box must not stand in for motion. With a minimum of 50 and a diagonal of 60, a
    // centroid distance of 10 gives length 10, but one of 20 gives 60.
    if (m.centroidDist < m.bboxDiag && minLength > 0 && m.centroidDist < 0.3 * minLength)
        m.length = m.centroidDist;
    else
        m.length = std::max(m.centroidDist, m.bboxDiag);
    // Uses the centroid distance even where the length came from the box, so a growing blob gains
    // no speed. A zero duration gives 0.
    m.speed = duration > 0 ? m.centroidDist / duration : 0.0;
}

}  // namespace

// A single box whose centre lies below the boundary is enough, wherever it is in the track.
bool Detector::BottomBoundaryHit(const Object& object) const {
    for (const auto& r : object.trajectory)
        if (BelowBottomBoundary(RoundedCentre(r->rect), geometry_.scale, geometry_.frameSize.height)) return true;
    return false;
}

// True when every mask pixel under the box, grown by margin, is non-zero. With no mask loaded
// everything is inside.
bool Detector::InsideRoiMask(const Rect& box, int64_t margin) const {
    if (geometry_.roi_mask.empty() || !geometry_.roi_mask.front().data || geometry_.roi_mask.front().width == 0)
        return true;
    const Image& mask = geometry_.roi_mask.front();
    Rect r = Grow(box, margin);
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    if (HasArea(r)) {
        // Cut to the working image, with right and bottom clamped from the new left and top so
        // they cannot cross. A box wholly outside collapses to no width or height and counts as
        // not inside.
        r.left = std::clamp<int64_t>(r.left, 0, w);
        r.top = std::clamp<int64_t>(r.top, 0, h);
        r.right = std::clamp<int64_t>(r.right, r.left, w);
        r.bottom = std::clamp<int64_t>(r.bottom, r.top, h);
    }
    if (r.Width() <= 0 || r.Height() <= 0) return false;
    // Keeps the row reads within the mask's own width and height.
    r.right = std::min<int64_t>(r.right, static_cast<int64_t>(mask.width));
    r.bottom = std::min<int64_t>(r.bottom, static_cast<int64_t>(mask.height));
    for (int64_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* row = mask.Row(static_cast<uint64_t>(y));
        for (int64_t x = r.left; x < r.right; ++x)
            if (row[x] == 0) return false;
    }
    return true;
}

// Needs at least one trajectory point, which the callers check. The ends and the copied trajectory
// stay in working pixels while the box is multiplied up to frame pixels: at scale 2, a left edge
// of 50 becomes 100.
std::shared_ptr<Meteor> Detector::BuildMeteor(const Object& o, double duration) const {
    auto meteor = MakeMeteor();
    Meteor& m = *meteor;
    const Point begin = RoundedCentre(o.trajectory.front()->rect);
    const Point end = RoundedCentre(o.trajectory.back()->rect);
    m.beginX = static_cast<int32_t>(begin.x);
    m.beginY = static_cast<int32_t>(begin.y);
    m.endX = static_cast<int32_t>(end.x);
    m.endY = static_cast<int32_t>(end.y);
    m.eventTime = o.startTime;
    m.duration = duration;
    m.trajectory.reserve(o.trajectory.size());
    for (const auto& r : o.trajectory) {
        m.box.left = std::min(m.box.left, r->rect.left * geometry_.scale);
        m.box.top = std::min(m.box.top, r->rect.top * geometry_.scale);
        m.box.right = std::max(m.box.right, r->rect.right * geometry_.scale);
        m.box.bottom = std::max(m.box.bottom, r->rect.bottom * geometry_.scale);
        TrajectoryPoint p;
        p.flag = r->label;
        p.rect = {r->rect.left, r->rect.top, r->rect.right, r->rect.bottom};
        p.time = r->time;
        p.point = {r->point.x, r->point.y};
        p.bmax = r->bmax;
        p.bavg = r->bavg;
        // The 64-bit sum is capped before narrowing, as a large bright region could exceed 32
        // bits.
        p.bsum = static_cast<int32_t>(std::min<int64_t>(r->bsum, INT32_MAX));
        p.bcnt = r->bcnt;
        m.trajectory.push_back(p);
    }
    return meteor;
}

// Makes a meteor without any rejection test; null for an empty track. The frames are copied rather
// than moved, so the object still has its own afterwards.
std::shared_ptr<Meteor> Detector::MakeMeteorFromTrack(const Object& object) const {
    if (object.trajectory.empty()) return nullptr;
    const size_t n = object.trajectory.size();
    double duration = object.lastTime - object.startTime;
    // A single point spans no time, so it gets at least two frame intervals: 0.08 s at an interval
    // of 0.04.
    if (n < 2) duration = std::max(duration, 2 * intake_.frameInterval);
    auto meteor = BuildMeteor(object, duration);
    meteor->frames = object.frames;
    if (n < 2) {
        const Rect& r = object.trajectory.front()->rect;
        // With one point there is no path to measure, so the box diagonal stands in for the
        // length.
        meteor->length = std::hypot(static_cast<double>(r.Width()), static_cast<double>(r.Height()));
        meteor->speed = 0.0;
    } else {
        TrackMeasures m;
        MeasureExtent(object, options.MinLength, duration, m);
        meteor->length = m.length;
        meteor->speed = m.speed;
    }
    return meteor;
}

// Measures the chain in stages and returns as soon as the next one lacks data. evaluated is set
// only when the shape was judged, so a missing, ambiguous or short chain comes back without a
// verdict. A limit of 0 or less turns off the shape verdicts but not the hold check.
ChainEvaluation Detector::EvaluateChain(int32_t chainId, float limit) {
    ChainEvaluation e;
    const MotionChain* chain = FindChain(chainId);
    if (!chain) return e;
    e.fragments = chain->objectIds.size();
    e.points = chain->points.size();
    if (!chain->points.empty()) {
        const double d = chain->lastTime - chain->points.front().time;
        if (std::isfinite(d) && d >= 0) {
            e.chainDuration = d;
            const double hold = PendingHoldSeconds(options);
            // A chain of several fragments that has lasted longer than the waiting time is over
            // its hold. This is settled before the shape tests, so it is known even when there are
            // too few points for them.
            if (!chain->ambiguous && e.fragments >= 2 && hold > 0) {
                e.holdKnown = true;
                e.overHold = d > hold;
                e.suspicious = e.overHold;
            }
        }
    }
    if (chain->ambiguous || e.fragments < 1 || e.points < 6) return e;
    const double s = std::max(DiagonalScale(), 1.0);
    const auto& pts = chain->points;
    const ChainShape st = ChainShapeStats(pts, pts.size());
    e.displacement = st.displacement;
    e.pathLength = st.path;
    e.winding = st.winding;
    double lateral = 0.0;
    // The general shape test also covers chains of one fragment. When it rejects, the finer
    // measures below are not needed and keep their defaults.
    if (limit > 0 && ChainShapeRejected(st, s, e.fragments > 1, lateral)) {
        e.lateral = lateral;
        e.evaluated = e.suspicious = true;
        return e;
    }
    const double dx = double(pts.back().x) - pts.front().x, dy = double(pts.back().y) - pts.front().y;
    // The measures below compare the fragments with one straight line, which needs two fragments
    // and a displacement long enough to give that line a direction.
    if (e.fragments <= 1 || !std::isfinite(e.displacement) || e.displacement < 20 * s || (dx == 0 && dy == 0)) return e;
    double largest = 0.0;
    for (const auto& p : pts)
        largest = std::max(largest, std::abs((p.x - pts.front().x) * dy - (p.y - pts.front().y) * dx));
    // Largest sideways distance as a share of the chord. For a chord (30, 40) and a point at (25,
    // 0) the cross product is 1000: dev is 1000 / 2500 = 0.4, and lateral below is 1000 / 50 = 20
    // pixels.
    const double dev = largest / (dx * dx + dy * dy);
    if (!std::isfinite(dev)) return e;
    e.dev = static_cast<float>(dev);
    e.lateral = largest / e.displacement;
    const size_t n = pts.size();
    // Turn between the first four steps and the last four; ten points keep them apart. If either
    // stretch is under 20·s pixels, turn keeps its default.
    if (e.fragments > 3 && n > 9) {
        const double ax = double(pts[4].x) - pts[0].x, ay = double(pts[4].y) - pts[0].y;
        const double bx = double(pts[n - 1].x) - pts[n - 5].x, by = double(pts[n - 1].y) - pts[n - 5].y;
        const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
        if (la >= 20 * s && lb >= 20 * s)
            e.turn =
                static_cast<float>(std::acos(std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0)) * 180.0 / M_PI);
    }
    e.evaluated = true;
    const float g = HeadingLimit();
    const bool turnHit = g > 0 && e.fragments > 3 && n > 9 && e.turn > g;
    const bool lateralHit = e.fragments > 2 && n > 7 && e.displacement >= 200 * s && e.lateral > 8 * s;
    // An over-hold chain stays suspicious whatever its shape. The caller tells the two causes
    // apart by overHold.
    e.suspicious = e.overHold || (limit > 0 && (e.dev > limit || turnHit || lateralHit));
    return e;
}

// Decides one finished track. The meteor is returned only if it passes every test and no chain
// holds it back; null means rejected or staged. The tests run in a fixed order and the first that
// fails gives the reason.
std::shared_ptr<Meteor> Detector::DecideMeteor(Object& o, const char* stage) {
    if (o.trajectory.empty()) return nullptr;
    const double t = intake_.currentTime;
    const size_t traj = o.trajectory.size();
    // Tested before a meteor is built. No meteor takes over the frames here, so they are released
    // at once.
    if (BottomBoundaryHit(o)) {
        o.reason = kReasonBottomBoundary;
        o.frames.clear();
        log->trace("[{}] t={:.3f} Obj#{} REJECT_BOTTOM_MASK boundary_y={}", stage, t, o.id, 900);
        return nullptr;
    }
    // Must come before the chain is evaluated and the meteor staged, since both go by o.chainId.
    if (OutrunsChain(o)) LeaveChain(o);
    const double duration = o.lastTime - o.startTime;
    auto meteor = BuildMeteor(o, duration);
    Meteor& m = *meteor;
    // The frames pass to the meteor, so a rejection from here on drops them with it. The clear is
    // needed because a moved-from container may still hold something.
    m.frames = std::move(o.frames);
    o.frames.clear();

    TrackMeasures ms;
    MeasureExtent(o, options.MinLength, duration, ms);
    // Sideways deviation over length squared. A point 10 off a chord of 100 gives 1000 / 10000 =
    // 0.1, but if the box made the length 125 the same point gives 0.064. The length check keeps
    // the divisor at 1 or more.
    if (traj >= 3 && ms.length >= 1) {
        const auto& p = o.trajectory;
        const double x0 = double(p.front()->point.x), y0 = double(p.front()->point.y);
        const double dx = double(p.back()->point.x) - x0, dy = double(p.back()->point.y) - y0;
        double largest = 0.0;
        // The first and last points lie on the chord by definition and are left out.
        for (size_t i = 1; i + 1 < traj; ++i)
            largest = std::max(largest, std::abs((p[i]->point.x - x0) * dy - (p[i]->point.y - y0) * dx));
        ms.dev = static_cast<float>(largest / (ms.length * ms.length));
    }
    // Measured only if one of the two options is on. Under four points or 10 pixels of travel,
    // centre jitter would dominate, so neither shape test applies.
    if ((options.monotonicMaxBacktrack > 0 || options.speedCVMax > 0) && traj >= 4 && ms.centroidDist >= 10) {
        const auto samples = Samples(o);
        ms.shapeMeasured = true;
        ms.backtrack = BacktrackFraction(samples, 2.5);
        ms.cv = SpeedVariation(samples, intake_.frameGaps.Usual());
    }
    m.length = ms.length;
    m.speed = ms.speed;
    if (ms.shapeMeasured) {
        // With the backtrack test off but the speed variation test on, the flag is still set,
        // against 0.25.
        const float limit = options.monotonicMaxBacktrack > 0 ? options.monotonicMaxBacktrack : 0.25f;
        m.flag_a = ms.backtrack <= limit;
    }

    // Shared end of the rejections below: stores the reason, writes the decision row and records
    // that the track ended without a meteor. Its null is what DecideMeteor returns.
    const auto reject = [&](int32_t reason, const char* word, const ChainEvaluation* e) {
        o.reason = reason;
        WriteDecisionRow(stage, o.id, "reject", word, m, ms.centroidDist, ms.bboxDiag, ms.dev, traj, o.chainId, e);
        RecordTrackEnd(&o, false);
        return nullptr;
    };
    // A negative limit turns the test off. The comparison includes equality, so a limit of 0 still
    // rejects a track that did not move.
    if (options.PixelSpeedLimit >= 0 && ms.speed <= options.PixelSpeedLimit) {
        log->trace("[{}] t={:.3f} Obj#{} REJECT_SPEED speed={:.1f} < limit={:.1f} dur={:.3f}s traj={}", stage, t, o.id,
                   ms.speed, options.PixelSpeedLimit, duration, traj);
        // A fragment that stood still is no piece of a moving chain it was
        // taken into: damage ahead of a meteor shows like this.
        if (JoinedAChain(o)) LeaveChain(o);
        return reject(kReasonSpeed, "speed", nullptr);
    }
    if (options.MinLength > 0 && ms.length < options.MinLength) {
        log->trace("[{}] t={:.3f} Obj#{} REJECT_LENGTH len={:.1f} < limit={:.1f} dur={:.3f}s traj={}", stage, t, o.id,
                   ms.length, options.MinLength, duration, traj);
        return reject(kReasonLength, "length", nullptr);
    }
    if (options.MaxDeviationRatio > 0 && ms.dev > options.MaxDeviationRatio) {
        log->trace("[{}] t={:.3f} Obj#{} REJECT_DEVIATION dev={:.3f} > limit={:.3f} dur={:.3f}s traj={}", stage, t,
                   o.id, ms.dev, options.MaxDeviationRatio, duration, traj);
        return reject(kReasonDeviation, "deviation", nullptr);
    }
    if (options.monotonicMaxBacktrack > 0 && ms.shapeMeasured && ms.backtrack > options.monotonicMaxBacktrack) {
        log->trace("[{}] t={:.3f} Obj#{} REJECT_MONOTONIC backtrack={:.2f} > limit={:.2f} traj={}", stage, t, o.id,
                   ms.backtrack, options.monotonicMaxBacktrack, traj);
        return reject(kReasonMonotonic, "monotonic", nullptr);
    }
    if (options.speedCVMax > 0 && ms.shapeMeasured && ms.cv > options.speedCVMax) {
        log->trace("[{}] t={:.3f} Obj#{} REJECT_SPEED_CV cv={:.2f} > limit={:.2f} traj={}", stage, t, o.id, ms.cv,
                   options.speedCVMax, traj);
        return reject(kReasonSpeedVariation, "speed_cv", nullptr);
    }

    const char* word = "accepted";
    // Catches tracks whose length comes from the box rather than from travel. With a dominance of
    // 3 and a minimum ratio of 0.2, a centroid distance of 10 and a length of 60 qualify: 60 > 30
    // and 0.17 < 0.2.
    if (options.BboxDominance > 0 && options.BboxMinRatio > 0) {
        const double centroid = std::hypot(double(m.endX - m.beginX), double(m.endY - m.beginY));
        const double ratio = ms.length > 0 ? centroid / ms.length : 0.0;
        if (ms.length > options.BboxDominance * centroid && ratio < options.BboxMinRatio) {
            const double w = double(m.box.right - m.box.left), h = double(m.box.bottom - m.box.top);
            // Clearly above the speed limit: 10 more, or half as much again from a limit of 20 up.
            // A limit of 10 asks for 20, one of 40 for 60. With the speed test off, 30 is asked
            // for.
            const double least = options.PixelSpeedLimit >= 0
                                     ? std::max(options.PixelSpeedLimit + 10, 1.5 * options.PixelSpeedLimit)
                                     : 30.0;
            const double f = std::max(32.0, 10.0 * options.regionWidthThresh);
            // A short, fast, small flash is kept despite its box. With a remove time of 0.5 s it
            // may last 0.275 s, and with a width threshold of 4 its box may be 40 on a side.
            const bool compact = traj >= 2 && duration > 0 && w > 0 && h > 0 &&
                                 duration <= std::max(0.55 * options.TrackingRemoveTime, 0.08) && ms.speed >= least &&
                                 std::max(w, h) <= f && w * h <= f * f;
            if (compact) {
                m.flag_b = true;
                word = "bbox_compact";
                log->trace("[{}] t={:.3f} Obj#{} ACCEPT_BBOX_COMPACT centroid={:.1f} len={:.1f} ratio={:.2f}", stage, t,
                           o.id, centroid, ms.length, ratio);
            } else {
                log->trace("[{}] t={:.3f} Obj#{} REJECT_BBOX centroid={:.1f} len={:.1f} ratio={:.2f}", stage, t, o.id,
                           centroid, ms.length, ratio);
                return reject(kReasonBoundingBox, "bbox", nullptr);
            }
        }
    }

    const ChainEvaluation c = EvaluateChain(o.chainId, options.MaxDeviationRatio);
    // Only a bad shape rejects here. A chain over its hold goes on to staging, whatever else was
    // found.
    if (c.evaluated && c.suspicious && !c.overHold) {
        const double s = std::max(DiagonalScale(), 1.0);
        log->trace(
            "[{}] t={:.3f} Obj#{} REJECT_CHAIN_DEVIATION chain={} fragments={} points={} displacement={:.1f} "
            "dev={:.3f} lateral={:.1f}px turn={:.1f}deg limits(dev={:.3f}, lateral={:.1f}px, turn={:.1f}deg)",
            stage, t, o.id, o.chainId, c.fragments, c.points, c.displacement, c.dev, c.lateral, c.turn,
            options.MaxDeviationRatio, 8 * s, HeadingLimit());
        return reject(kReasonChainShape, "chain_deviation", &c);
    }
    log->trace(
        "[{}] t={:.3f} Obj#{} → METEOR begin=({},{}) end=({},{}) dur={:.3f}s speed={:.1f}px/s len={:.1f}px "
        "dev={:.3f} traj={}",
        stage, t, o.id, m.beginX, m.beginY, m.endX, m.endY, duration, ms.speed, ms.length, ms.dev, traj);
    PendingCandidate candidate{meteor, o.id, traj, ms.centroidDist, ms.bboxDiag, static_cast<double>(ms.dev)};
    // Once staged, the meteor belongs to its chain's waiting list, to be released through
    // readyMeteors or rejected with the chain. No accept row is written here, because the outcome
    // is still open.
    if (StagePending(o.chainId, candidate)) return nullptr;
    WriteDecisionRow(stage, o.id, "accept", word, m, ms.centroidDist, ms.bboxDiag, ms.dev, traj, o.chainId, &c);
    return meteor;
}

// Gives a track of one point a second chance if it is bright, large enough and well inside the
// image. On success the meteor goes to out and the reason is cleared; on failure the object is
// untouched and the caller sets the reason.
bool Detector::RescueShortTrack(Object& o, const char* tag, MeteorList& out) {
    if (!options.shortTrackRescue || o.trajectory.size() != 1 || o.frames.empty() || BottomBoundaryHit(o)) return false;
    const MovingRegion& r = *o.trajectory.front();
    const Rect& b = r.rect;
    const int64_t w = b.Width(), h = b.Height();
    // The peak must reach 220, or 80 above the threshold if that is more: 240 for a threshold of
    // 160. Area and diagonal both count: a 2×6 box passes with 12 and 6.3, a 3×4 box fails with a
    // diagonal of 5. The edge margin and the grown mask check keep out boxes cut off by a border.
    if (r.bmax < std::max(options.brightThreshold + 80, 220) || w * h < 12 || std::hypot(double(w), double(h)) < 6 ||
        b.left < 4 || b.top < 4 || b.right > geometry_.workSize.width - 4 || b.bottom > geometry_.workSize.height - 4 ||
        !InsideRoiMask(b, 2))
        return false;
    auto m = MakeMeteorFromTrack(o);
    if (!m || m->box.right <= m->box.left || m->box.bottom <= m->box.top || m->frames.empty()) return false;
    o.reason = kReasonNone;
    log->trace("[{}] Obj#{} RESCUE_TOOSHORT rect=[{},{},{},{}] size={}x{} bmax={} frames={} duration={:.3f}", tag, o.id,
               b.left, b.top, b.right, b.bottom, w, h, r.bmax, o.frames.size(), m->duration);
    out.push_back(std::move(m));
    return true;
}

}  // namespace Simd::Motion::Detector
