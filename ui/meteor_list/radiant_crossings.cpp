#include "ui/meteor_list/radiant_crossings.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

}  // namespace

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
    if (!(len >= 0.001)) return false;
    out = {b.x, b.y, vx / len, vy / len};
    return true;
}

bool RayCrossing(const RadiantSegment& a, const RadiantSegment& b, CanvasPoint& at) {
    const double c = a.dx * b.dy - a.dy * b.dx;
    if (std::fabs(c) < 0.0001) return false;
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double t = (ex * b.dy - ey * b.dx) / c;
    const double u = (ex * a.dy - ey * a.dx) / c;
    if (t < 0 || u < 0) return false;
    at = {static_cast<float>(a.x + t * a.dx), static_cast<float>(a.y + t * a.dy)};
    return true;
}

std::vector<CanvasPoint> RadiantCrossings(const std::vector<RadiantRow>& rows, bool show_associated,
                                          bool show_sporadic) {
    std::vector<RadiantSegment> segments;
    segments.reserve(rows.size());
    const RadiantView identity;
    for (const RadiantRow& row : rows) {
        RadiantSegment s;
        if (RowTrailShown(row, show_associated, show_sporadic) && RadiantRowSegment(row, identity, s))
            segments.push_back(s);
    }
    // A crossing outside the map at zoom 1 stays outside the canvas at any
    // zoom and pan, since the zoomed map always covers the canvas. The margin
    // leaves the edge cases to the exact test at drawing time.
    constexpr float kMargin = 0.01f;
    std::vector<CanvasPoint> out;
    for (size_t i = 0; i < segments.size(); ++i)
        for (size_t j = i + 1; j < segments.size(); ++j) {
            CanvasPoint p;
            if (!RayCrossing(segments[i], segments[j], p)) continue;
            if (p.x < -kMargin || p.x > kRadiantCanvasW + kMargin || p.y < -kMargin || p.y > kRadiantCanvasH + kMargin)
                continue;
            out.push_back(p);
        }
    return out;
}

void MapCrossings(const std::vector<CanvasPoint>& at_zoom1, const RadiantView& view, std::vector<CanvasPoint>& out) {
    out.clear();
    for (const CanvasPoint& p : at_zoom1) {
        const CanvasPoint q{view.pan_x + view.zoom * p.x, view.pan_y + view.zoom * p.y};
        if (q.x < 0 || q.x > kRadiantCanvasW || q.y < 0 || q.y > kRadiantCanvasH) continue;
        out.push_back(q);
    }
}

void ZoomAbout(RadiantView& view, float wheel, float mouse_x, float mouse_y) {
    const float z = view.zoom;
    const float next = std::min(100.0f, std::max(1.0f, z * std::pow(1.2f, wheel)));
    view.pan_x = mouse_x - (mouse_x - view.pan_x) * next / z;
    view.pan_y = mouse_y - (mouse_y - view.pan_y) * next / z;
    view.zoom = next;
}

void ClampRadiantPan(RadiantView& view) {
    view.pan_x = std::min(0.0f, std::max(view.pan_x, (1 - view.zoom) * kRadiantCanvasW));
    view.pan_y = std::min(0.0f, std::max(view.pan_y, (1 - view.zoom) * kRadiantCanvasH));
}
