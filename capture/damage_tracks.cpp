#include "capture/damage_tracks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "capture/block_edges.h"

using Simd::Motion::Detector::Meteor;
using Simd::Motion::Detector::TrajectoryPoint;

namespace {

// Whether a track's speed from one point to the next varies as damage's
// does; points that repeat (a track held still) are not steps.
bool UnevenSteps(const Meteor& m) {
    double fastest = 0.0, slowest = std::numeric_limits<double>::infinity();
    const auto& t = m.trajectory;
    for (size_t i = 1; i < t.size(); ++i) {
        const double dt = t[i].time - t[i - 1].time;
        const double d = std::hypot(double(t[i].point.x - t[i - 1].point.x), double(t[i].point.y - t[i - 1].point.y));
        if (!(dt > 0.0) || d == 0.0) continue;
        fastest = std::max(fastest, d / dt);
        slowest = std::min(slowest, d / dt);
    }
    return fastest > DamageMarks::kUnevenSpeedRatio * slowest;
}

bool SamePlace(const TrajectoryPoint& a, const TrajectoryPoint& b) {
    return a.point.x == b.point.x && a.point.y == b.point.y;
}

// Whether a track stands still from one picture to the next somewhere: a
// meteor moves in every picture.
bool StoodStill(const Meteor& m) {
    const auto& t = m.trajectory;
    for (size_t i = 1; i < t.size(); ++i)
        if (SamePlace(t[i], t[i - 1])) return true;
    return false;
}

// Whether a track shows at two places at most and stands still at one of
// them: a block of damage switching on and off does, however far apart the
// places.
bool StandsAtTwoPlaces(const Meteor& m) {
    const auto& t = m.trajectory;
    size_t other = 0;  // the first point at a place other than the first's
    for (size_t i = 1; i < t.size(); ++i) {
        if (SamePlace(t[i], t[0])) continue;
        if (other == 0)
            other = i;
        else if (!SamePlace(t[i], t[other]))
            return false;
    }
    return StoodStill(m);
}

// Whether a track stood still at every place it showed at, for a picture
// or more: a block of damage switching on and off at a few places does. So
// does an aircraft crawling less than a pixel a picture, which is why this
// is read only with the track's width.
bool StoodAtEachPlace(const Meteor& m) {
    const auto& t = m.trajectory;
    if (t.size() < 2) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        const bool before = i > 0 && SamePlace(t[i - 1], t[i]);
        const bool after = i + 1 < t.size() && SamePlace(t[i], t[i + 1]);
        if (!before && !after) return false;
    }
    return true;
}

// How far across a way (ux, uy) a piece's box reaches: a streak along it
// reaches its own width, a block more.
double AcrossWay(const TrajectoryPoint& p, double ux, double uy) {
    const double w = double(p.rect.right - p.rect.left), h = double(p.rect.bottom - p.rect.top);
    return std::abs(w * std::abs(uy) - h * std::abs(ux));
}

// Whether most pieces of a track of at most `most` points are wider across
// its path than a meteor's streak: a block of damage is a coding block or
// more across whichever way it jumps. For a streak w pixels wide the measure
// is at most w at any heading; near a diagonal it tells nothing, and a track
// whose pieces have no box (a plug-in's) measures nothing: both are kept.
bool WideAcrossItsPath(const Meteor& m, size_t most) {
    const auto& t = m.trajectory;
    if (t.size() < 2 || t.size() > std::min(most, DamageMarks::kStandingEachPlace)) return false;
    const double dx = double(t.back().point.x - t.front().point.x);
    const double dy = double(t.back().point.y - t.front().point.y);
    const double travel = std::hypot(dx, dy);
    if (!(travel > 0.0)) return false;
    std::array<double, DamageMarks::kStandingEachPlace> across{};
    for (size_t i = 0; i < t.size(); ++i) across[i] = AcrossWay(t[i], dx / travel, dy / travel);
    std::sort(across.begin(), across.begin() + t.size());
    const size_t n = t.size();
    const double median = n % 2 ? across[n / 2] : 0.5 * (across[n / 2 - 1] + across[n / 2]);
    return median > DamageMarks::kWideAcrossPx;
}

// Of the pictures over a track's span in which the detector could have
// seen it, the share that hold a point of it; 1 where nothing is known.
double SeenShare(const DamageMarks& marks, const Meteor& m) {
    const auto& t = m.trajectory;
    if (t.size() < 2) return 1.0;
    size_t seen = 1;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i].time != t[i - 1].time) ++seen;
    const size_t could = marks.PicturesWithin(t.front().time, t.back().time);
    return could > 0 ? double(seen) / double(could) : 1.0;
}

