#include "capture/meteor_merge.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "records/frame_bundle.h"

using Simd::Motion::vtFrame;
using Simd::Motion::Detector::Meteor;
using Simd::Motion::Detector::MeteorRect;

namespace {

constexpr double kMergeWindowSeconds = 1.0;
constexpr double kTouchGapSeconds = 0.5;
constexpr int64_t kTouchMarginPx = 8;
constexpr double kJumpMaxPx = 150.0;
constexpr double kJumpNearPx = 2.0;
constexpr double kHeadingCosMin = 0.4;
// Pieces whose paces differ by more than this are two things, not one: a
// meteor at hundreds of px/s passing an aircraft that crawls at 30.
constexpr double kPaceRatioMax = 10.0;
// Points closer in time than this on average came in one burst: no camera
// gives frames that fast.
constexpr double kBurstStepSeconds = 0.004;
// How far a piece beside damage may stray from the flight it would carry on.
constexpr double kCarryOverlapSeconds = 0.05;
constexpr double kCarryPaceRatioMax = 3.0;
constexpr double kCarryHeadingCosMin = 0.8;
constexpr double kCarrySlackPx = 20.0;
// A repeat lies within this much of the earlier track's span and points.
constexpr double kRepeatSlackSeconds = 0.2;
constexpr double kRepeatNearPx = 16.0;

MeteorRect Grown(const MeteorRect& r, int64_t m) {
    return {r.left - m, r.top - m, r.right + m, r.bottom + m};
}

// The image kit's overlap rule; ordinary intersection for well-formed boxes.
bool Overlaps(const MeteorRect& a, const MeteorRect& b) {
    return (a.left < b.right) == (a.right > b.left) && (a.top < b.bottom) == (a.bottom > b.top);
}

double Distance(double x0, double y0, double x1, double y1) {
    return std::hypot(x1 - x0, y1 - y0);
}

double DistanceToSegment(double x, double y, double x0, double y0, double x1, double y1) {
    const double vx = x1 - x0, vy = y1 - y0, length2 = vx * vx + vy * vy;
    const double u = length2 > 0 ? std::clamp(((x - x0) * vx + (y - y0) * vy) / length2, 0.0, 1.0) : 0.0;
    return Distance(x0 + u * vx, y0 + u * vy, x, y);
}

// A direction too short to trust is not tested.
bool HeadingAgrees(double dx, double dy, double ux, double uy) {
    const double len = std::hypot(dx, dy);
    if (len <= kJumpNearPx) return true;
    return (dx * ux + dy * uy) / len >= kHeadingCosMin;
}

// Begin to end over the piece's duration; 0 when it has none, or when its
// frames were stamped all at once: an IP camera's burst after a stall
// carries the time it came, not the pace of what it shows.
double Pace(const Meteor& m) {
    const size_t steps = m.trajectory.empty() ? 0 : m.trajectory.size() - 1;
    if (m.duration < kBurstStepSeconds * double(steps)) return 0.0;
    const double pace = Distance(m.beginX, m.beginY, m.endX, m.endY) / m.duration;
    return m.duration > 0 && std::isfinite(pace) ? pace : 0.0;
}

// A piece standing still (a flash, a single region) has no pace to compare.
bool PacesDiffer(const Meteor& a, const Meteor& b) {
    const double pa = Pace(a), pb = Pace(b);
    return pa > 0 && pb > 0 && (pa > kPaceRatioMax * pb || pb > kPaceRatioMax * pa);
}

bool TimesIncrease(const std::vector<std::shared_ptr<vtFrame>>& frames) {
    return std::adjacent_find(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
               return !a || !b || !(a->time < b->time);
           }) == frames.end();
}

// Each piece brings its own pre- and post-buffer: where they overlap the
// clip would show the crossing again. Frames are joined by time, each once.
// Snapshots without their frame's time (a detector plug-in gives none) can
// only be put one after the other.
std::vector<std::shared_ptr<vtFrame>> FramesByTime(const std::vector<std::shared_ptr<vtFrame>>& a,
                                                   const std::vector<std::shared_ptr<vtFrame>>& b) {
    std::vector<std::shared_ptr<vtFrame>> all = a;
    all.insert(all.end(), b.begin(), b.end());
    if (!TimesIncrease(a) || !TimesIncrease(b)) return all;
    // Stable: of two snapshots of one frame the pending piece's stays.
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x->time < y->time; });
    all.erase(std::unique(all.begin(), all.end(), [](const auto& x, const auto& y) { return x->time == y->time; }),
              all.end());
    return all;
}

}  // namespace

