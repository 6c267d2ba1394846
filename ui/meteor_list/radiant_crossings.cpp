/*
 * Turns begin and end positions into backward rays on a flat canvas and counts, pixel by pixel,
 * where pairs of those rays meet. RadiantSegments filters the rows and projects them at zoom 1;
 * CountCrossings pairs up the result and applies the grid's view only to the points it finds, so
 * one set of rays serves different zooms and pans. ZoomAbout and ClampRadiantPan change a view in
 * place, the clamp being meant to follow the zoom.
 */
#include "ui/meteor_list/radiant_crossings.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

}  // namespace

// RA grows to the right and Dec upwards: ra = pi, dec = 0 gives x = 180 / 360 * 1000 = 500 and y =
// 90 / 180 * 560 = 280. An RA outside 0 to 2 pi is not wrapped but lands beside the canvas, which
// RadiantRowSegment relies on.
CanvasPoint ProjectRadiantCanvas(double ra, double dec, const RadiantView& view) {
    const float fx = static_cast<float>(ra * kRadToDeg / 360.0 * kRadiantCanvasW);
    const float fy = static_cast<float>((90.0 - dec * kRadToDeg) / 180.0 * kRadiantCanvasH);
    return {view.pan_x + view.zoom * fx, view.pan_y + view.zoom * fy};
}

bool RowTrailShown(const RadiantRow& row, bool show_associated, bool show_sporadic) {
    if (row.showerState == 1) return show_associated;
    if (row.showerState == 0) return show_sporadic;
    return true;
}

bool RadiantRowSegment(const RadiantRow& row, const RadiantView& view, RadiantSegment& out) {
    // A begin or end of exactly (0, 0) counts as no position, so the row gets no ray.
    if (row.beginRa == 0 && row.beginDec == 0) return false;
    if (row.endRa == 0 && row.endDec == 0) return false;
    double end_ra = row.endRa;
    // Otherwise a trail over RA 0 would point across the whole canvas.
    if (end_ra - row.beginRa > kPi)
        end_ra -= 2 * kPi;
    else if (row.beginRa - end_ra > kPi)
        end_ra += 2 * kPi;
    const CanvasPoint b = ProjectRadiantCanvas(row.beginRa, row.beginDec, view);
    const CanvasPoint e = ProjectRadiantCanvas(end_ra, row.endDec, view);
    const double vx = double(b.x) - e.x, vy = double(b.y) - e.y;
    const double len = std::sqrt(vx * vx + vy * vy);
    // The negated comparison also refuses a NaN length. The length is in pixels at `view`, so a
    // trail too short at zoom 1 may pass at a higher zoom.
    if (!(len >= 0.001)) return false;
    out = {b.x, b.y, vx / len, vy / len};
    return true;
}

bool RayCrossing(const RadiantSegment& a, const RadiantSegment& b, CanvasPoint& at) {
    // For unit directions c is the sine of the angle between the rays, and t and u are distances
    // from the begin points. With a at (0, 0) going (1, 0) and b at (5, -5) going (0, 1), c = 1
    // and t = u = 5, so they meet at (5, 0).
    const double c = a.dx * b.dy - a.dy * b.dx;
    if (std::fabs(c) < 0.0001) return false;
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double t = (ex * b.dy - ey * b.dx) / c;
    const double u = (ex * a.dy - ey * a.dx) / c;
    if (t < 0 || u < 0) return false;
    at = {static_cast<float>(a.x + t * a.dx), static_cast<float>(a.y + t * a.dy)};
    return true;
}

std::vector<RadiantSegment> RadiantSegments(const std::vector<RadiantRow>& rows, bool show_associated,
                                            bool show_sporadic) {
    std::vector<RadiantSegment> segments;
    segments.reserve(rows.size());
    const RadiantView identity;
    for (const RadiantRow& row : rows) {
        RadiantSegment s;
        if (RowTrailShown(row, show_associated, show_sporadic) && RadiantRowSegment(row, identity, s))
            segments.push_back(s);
    }
    return segments;
}

bool CountCrossings(const std::vector<RadiantSegment>& segments, CrossingGrid& grid, const std::atomic<bool>* cancel,
                    std::atomic<float>* progress) {
    constexpr int W = CrossingGrid::kWidth, H = CrossingGrid::kHeight;
    grid.counts.assign(static_cast<size_t>(W) * H, 0);
    grid.crossings = 0;
    const RadiantView& v = grid.view;
    const size_t n = segments.size();
    // Four segments make 6 pairs, and `tested` runs 3, 5, 6, 6. The 1.0 keeps a single segment
    // from dividing by zero.
    const double pairs = n > 1 ? 0.5 * static_cast<double>(n) * static_cast<double>(n - 1) : 1.0;
    double tested = 0;
    for (size_t i = 0; i < n; ++i) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return false;
        for (size_t j = i + 1; j < n; ++j) {
            CanvasPoint p;
            if (!RayCrossing(segments[i], segments[j], p)) continue;
            // Mapped as the frame maps a point: pan plus zoom times the zoom-1 position.
            const float x = v.pan_x + v.zoom * p.x, y = v.pan_y + v.zoom * p.y;
            if (!(x >= 0 && x <= kRadiantCanvasW && y >= 0 && y <= kRadiantCanvasH)) continue;
            // A point exactly on the right or bottom edge passed the test above; it goes to the
            // last column or row instead of past the array.
            const int cx = std::min(W - 1, static_cast<int>(x)), cy = std::min(H - 1, static_cast<int>(y));
            uint32_t& count = grid.counts[static_cast<size_t>(cy) * W + cx];
            if (count != UINT32_MAX) ++count;  // 100,000 rows could pass it on one pixel
            ++grid.crossings;
        }
        tested += static_cast<double>(n - 1 - i);
        if (progress) progress->store(static_cast<float>(tested / pairs), std::memory_order_relaxed);
    }
    std::vector<uint32_t> marked;
    for (const uint32_t c : grid.counts)
        if (c != 0) marked.push_back(c);
    if (!marked.empty()) {
        // With 200 marked pixels this is index 198 in ascending order; if the count there is 40,
        // one dot stands for 40 / 8 = 5 crossings.
        const auto busy = marked.begin() + static_cast<std::ptrdiff_t>(marked.size() * 99 / 100);
        std::nth_element(marked.begin(), busy, marked.end());
        grid.per_dot = std::max(1.0, *busy / 8.0);
    }
    if (progress) progress->store(1.0f, std::memory_order_relaxed);
    return true;
}

void ZoomAbout(RadiantView& view, float wheel, float mouse_x, float mouse_y) {
    const float z = view.zoom;
    const float next = std::min(100.0f, std::max(1.0f, z * std::pow(1.2f, wheel)));
    // Uses the limited zoom, so wheeling on at a limit moves nothing. From zoom 1 to 2 with the
    // mouse at 300 and pan 0, the pan becomes 300 - 300 * 2 = -300, and position 300 still maps to
    // -300 + 2 * 300 = 300.
    view.pan_x = mouse_x - (mouse_x - view.pan_x) * next / z;
    view.pan_y = mouse_y - (mouse_y - view.pan_y) * next / z;
    view.zoom = next;
}

void ClampRadiantPan(RadiantView& view) {
    // At zoom 2 the horizontal pan may run from -1000 to 0; at zoom 1 only 0 is left.
    view.pan_x = std::min(0.0f, std::max(view.pan_x, (1 - view.zoom) * kRadiantCanvasW));
    view.pan_y = std::min(0.0f, std::max(view.pan_y, (1 - view.zoom) * kRadiantCanvasH));
}
