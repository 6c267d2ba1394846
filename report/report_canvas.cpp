/*
 * Draws simple shapes on a picture by blending single pixels. The filled and thick shapes first
 * get a clamped range from PixelRange, then test each pixel centre in it against the shape's
 * geometry and hand the hits to BlendPixel. Lines are first cut to the canvas by ClipSegment, and
 * thin ones are then stepped along their longer axis. Pixel centres lie on whole coordinates,
 * which is why the far border is width - 1 and height - 1.
 */
#include "report/report_canvas.h"

#include <algorithm>
#include <cmath>

namespace {

bool Finite(ReportPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The sign tells on which side of the first vector the second lies: (1,0) with (0,1) gives 1,
// swapped it gives -1.
double Cross(double ax, double ay, double bx, double by) {
    return ax * by - ay * bx;
}

}  // namespace

void BlendPixel(ReportCanvas& canvas, std::int64_t x, std::int64_t y, ReportColor c, std::uint8_t alpha) {
    const Image& img = canvas.image;
    // The negative test must come before the casts, which would turn -1 into a huge unsigned
    // number.
    if (x < 0 || y < 0 || std::uint64_t(x) >= img.width || std::uint64_t(y) >= img.height || !img.data) return;
    std::uint8_t* p = img.Row(std::uint64_t(y)) + 3 * x;
    const unsigned a = alpha;
    const unsigned keep = 255 - a;
    // Adding 127 rounds to the nearest value: colour 9 over 0 at alpha 128 sums to 1152, and 1279
    // / 255 gives 5 where 1152 / 255 would give 4. Alpha 255 replaces the pixel, and alpha 0
    // leaves it as it was.
    p[0] = std::uint8_t((c.b * a + p[0] * keep + 127) / 255);
    p[1] = std::uint8_t((c.g * a + p[1] * keep + 127) / 255);
    p[2] = std::uint8_t((c.r * a + p[2] * keep + 127) / 255);
}

bool PixelRange(const ReportCanvas& canvas, double xmin, double ymin, double xmax, double ymax, PixelSpan& span) {
    const double w = double(canvas.image.width);
    const double h = double(canvas.image.height);
    if (!std::isfinite(xmin) || !std::isfinite(ymin) || !std::isfinite(xmax) || !std::isfinite(ymax)) return false;
    if (xmin > xmax || ymin > ymax) return false;
    if (w == 0.0 || h == 0.0 || w > 2147483647.0 || h > 2147483647.0) return false;
    if (xmax < 0.0 || ymax < 0.0 || xmin > w - 1.0 || ymin > h - 1.0) return false;
    // Clamping comes before the cast, since converting a double beyond the integer's range is
    // undefined. Rounding inwards keeps only pixel centres inside the rectangle: 2.3 to 4.7 gives
    // 3 to 4, while 2.3 to 2.7 gives 3 to 2, which is reported as empty.
    span.x0 = std::int64_t(std::ceil(std::max(xmin, 0.0)));
    span.y0 = std::int64_t(std::ceil(std::max(ymin, 0.0)));
    span.x1 = std::int64_t(std::floor(std::min(xmax, w - 1.0)));
    span.y1 = std::int64_t(std::floor(std::min(ymax, h - 1.0)));
    return span.x0 <= span.x1 && span.y0 <= span.y1;
}

// The end points are changed only when it returns true.
bool ClipSegment(double width, double height, ReportPoint& p0, ReportPoint& p1) {
    if (!Finite(p0) || !Finite(p1)) return false;
    const double xmax = width - 1.0;
    const double ymax = height - 1.0;
    const double dx = p1.x - p0.x;
    const double dy = p1.y - p0.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {p0.x, xmax - p0.x, p0.y, ymax - p0.y};
    double t0 = 0.0;
    double t1 = 1.0;
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this border. It is either wholly outside, or the border
        // does not limit it, and the division is avoided.
        if (std::fabs(p[i]) < 1e-12) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the segment enters across this border, a positive one that it leaves.
        // From (-50,10) to (50,10) the left border gives t = -50 / -100 = 0.5, so the visible part
        // starts at x = 0.
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const ReportPoint a{p0.x + t0 * dx, p0.y + t0 * dy};
    const ReportPoint b{p0.x + t1 * dx, p0.y + t1 * dy};
    // Finite ends that lie extremely far apart can still overflow in dx or dy.
    if (!Finite(a) || !Finite(b)) return false;
    p0 = a;
    p1 = b;
    return true;
}

void DrawLine(ReportCanvas& canvas, ReportPoint p0, ReportPoint p1, ReportColor c, std::uint8_t alpha) {
    if (!ClipSegment(double(canvas.image.width), double(canvas.image.height), p0, p1)) return;
    const std::int64_t x0 = std::llround(p0.x);
    const std::int64_t y0 = std::llround(p0.y);
    const std::int64_t x1 = std::llround(p1.x);
    const std::int64_t y1 = std::llround(p1.y);
    // Steps along the longer axis, so neighbouring pixels touch: (0,0) to (6,2) gives n = 6 and
    // seven pixels. The zero case is handled apart because the loop divides by n.
    const std::int64_t n = std::max(std::llabs(x1 - x0), std::llabs(y1 - y0));
    if (n == 0) {
        BlendPixel(canvas, x0, y0, c, alpha);
        return;
    }
    for (std::int64_t i = 0; i <= n; ++i) {
        const double t = double(i) / double(n);
        BlendPixel(canvas, std::llround(double(x0) + double(x1 - x0) * t),
                   std::llround(double(y0) + double(y1 - y0) * t), c, alpha);
    }
}

void DrawThickLine(ReportCanvas& canvas, ReportPoint p0, ReportPoint p1, float width, ReportColor c,
                   std::uint8_t alpha) {
    if (!std::isfinite(width) || width <= 0.0f) return;
    if (!ClipSegment(double(canvas.image.width), double(canvas.image.height), p0, p1)) return;
    const double half = double(width) * 0.5;
    PixelSpan span;
    if (!PixelRange(canvas, std::min(p0.x, p1.x) - half, std::min(p0.y, p1.y) - half, std::max(p0.x, p1.x) + half,
                    std::max(p0.y, p1.y) + half, span))
        return;
    const double dx = p1.x - p0.x;
    const double dy = p1.y - p0.y;
    const double len2 = dx * dx + dy * dy;
    for (std::int64_t y = span.y0; y <= span.y1; ++y) {
        for (std::int64_t x = span.x0; x <= span.x1; ++x) {
            const double px = double(x) - p0.x;
            const double py = double(y) - p0.y;
            double dist2 = 0.0;
            // A segment without length has no direction, so it becomes a disc of the line's width.
            if (len2 == 0.0) {
                dist2 = px * px + py * py;
            } else {
                const double t = (px * dx + py * dy) / len2;
                // t is the pixel's position along the segment; leaving out values beyond 0 and 1
                // gives flat ends.
                if (t < 0.0 || t > 1.0) continue;
                const double cross = Cross(dx, dy, px, py);
                // Squared distance to the line, without a root. For (0,0) to (4,0) and pixel (2,1)
                // it is 16 / 16 = 1, just inside a line of width 2.
                dist2 = cross * cross / len2;
            }
            if (dist2 <= half * half) BlendPixel(canvas, x, y, c, alpha);
        }
    }
}

void FillTriangle(ReportCanvas& canvas, ReportPoint a, ReportPoint b, ReportPoint c, ReportColor color,
                  std::uint8_t alpha) {
    if (!Finite(a) || !Finite(b) || !Finite(c)) return;
    PixelSpan span;
    if (!PixelRange(canvas, std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::max({a.x, b.x, c.x}),
                    std::max({a.y, b.y, c.y}), span))
        return;
    for (std::int64_t y = span.y0; y <= span.y1; ++y) {
        for (std::int64_t x = span.x0; x <= span.x1; ++x) {
            const double px = double(x);
            const double py = double(y);
            const double e0 = Cross(b.x - a.x, b.y - a.y, px - a.x, py - a.y);
            const double e1 = Cross(c.x - b.x, c.y - b.y, px - b.x, py - b.y);
            const double e2 = Cross(a.x - c.x, a.y - c.y, px - c.x, py - c.y);
            // Accepting either sign makes the order of the corners irrelevant. Zero counts as
            // inside, so pixels exactly on an edge are drawn.
            if ((e0 >= 0.0 && e1 >= 0.0 && e2 >= 0.0) || (e0 <= 0.0 && e1 <= 0.0 && e2 <= 0.0))
                BlendPixel(canvas, x, y, color, alpha);
        }
    }
}

void DrawRing(ReportCanvas& canvas, ReportPoint centre, float radius, float width, ReportColor c, std::uint8_t alpha) {
    if (!Finite(centre) || !std::isfinite(radius) || !std::isfinite(width) || radius < 0.0f || width <= 0.0f) return;
    const double r = radius;
    const double half = double(width) * 0.5;
    PixelSpan span;
    if (!PixelRange(canvas, centre.x - r - half, centre.y - r - half, centre.x + r + half, centre.y + r + half, span))
        return;
    for (std::int64_t y = span.y0; y <= span.y1; ++y) {
        for (std::int64_t x = span.x0; x <= span.x1; ++x) {
            const double d = std::hypot(double(x) - centre.x, double(y) - centre.y);
            // The width is centred on the radius: radius 5 and width 2 cover distances 4 to 6.
            if (std::fabs(d - r) <= half) BlendPixel(canvas, x, y, c, alpha);
        }
    }
}

void FillSquare(ReportCanvas& canvas, ReportPoint centre, float half_size, ReportColor c, std::uint8_t alpha) {
    if (!Finite(centre) || !std::isfinite(half_size) || half_size < 0.0f) return;
    const double r = half_size;
    PixelSpan span;
    // Both borders are included: around a whole-numbered centre, half_size 2 covers five by five
    // pixels and 0 covers one.
    if (!PixelRange(canvas, centre.x - r, centre.y - r, centre.x + r, centre.y + r, span)) return;
    for (std::int64_t y = span.y0; y <= span.y1; ++y)
        for (std::int64_t x = span.x0; x <= span.x1; ++x) BlendPixel(canvas, x, y, c, alpha);
}

void DrawSquareOutline(ReportCanvas& canvas, ReportPoint centre, float half_size, float width, ReportColor c,
                       std::uint8_t alpha) {
    // Has no checks of its own; DrawThickLine refuses corners that are not finite and unusable
    // widths.
    const double r = half_size;
    const ReportPoint tl{centre.x - r, centre.y - r};
    const ReportPoint tr{centre.x + r, centre.y - r};
    const ReportPoint br{centre.x + r, centre.y + r};
    const ReportPoint bl{centre.x - r, centre.y + r};
    // Neighbouring sides share a corner point, so a corner pixel can be blended twice and look
    // stronger when alpha is below 255.
    DrawThickLine(canvas, tl, tr, width, c, alpha);
    DrawThickLine(canvas, tr, br, width, c, alpha);
    DrawThickLine(canvas, br, bl, width, c, alpha);
    DrawThickLine(canvas, bl, tl, width, c, alpha);
}
