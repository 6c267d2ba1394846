// Insects and birds wander: their fragments, put back together, show a path
// no meteor takes. Reassembled groups lose their waiting meteors.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "capture/detector/chain_shape.h"
#include "capture/detector/detector.h"
#include "capture/detector/geometry.h"

namespace Simd::Motion::Detector {

namespace {

// A run of consecutive chain points that belong to one object, reduced to its two ends. Speed is
// the straight distance between the ends over the time between them, so a curved run counts as
// slower than it moved.
struct PathSegment {
    size_t chainIndex = 0;
    int32_t chainId = -1;
    double startTime = 0.0;
    double endTime = 0.0;
    double sx = 0.0, sy = 0.0, ex = 0.0, ey = 0.0;
    double speed = 0.0;
    // What the speeds of two segments are compared by: a run of two points is
    // too short to tell (a blob's centre moves with its shape), so its
    // chain's pace from first to last point stands in.
    double pace = 0.0;
};

// Needs at least one point. Equal or reversed times and non-finite values give 0, which makes the
// caller fall back to the segment's own speed.
double ChainPaceOrZero(const MotionChain& c) {
    const ChainPoint& a = c.points.front();
    const ChainPoint& b = c.points.back();
    const double pace = std::hypot(double(b.x) - a.x, double(b.y) - a.y) / (b.time - a.time);
    return std::isfinite(pace) && b.time > a.time ? pace : 0.0;
}

// Finds the representative of a union-find set. Each step also points i at its grandparent, which
// shortens the path for later lookups.
size_t Root(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Angle in degrees between two vectors. The clamp keeps a cosine that rounding pushed just past 1
// from turning acos into NaN. A zero vector has no angle, so the caller checks both lengths first.
double VectorAngle(double ax, double ay, double bx, double by) {
    const double c = (ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by));
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / M_PI;
}

}  // namespace

// A negative tolerance falls back to the persistence angle. Zero is kept as it is and switches the
// heading tests off, since they ask for a limit above 0.
float Detector::HeadingLimit() const {
    return options.MotionChainHeadingTol >= 0 ? options.MotionChainHeadingTol : options.persistenceAngleTol;
}

// Cuts the chains into one-object segments, links each to its cheapest successor and predecessor
// in other chains, and unites the chains so linked. A united group that holds a waiting meteor and
// has an insect's shape is merged into one chain, whose waiting meteors are then rejected. Groups
// that pass the shape tests are left as separate chains.
void Detector::ReassembleInsectChains(double t, bool final, double hold) {
    if (options.MaxDeviationRatio <= 0 || options.PersistenceSearchRadius <= 0) return;
    // Before the final pass the work is done only once some chain with waiting meteors has been
    // idle for at least hold, so its later fragments have had time to appear.
    if (!final) {
        bool due = false;
        for (const auto& c : chains_.chains) {
            const double idle = t - c.lastTime;
            if (!c.pending.empty() && std::isfinite(idle) && idle >= hold) due = true;
        }
        if (!due) return;
    }
    std::vector<PathSegment> segments;
    for (size_t ci = 0; ci < chains_.chains.size(); ++ci) {
        const MotionChain& c = chains_.chains[ci];
        if (c.ambiguous || c.points.size() < 2) continue;
        // One point below the bottom boundary keeps the whole chain out of the linking.
        if (std::any_of(c.points.begin(), c.points.end(), [&](const ChainPoint& p) {
                return BelowBottomBoundary({p.x, p.y}, geometry_.scale, geometry_.frameSize.height);
            }))
            continue;
        const double chainPace = ChainPaceOrZero(c);
        size_t begin = 0;
        // Runs one past the last point so that the final run is closed too. Object ids 5, 5, 5, 7,
        // 7 give the runs [0, 3) and [3, 5); a run of one point makes no segment.
        for (size_t i = 1; i <= c.points.size(); ++i) {
            if (i < c.points.size() && c.points[i].objectId == c.points[begin].objectId) continue;
            if (i - begin >= 2) {
                const ChainPoint& s = c.points[begin];
                const ChainPoint& e = c.points[i - 1];
                if (std::isfinite(s.time) && std::isfinite(e.time) && e.time > s.time) {
                    PathSegment seg{ci, c.id, s.time, e.time, double(s.x), double(s.y), double(e.x), double(e.y), 0.0};
                    seg.speed = std::hypot(seg.ex - seg.sx, seg.ey - seg.sy) / (e.time - s.time);
                    seg.pace = i - begin == 2 && chainPace > 0 ? chainPace : seg.speed;
                    segments.push_back(seg);
                }
            }
            begin = i;
        }
    }
    if (segments.size() < 2) return;

    const double sd = DiagonalScale();
    const double inf = std::numeric_limits<double>::infinity();
    const size_t n = segments.size();
    std::vector<size_t> next(n, n), prev(n, n);
    std::vector<double> nextCost(n, inf), prevCost(n, inf);
    // Base reach of a link in working pixels, never under 20 times the diagonal scale.
    const double J = std::max(sd * options.PersistenceSearchRadius, 20 * sd);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            if (segments[i].chainIndex == segments[j].chainIndex) continue;
            const double gap = segments[j].startTime - segments[i].endTime;
            const double d = std::hypot(segments[j].sx - segments[i].ex, segments[j].sy - segments[i].ey);
            // The reach grows with the gap at the faster segment's speed, up to four times J. With
            // J 20, a gap of 0.2 s and a speed of 100, K is min(20 + 20, 80) = 40.
            const double K = std::min(gap * std::max(segments[i].speed, segments[j].speed) + J, 4 * J);
            // The successor must start after the other ends, by half a second at most. Written as
            // a negation so that a NaN distance or reach also drops the pair.
            if (!(gap > 0 && gap <= 0.5 && K > 0 && d <= K)) continue;
            if (SpeedsTooFarApart(segments[i].pace, segments[j].pace)) continue;
            // Distance counts as a share of the reach and time adds little: with K 40, a distance
            // of 20 and a gap of 0.2 s cost 0.02 + 0.5 = 0.52. The highest possible cost is 1.05.
            const double cost = 0.1 * gap + d / K;
            // Strictly less, so the earlier candidate wins a tie.
            if (cost < nextCost[i]) {
                nextCost[i] = cost;
                next[i] = j;
            }
            if (cost < prevCost[j]) {
                prevCost[j] = cost;
                prev[j] = i;
            }
        }
    // The sets are over chains, not segments: one accepted link between two segments joins their
    // whole chains.
    std::vector<size_t> parent(chains_.chains.size());
    std::iota(parent.begin(), parent.end(), size_t{0});
    const auto unite = [&](size_t x, size_t y) { parent[Root(parent, x)] = Root(parent, y); };
    for (size_t i = 0; i < n; ++i) {
        // A link holds when both ends chose each other, or when it is cheap for one of them. A
        // link that costs 0.9 therefore needs mutual choice, while one at 0.5 does not.
        if (next[i] < n && (prev[next[i]] == i || nextCost[i] <= 0.75))
            unite(segments[i].chainIndex, segments[next[i]].chainIndex);
        if (prev[i] < n && prevCost[i] <= 0.75) unite(segments[i].chainIndex, segments[prev[i]].chainIndex);
    }