// The picture a track's frames hold at `time`, if any.
const Simd::Motion::vtFrame* FrameAt(const Meteor& m, double time) {
    for (const auto& f : m.frames)
        if (f && !f->image.Empty() && std::abs(f->time - time) < 1e-6) return f.get();
    return nullptr;
}

// The latest picture a track's frames hold before `time`, if any.
const Simd::Motion::vtFrame* FrameBefore(const Meteor& m, double time) {
    const Simd::Motion::vtFrame* before = nullptr;
    for (const auto& f : m.frames)
        if (f && !f->image.Empty() && f->time < time - 1e-6 && (!before || f->time > before->time)) before = f.get();
    return before;
}

// Whether the change a short track's pieces made, each against the picture
// before it, steps at the coding blocks' edges as blocks decoded from wrong
// data do. Read only on pictures at the stream's own size: reduced, the
// grid is lost.
bool ChangedInCodingBlocks(const Meteor& m) {
    if (Travel(m) >= DamageMarks::kCodedMostTravelPx) return false;
    BlockEdgeSums sums;
    for (const auto& p : m.trajectory) {
        if (p.rect.right <= p.rect.left || p.rect.bottom <= p.rect.top) continue;
        const Simd::Motion::vtFrame* at = FrameAt(m, p.time);
        const Simd::Motion::vtFrame* before = FrameBefore(m, p.time);
        if (at && before)
            AddBlockEdgeSteps(at->image, before->image, {p.rect.left, p.rect.top, p.rect.right, p.rect.bottom}, sums);
    }
    return BlockEdgeRatio(sums) > DamageMarks::kCodedEdgeRatio;
}

// Sum of |a - b| over a piece's box, or -1 where the pictures cannot be
// compared.
double DifferenceOver(const Image& a, const Image& b, const ImageRect& box) {
    if (a.Empty() || b.Empty() || a.format != ImageFormatGray8 || b.format != ImageFormatGray8 || a.width != b.width ||
        a.height != b.height)
        return -1.0;
    const int64_t left = std::max<int64_t>(box.left, 0), right = std::min<int64_t>(box.right, int64_t(a.width));
    const int64_t top = std::max<int64_t>(box.top, 0), bottom = std::min<int64_t>(box.bottom, int64_t(a.height));
    int64_t sum = 0;
    for (int64_t y = top; y < bottom; ++y) {
        const uint8_t* ra = a.Row(uint64_t(y));
        const uint8_t* rb = b.Row(uint64_t(y));
        for (int64_t x = left; x < right; ++x) sum += std::abs(int(ra[x]) - int(rb[x]));
    }
    return double(sum);
}

// How much of what a track's pieces changed is still there one or two
// pictures after its end (the more of the two), against the picture before
// its start; -1 where the track's frames do not reach that far.
double LeftBehind(const Meteor& m) {
    const auto& t = m.trajectory;
    if (t.empty()) return -1.0;
    const Simd::Motion::vtFrame* before = FrameBefore(m, t.front().time);
    const Simd::Motion::vtFrame* after[2] = {nullptr, nullptr};
    for (const auto& f : m.frames) {
        if (!f || f->image.Empty() || !(f->time > t.back().time + 1e-6)) continue;
        if (!after[0] || f->time < after[0]->time) {
            after[1] = after[0];
            after[0] = f.get();
        } else if (!after[1] || f->time < after[1]->time) {
            after[1] = f.get();
        }
    }
    if (!before || !after[0]) return -1.0;
    double most = -1.0;
    for (const Simd::Motion::vtFrame* later : after) {
        if (!later) continue;
        double own = 0.0, left = 0.0;
        for (const auto& p : t) {
            const Simd::Motion::vtFrame* at = FrameAt(m, p.time);
            if (!at) continue;
            const ImageRect box{p.rect.left, p.rect.top, p.rect.right, p.rect.bottom};
            const double o = DifferenceOver(at->image, before->image, box);
            const double l = DifferenceOver(later->image, before->image, box);
            if (o < 0.0 || l < 0.0) continue;
            own += o;
            left += l;
        }
        if (own > 0.0) most = std::max(most, left / own);
    }
    return most;
}

// Whether a short track's change stays after it, as damage's does.
bool StaysAfterIt(const Meteor& m) {
    return m.trajectory.size() <= DamageMarks::kLeftBehindMostPoints && LeftBehind(m) >= DamageMarks::kLeftBehindShare;
}

