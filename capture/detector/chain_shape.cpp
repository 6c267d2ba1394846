#include "capture/detector/chain_shape.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Simd::Motion::Detector {

ChainShape ChainShapeStats(const std::vector<ChainPoint>& p, size_t n) {
    ChainShape s;
    n = std::min(n, p.size());
    s.count = n;
    if (n <= 1) return s;
    const double x0 = p[0].x, y0 = p[0].y;
    const double dx = p[n - 1].x - x0, dy = p[n - 1].y - y0;
    s.displacement = std::hypot(dx, dy);
    for (size_t i = 1; i < n; ++i) {
        s.path += std::hypot(static_cast<double>(p[i].x) - p[i - 1].x, static_cast<double>(p[i].y) - p[i - 1].y);
        const double c = (p[i].x - x0) * dy - (p[i].y - y0) * dx;
        s.minLateral = std::min(s.minLateral, c);
        s.maxLateral = std::max(s.maxLateral, c);
    }
    s.winding = s.path / std::max(1.0, s.displacement);
    return s;
}

bool ChainShapeRejected(const ChainShape& shape, double s, bool severalFragments, double& lateral) {
    if (severalFragments && std::isfinite(shape.winding) && shape.winding > 2.5 && shape.path >= 60 * s) {
        lateral = 0.0;
        return true;
    }
    const double d = shape.displacement;
    if (!std::isfinite(d) || d <= 0) return false;
    lateral = std::max(shape.maxLateral, -shape.minLateral) / d;
    if (shape.count > 7 && d >= 100 * s && shape.minLateral <= -8 * s * d && shape.maxLateral >= 8 * s * d) return true;
    return shape.count > 7 && d >= 280 * s && lateral > std::max(0.045 * d, 12 * s);
}

float BacktrackFraction(const std::vector<TrackSample>& p, double tolerance) {
    const size_t n = p.size();
    if (n <= 2) return 0.0f;
    const double dx = p[n - 1].x - p[0].x, dy = p[n - 1].y - p[0].y;
    const double len = std::hypot(dx, dy);
    if (len < 1) return 0.0f;
    const double ux = dx / len, uy = dy / len;
    double m = 0.0;
    size_t back = 0;
    for (size_t i = 1; i < n; ++i) {
        const double proj = (p[i].x - p[0].x) * ux + (p[i].y - p[0].y) * uy;
        if (proj < m - tolerance) ++back;
        m = std::max(m, proj);
    }
    return static_cast<float>(static_cast<double>(back) / static_cast<double>(n - 1));
}

float SpeedVariation(const std::vector<TrackSample>& p, double usualGap) {
    if (p.size() < 3) return 0.0f;
    const double span = p.back().time - p.front().time;
    if (!(span > 0)) return 0.0f;
    // Frames carry the times they arrived: a burst, or a late frame followed
    // by one on time, leaves steps a millisecond apart. A step clearly shorter
    // than the stream's usual frame gap is measured together with the next
    // ones, so arrival jitter is not taken for an erratic speed; a short
    // remainder at the end is left out. The track's own mean step would not
    // do: a gap in the track raises it, and the steps of a track that stops
    // and jumps would then be merged into a steady speed.
    const double gap = usualGap > 0 ? usualGap : span / static_cast<double>(p.size() - 1);
    const double minStep = 0.9 * gap;
    double sum = 0.0, sumSq = 0.0, distance = 0.0;
    size_t count = 0, from = 0;
    for (size_t i = 1; i < p.size(); ++i) {
        distance += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
        const double dt = p[i].time - p[from].time;
        if (!(dt >= minStep)) continue;
        const double v = distance / dt;
        sum += v;
        sumSq += v * v;
        ++count;
        from = i;
        distance = 0.0;
    }
    if (count < 2) return 0.0f;
    const double mean = sum / static_cast<double>(count);
    if (mean < 1e-9) return 0.0f;
    const double var = std::max(sumSq / static_cast<double>(count) - mean * mean, 0.0);
    return static_cast<float>(std::sqrt(var) / mean);
}

void SortChainPoints(std::vector<ChainPoint>& points) {
    std::sort(points.begin(), points.end(), [](const ChainPoint& a, const ChainPoint& b) {
        return std::tie(a.time, a.objectId, a.x, a.y) < std::tie(b.time, b.objectId, b.x, b.y);
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

bool ChainSpan(const MotionChain& chain, double& span) {
    span = 0.0;
    if (chain.points.empty()) return false;
    const double d = chain.lastTime - chain.points.front().time;
    if (!(std::isfinite(d) && d >= 0)) return false;
    span = d;
    return true;
}

double ChainSpanOrZero(const MotionChain& chain) {
    double span = 0.0;
    ChainSpan(chain, span);
    return span;
}

void ThinChainPoints(MotionChain& chain) {
    auto& pts = chain.points;
    if (pts.size() <= 2) return;
    const ChainPoint last = pts.back();
    size_t kept = 0;
    for (size_t i = 0; i < pts.size(); i += 2) pts[kept++] = pts[i];
    pts.resize(kept);
    if (!(pts.back() == last)) pts.push_back(last);
}

}  // namespace Simd::Motion::Detector