    // Scale of the pixel limits below; held at 1 or more so that a small frame does not shrink
    // them into the noise of a blob's centre.
    const double s = std::max(sd, 1.0);
    const float heading = HeadingLimit();
    struct Group {
        int32_t target = -1;
        std::vector<int32_t> members;
        double displacement = 0.0, winding = 0.0, lateral = 0.0;
        size_t fragments = 0, points = 0;
    };
    std::vector<Group> insects;
    // Each set is visited once, at its root; an index that is not a root collects no members and
    // is skipped.
    for (size_t root = 0; root < chains_.chains.size(); ++root) {
        std::vector<size_t> members;
        for (size_t ci = 0; ci < chains_.chains.size(); ++ci)
            if (Root(parent, ci) == root) members.push_back(ci);
        if (members.size() < 2) continue;
        if (std::none_of(members.begin(), members.end(),
                         [&](size_t ci) { return !chains_.chains[ci].pending.empty(); }))
            continue;
        std::vector<ChainPoint> pts;
        std::vector<int32_t> fragments;
        // The chain with the earliest first point takes in the others, so the merged track keeps
        // the id of its beginning.
        size_t target = members.front();
        for (size_t ci : members) {
            const MotionChain& c = chains_.chains[ci];
            pts.insert(pts.end(), c.points.begin(), c.points.end());
            for (int32_t id : c.objectIds)
                if (std::find(fragments.begin(), fragments.end(), id) == fragments.end()) fragments.push_back(id);
            if (!c.points.empty() && (chains_.chains[target].points.empty() ||
                                      c.points.front().time < chains_.chains[target].points.front().time))
                target = ci;
        }
        // The members' points were appended chain by chain and may interleave in time; the shape
        // measures and the end-to-end chord below need them in order.
        SortChainPoints(pts);
        if (pts.size() < 6 || fragments.size() < 2) continue;
        const ChainShape st = ChainShapeStats(pts, pts.size());
        const double D = st.displacement;
        const bool finiteD = std::isfinite(D) && D > 0;
        // The lateral extremes carry a factor of D, so dividing by it gives pixels.
        double lateral = finiteD ? std::max(st.maxLateral, -st.minLateral) / D : 0.0;
        bool insect = std::isfinite(st.winding) && st.path >= 60 * s && st.winding > 2.5;
        const bool byWinding = insect;
        // The path swings to both sides of its line by at least 8·s pixels. D is multiplied into
        // the limit instead of divided out: with D 100 and s 1 the extremes must reach -800 and
        // 800.
        if (!insect && finiteD && pts.size() >= 8 && D >= 100 * s && st.minLateral <= -8 * s * D &&
            st.maxLateral >= 8 * s * D)
            insect = true;
        // A wide bow, even to one side only: over 4.5% of the displacement and over 12·s pixels.
        // At D 400 and s 1 the limit is 18 pixels.
        if (!insect && finiteD && pts.size() >= 8 && D >= 280 * s && lateral > std::max(0.045 * D, 12 * s))
            insect = true;
        const double cx = double(pts.back().x) - pts.front().x, cy = double(pts.back().y) - pts.front().y;
        const double chord2 = cx * cx + cy * cy;
        if (!insect && D >= 20 * s && chord2 > 0) {
            double largest = 0.0;
            // The cross product with the chord is distance times chord length. For a chord (100,
            // 0) and a point at (50, 10) it is 1000: divided by chord² that is a ratio of 0.1,
            // divided by the length 10 pixels.
            for (const auto& p : pts)
                largest = std::max(largest, std::abs((p.x - pts.front().x) * cy - (p.y - pts.front().y) * cx));
            const double lat = std::max(lateral, largest / D);
            if (largest / chord2 > options.MaxDeviationRatio) insect = true;
            if (fragments.size() >= 3 && pts.size() >= 8 && D >= 200 * s && lat > 8 * s) insect = true;
            if (insect) lateral = lat;
            // Compares the direction of the first four steps with that of the last four. Ten
            // points keep the two stretches from sharing a point, and each must span 20·s pixels
            // for its direction to mean something.
            if (!insect && fragments.size() >= 4 && pts.size() >= 10 && heading > 0 && !std::isnan(heading)) {
                const size_t m = pts.size();
                const double ax = double(pts[4].x) - pts[0].x, ay = double(pts[4].y) - pts[0].y;
                const double bx = double(pts[m - 1].x) - pts[m - 5].x, by = double(pts[m - 1].y) - pts[m - 5].y;
                if (std::hypot(ax, ay) >= 20 * s && std::hypot(bx, by) >= 20 * s &&
                    VectorAngle(ax, ay, bx, by) > heading)
                    insect = true;
            }
        }
        if (!insect) continue;
        // Groups name chains by id and are merged only after this loop, because the indices in
        // parent and members hold only while the chain list is unchanged.
        Group g;
        g.target = chains_.chains[target].id;
        for (size_t ci : members)
            if (ci != target) g.members.push_back(chains_.chains[ci].id);
        g.displacement = D;
        g.winding = st.winding;
        g.lateral = byWinding ? 0.0 : lateral;
        g.fragments = fragments.size();
        g.points = pts.size();
        insects.push_back(std::move(g));
    }
    for (const Group& g : insects) {
        for (int32_t id : g.members) MergeChains(g.target, id, false);
        // Looked up after the merges, since they may have changed the list and an earlier pointer
        // could dangle.
        MotionChain* target = FindChain(g.target);
        if (!target) continue;
        log->debug(
            "Builtin cached trajectory reassembled as insect: chain={} chains={} fragments={} points={} "
            "displacement={:.1f} winding={:.2f} lateral={:.1f}",
            g.target, g.members.size() + 1, g.fragments, g.points, g.displacement, g.winding, g.lateral);
        RejectChainPending(*target, "chain_reassembled_shape_pending", false);
    }
}

}  // namespace Simd::Motion::Detector