// The first of a track's points, walked from its start (or from its end,
// `backwards`), that is damage the detector carried the track into: a piece
// far wider across the way so far than any before it, or after a gap a
// piece off that way's line. At the track's size when none.
struct Stray {
    size_t at = 0;
    bool offLine = false;
};
Stray FirstStray(const std::vector<TrajectoryPoint>& t, bool backwards) {
    const size_t n = t.size();
    const auto at = [&](size_t k) -> const TrajectoryPoint& { return backwards ? t[n - 1 - k] : t[k]; };
    double shortest = std::numeric_limits<double>::infinity();  // step in time so far
    for (size_t i = 2; i < n; ++i) {
        shortest = std::min(shortest, std::abs(at(i - 1).time - at(i - 2).time));
        const double dx = double(at(i - 1).point.x - at(0).point.x), dy = double(at(i - 1).point.y - at(0).point.y);
        const double way = std::hypot(dx, dy);
        if (!(way > 0.0)) continue;
        const double ux = dx / way, uy = dy / way;
        double widest = 1.0;
        for (size_t j = 0; j < i; ++j) widest = std::max(widest, AcrossWay(at(j), ux, uy));
        const double across = AcrossWay(at(i), ux, uy);
        if (across > DamageMarks::kStrayAcrossPx && across > DamageMarks::kStrayWiderRatio * widest) return {i, false};
        const double rx = double(at(i).point.x - at(0).point.x), ry = double(at(i).point.y - at(0).point.y);
        const double off = std::abs(rx * uy - ry * ux);
        const double jump =
            std::hypot(double(at(i).point.x - at(i - 1).point.x), double(at(i).point.y - at(i - 1).point.y));
        const bool gap = std::abs(at(i).time - at(i - 1).time) > DamageMarks::kStrayGapSteps * shortest;
        if (gap && way >= DamageMarks::kStrayLineLeastPx && off > DamageMarks::kStrayOffLinePx &&
            off > DamageMarks::kStrayOffLineShare * jump)
            return {i, true};
    }
    return {n, false};
}

}  // namespace

double Travel(const Meteor& m) {
    return std::hypot(double(m.endX - m.beginX), double(m.endY - m.beginY));
}

bool LooksLikeDamage(const DamageMarks& marks, const Meteor& m, bool pointsEachPicture, bool streamSize) {
    const double start = m.eventTime, end = m.eventTime + m.duration;
    const size_t most = StoodAtEachPlace(m) ? DamageMarks::kStandingEachPlace
                        : StoodStill(m)     ? DamageMarks::kFewPointsStanding
                                            : DamageMarks::kFewPoints;
    const bool blocks = WideAcrossItsPath(m, most);
    const bool sparse = pointsEachPicture && m.trajectory.size() <= DamageMarks::kSparseMostPoints &&
                        SeenShare(marks, m) < DamageMarks::kSeenShareMin;
    if (marks.Beside(start, end) &&
        (StandsAtTwoPlaces(m) || blocks || sparse || StaysAfterIt(m) || (streamSize && ChangedInCodingBlocks(m))))
        return true;
    return marks.Suspect(start, end, m.trajectory.size(), Travel(m), UnevenSteps(m));
}

Cut CutStraysOffItsEnds(Meteor& m) {
    auto& t = m.trajectory;
    const size_t n = t.size();
    // The end first, so that the start is judged along the meteor's own way.
    const Stray tail = FirstStray(t, false);
    t.resize(tail.at);
    const Stray head = FirstStray(t, true);
    t.erase(t.begin(), t.begin() + std::ptrdiff_t(t.size() - head.at));
    if (t.size() == n) return Cut::kNone;
    const auto place = [](const TrajectoryPoint& p) {
        const auto& r = p.rect;
        if (r.right <= r.left || r.bottom <= r.top)
            return std::array<int32_t, 2>{int32_t(p.point.x), int32_t(p.point.y)};
        return std::array<int32_t, 2>{int32_t(std::lround((r.left + r.right) / 2.0)),
                                      int32_t(std::lround((r.top + r.bottom) / 2.0))};
    };
    const auto begin = place(t.front()), end = place(t.back());
    m.beginX = begin[0];
    m.beginY = begin[1];
    m.endX = end[0];
    m.endY = end[1];
    m.eventTime = t.front().time;
    m.duration = t.back().time - m.eventTime;
    m.length = Travel(m);
    m.speed = m.duration > 0 ? m.length / m.duration : 0.0;
    return tail.offLine || head.offLine ? Cut::kOffLine : Cut::kWider;
}