bool MeteorContinues(const Meteor& p, const Meteor& m) {
    const double gap = m.eventTime - (p.eventTime + p.duration);
    if (gap > kMergeWindowSeconds || gap < -p.duration) return false;
    if (PacesDiffer(p, m)) return false;
    if (gap <= kTouchGapSeconds &&
        (Overlaps(Grown(p.box, kTouchMarginPx), m.box) || Overlaps(Grown(m.box, kTouchMarginPx), p.box)))
        return true;
    const double d = Distance(p.endX, p.endY, m.beginX, m.beginY);
    if (d > kJumpMaxPx) return false;
    if (d <= kJumpNearPx) return true;
    const double ux = (m.beginX - p.endX) / d;
    const double uy = (m.beginY - p.endY) / d;
    if (!HeadingAgrees(double(p.endX) - p.beginX, double(p.endY) - p.beginY, ux, uy)) return false;
    return HeadingAgrees(double(m.endX) - m.beginX, double(m.endY) - m.beginY, ux, uy);
}

bool MeteorCarriesOn(const Meteor& p, const Meteor& m) {
    const double gap = m.eventTime - (p.eventTime + p.duration);
    if (gap > kTouchGapSeconds || gap < -kCarryOverlapSeconds) return false;
    const double pp = Pace(p), pm = Pace(m);
    if (pp <= 0 || pm <= 0 || pp > kCarryPaceRatioMax * pm || pm > kCarryPaceRatioMax * pp) return false;
    const double ux = (double(p.endX) - p.beginX) / (pp * p.duration);
    const double uy = (double(p.endY) - p.beginY) / (pp * p.duration);
    const double mx = (double(m.endX) - m.beginX) / (pm * m.duration);
    const double my = (double(m.endY) - m.beginY) / (pm * m.duration);
    if (ux * mx + uy * my < kCarryHeadingCosMin) return false;
    // Where the flight would be after the gap, and how far the piece begins from it.
    const double ahead = pp * std::max(gap, 0.0);
    return Distance(p.endX + ux * ahead, p.endY + uy * ahead, m.beginX, m.beginY) <= kCarrySlackPx;
}

bool MeteorRepeats(const Meteor& e, const Meteor& m) {
    if (e.trajectory.empty() || m.trajectory.empty()) return false;
    if (!(m.eventTime >= e.eventTime - kRepeatSlackSeconds &&
          m.eventTime + m.duration <= e.eventTime + e.duration + kRepeatSlackSeconds))
        return false;
    const auto& t = e.trajectory;
    return std::all_of(m.trajectory.begin(), m.trajectory.end(), [&](const auto& q) {
        const double x = double(q.point.x), y = double(q.point.y);
        for (size_t i = 0; i < t.size(); ++i) {
            if (std::abs(t[i].time - q.time) <= kRepeatSlackSeconds &&
                Distance(double(t[i].point.x), double(t[i].point.y), x, y) <= kRepeatNearPx)
                return true;
            // Between two of its points the earlier track went unseen (frames
            // that came late, or a gap it was followed across): it was on
            // the way from one to the other then.
            if (i + 1 < t.size() && t[i].time - kRepeatSlackSeconds <= q.time &&
                q.time <= t[i + 1].time + kRepeatSlackSeconds &&
                DistanceToSegment(x, y, double(t[i].point.x), double(t[i].point.y), double(t[i + 1].point.x),
                                  double(t[i + 1].point.y)) <= kRepeatNearPx)
                return true;
        }
        return false;
    });
}

void MergeMeteor(Meteor& p, const Meteor& m) {
    const double dist = Distance(p.endX, p.endY, m.beginX, m.beginY);
    const double gap = m.eventTime - (p.eventTime + p.duration);
    spdlog::debug("[MERGE] split meteor: ({},{})→({},{}) + ({},{})→({},{}) gap={:.3f}s dist={:.1f}px", p.beginX,
                  p.beginY, p.endX, p.endY, m.beginX, m.beginY, m.endX, m.endY, gap, dist);
    // The joined track runs from the earlier start to the later end: a piece
    // that began earlier or ended sooner must not cut the other short.
    const double end = std::max(p.eventTime + p.duration, m.eventTime + m.duration);
    if (m.eventTime < p.eventTime) {
        p.beginX = m.beginX;
        p.beginY = m.beginY;
        p.eventTime = m.eventTime;
    }
    if (m.eventTime + m.duration >= end) {
        p.endX = m.endX;
        p.endY = m.endY;
    }
    p.duration = end - p.eventTime;
    const bool inTurn =
        p.trajectory.empty() || m.trajectory.empty() || !(m.trajectory.front().time < p.trajectory.back().time);
    p.trajectory.insert(p.trajectory.end(), m.trajectory.begin(), m.trajectory.end());
    if (!inTurn)
        std::stable_sort(p.trajectory.begin(), p.trajectory.end(),
                         [](const auto& a, const auto& b) { return a.time < b.time; });
    p.frames = FramesByTime(p.frames, m.frames);
    p.box.left = std::min(p.box.left, m.box.left);
    p.box.top = std::min(p.box.top, m.box.top);
    p.box.right = std::max(p.box.right, m.box.right);
    p.box.bottom = std::max(p.box.bottom, m.box.bottom);
    p.length = Distance(p.beginX, p.beginY, p.endX, p.endY);
    p.speed = p.duration > 0 ? p.length / p.duration : 0.0;
}
