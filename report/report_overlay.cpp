/*
 * Paints the report picture onto a canvas that already holds the event image, then encodes it as
 * PNG. Layers go from background to foreground: sky grid, matches, catalogue stars, observations,
 * residual vectors, centre cross with north pointer, and figures. Sky positions pass through one
 * projection helper, so grid and north pointer follow the same pointing, distortion and context.
 * Star and match positions come ready-made from the tables, whose lookups throw when a match names
 * an unknown id. Encoding must come last, as it uses up the canvas.
 */
#include "report/report_overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "astro/time_coords.h"
#include "report/astrometry_report_input.h"
#include "report/report_files.h"
#include "report/report_font.h"
#include "imaging/codec.h"
#include "imaging/png_rows.h"

namespace {

constexpr ReportColor kGridColor{180, 180, 180};
constexpr ReportColor kMatchColor{100, 220, 100};
constexpr ReportColor kMatchRingColor{120, 255, 120};
constexpr ReportColor kCatalogColor{64, 64, 200};
constexpr ReportColor kObservationColor{255, 220, 64};
constexpr ReportColor kResidualColor{0, 0, 255};
constexpr ReportColor kWhite{255, 255, 255};

constexpr double kRadToDeg = 180.0 / astro::kPi;

// Bundles what a projection needs. It holds references, so input, pointing and context must
// outlive it; cx and cy are the projection centre in pixels.
struct SkyView {
    const AstrometryReportInput& input;
    const SkyFitPointing& pointing;
    const ProjectionContext& context;
    double cx;
    double cy;
};

// Wraps a bare direction in a star record, because the projection reads nothing but its two
// angles. On failure p keeps its old value.
bool ProjectSky(const SkyView& view, double ra_rad, double dec_rad, ReportPoint& p) {
    CatalogStar star;
    star.ra_rad = ra_rad;
    star.dec_rad = dec_rad;
    return ProjectCatalogStarToPixel(star, view.input.solution, view.pointing, view.context, view.cx, view.cy, p.x,
                                     p.y);
}

// Draws the sky path point by point; a point off the image or a jump longer
// than 8% of the width breaks the line.
class SkyPolyline {
public:
    SkyPolyline(ReportCanvas& canvas, const SkyView& view) : canvas_(canvas), view_(view) {}

    void Add(double ra_deg, double dec_deg) {
        ReportPoint p;
        const bool ok = ProjectSky(view_, ra_deg / kRadToDeg, dec_deg / kRadToDeg, p) && p.x >= 0.0 &&
                        p.x < double(canvas_.image.width) && p.y >= 0.0 && p.y < double(canvas_.image.height);
        // At a width of 1000 a gap of 80 pixels or more is not drawn. Such a gap arises where the
        // projection wraps, and joining it would strike a line across the picture.
        if (ok && have_previous_ &&
            std::hypot(p.x - previous_.x, p.y - previous_.y) < 0.08 * double(canvas_.image.width))
            DrawLine(canvas_, previous_, p, kGridColor, 55);
        // Updated even after a break, so the line resumes from the new point. A point that failed
        // is stored too but not used, as the flag is then false.
        have_previous_ = ok;
        previous_ = p;
    }

private:
    ReportCanvas& canvas_;
    const SkyView& view_;
    ReportPoint previous_;
    bool have_previous_ = false;
};

// Chooses a line spacing from the field's size, then samples parallels and meridians densely
// enough to look curved. Example: 4000 x 3000 at 3.6 arcsec per pixel has a half diagonal of 2500
// pixels, so radius is 2.5 degrees.
void DrawSkyGrid(ReportCanvas& canvas, const SkyView& view) {
    const SkyFitPointing& p = view.pointing;
    double radius = std::hypot(double(canvas.image.width) / 2, double(canvas.image.height) / 2) *
                    (p.scale_x + p.scale_y) / 2 / 3600.0;
    // Must precede the clamp, which would let a NaN through.
    if (!std::isfinite(radius)) return;
    radius = std::clamp(radius, 0.05, 180.0);
    // Takes the power of ten below the field's diameter and halves it when the leading figure is
    // under 4. A diameter of 5 degrees gives spacing 1; a diameter of 3 gives 0.5.
    const double g = std::log10(2 * radius);
    const double e = std::floor(g);
    double s = std::pow(10.0, e);
    if (std::pow(10.0, g - e) < 4) s /= 2;
    const double spacing = std::clamp(s, 0.1, 15.0);
    // For radius 2.5 and spacing 1 this is min(0.0125, 0.01), so 0.01 degrees. The floor of 0.001
    // bounds the number of points.
    const double step = std::max(0.001, std::min(radius / 200, spacing / 100));
    const double ra_c = p.ra0_rad * kRadToDeg;
    const double dec_c = p.dec0_rad * kRadToDeg;
    if (!std::isfinite(ra_c) || !std::isfinite(dec_c)) return;
    const double dec_lo = std::max(dec_c - radius, -90.0);
    const double dec_hi = std::min(dec_c + radius, 90.0);
    // Counting from -90 keeps the parallels at the same declinations wherever the image points;
    // those more than one spacing outside the field are skipped.
    for (double dec = -90.0; dec < 90.0; dec += spacing) {
        if (dec < dec_lo - spacing || dec > dec_hi + spacing) continue;
        const double c = std::cos(dec / kRadToDeg);
        // Circles of declination shrink with its cosine, so the range in right ascension must
        // widen: radius 2.5 at declination 60 needs 5 degrees each way. Close to a pole the whole
        // circle is taken.
        const double half = std::min(c > 0.01 ? radius / c : 180.0, 180.0);
        // A new polyline for each circle, so that the end of one is not joined to the start of the
        // next.
        SkyPolyline line(canvas, view);
        for (double ra = ra_c - half; ra <= ra_c + half; ra += step) line.Add(ra, dec);
    }
    // Starts at the multiple of spacing at or below the edge: centre 100.3, radius 2.5 and spacing
    // 1 start at 97.
    for (double ra = std::floor((ra_c - radius) / spacing) * spacing; ra <= ra_c + radius; ra += spacing) {
        SkyPolyline line(canvas, view);
        for (double dec = dec_lo; dec <= dec_hi; dec += step) line.Add(ra, dec);
    }
}

// Draws a line from the observed to the catalogue position, with an arrowhead at the catalogue end
// and a ring around it.
void DrawMatches(ReportCanvas& canvas, const AstrometryReportInput& input, const ReportTables& tables) {
    for (const AstrometryReportMatch& m : input.matches) {
        const StarObservation& obs = *tables.observations.at(m.obs_id);
        const ReportPoint o{obs.x, obs.y};
        const ReportPoint c = tables.projections.at(m.catalog_id);
        DrawThickLine(canvas, o, c, 1.5f, kMatchColor, 220);
        const double d = std::hypot(c.x - o.x, c.y - o.y);
        // Shorter lines have no room for the 9 pixel head, and the test also keeps d from being
        // zero below. From (0,0) to (20,0) the base centre is (11,0) and the corners are (11,5)
        // and (11,-5).
        if (d > 12.0) {
            const double ux = (c.x - o.x) / d;
            const double uy = (c.y - o.y) / d;
            const ReportPoint b{c.x - 9 * ux, c.y - 9 * uy};
            FillTriangle(canvas, c, {b.x - 5 * uy, b.y + 5 * ux}, {b.x + 5 * uy, b.y - 5 * ux}, kMatchColor, 220);
        }
        DrawRing(canvas, c, 5.0f, 1.5f, kMatchRingColor, 180);
    }
}

void DrawCatalogStars(ReportCanvas& canvas, const AstrometryReportInput& input, const ReportTables& tables) {
    // Taken over the projected stars alone, so marker sizes depend on what is drawn. It also keeps
    // the base of the power in CatalogMarkerRadius at 2 or more.
    float faintest = -std::numeric_limits<float>::infinity();
    for (const CatalogStar& star : input.catalog_stars)
        if (tables.projections.count(star.hr)) faintest = std::max(faintest, star.vmag);
    for (const CatalogStar& star : input.catalog_stars) {
        const auto it = tables.projections.find(star.hr);
        if (it == tables.projections.end()) continue;
        const ReportPoint p = it->second;
        const double r = CatalogMarkerRadius(faintest, star.vmag);
        DrawRing(canvas, p, float(r), 1.5f, kCatalogColor, 180);
        // Four strokes from the ring inwards to 0.35 r leave the middle open, so the star stays
        // visible: for r = 10 they cover 3.5 to 10.
        DrawThickLine(canvas, {p.x - r, p.y}, {p.x - 0.35 * r, p.y}, 1.5f, kCatalogColor, 180);
        DrawThickLine(canvas, {p.x + 0.35 * r, p.y}, {p.x + r, p.y}, 1.5f, kCatalogColor, 180);
        DrawThickLine(canvas, {p.x, p.y - r}, {p.x, p.y - 0.35 * r}, 1.5f, kCatalogColor, 180);
        DrawThickLine(canvas, {p.x, p.y + 0.35 * r}, {p.x, p.y + r}, 1.5f, kCatalogColor, 180);
    }
}

int NearestInt(double v) {
    // Converting a non-finite or too large double to int is undefined, so both are caught. The
    // clamp stops one above INT_MIN, which leaves that value to non-finite input.
    if (!std::isfinite(v)) return std::numeric_limits<int>::min();
    return int(std::clamp(std::round(v), -2147483647.0, 2147483647.0));
}

void DrawObservations(ReportCanvas& canvas, const AstrometryReportInput& input) {
    for (const StarObservation& o : input.observations) {
        const float s = ObservationMarkerHalfSize(o.fwhm);
        DrawSquareOutline(canvas, {o.x, o.y}, s, 2.0f, kObservationColor, 255);
        FillSquare(canvas, {o.x, o.y}, 2.5f, kObservationColor, 255);
        DrawGlyphText(canvas, NearestInt(o.x + s + 2), NearestInt(o.y - 8), std::to_string(o.id), kObservationColor);
    }
}

void DrawResidualVectors(ReportCanvas& canvas, const AstrometryReportInput& input, const ReportTables& tables) {
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const StarObservation& o = *tables.observations.at(input.matches[i].obs_id);
        const StarResidual& r = input.residuals[i];
        DrawLine(canvas, {o.x, o.y}, {o.x + 20 * r.dx, o.y + 20 * r.dy}, kResidualColor, 255);
    }
}

void DrawInfoTable(ReportCanvas& canvas, const AstrometryReportInput& input, const ReportRms& rms) {
    const SkyFitPointing& p = input.solution.pointing;
    // Lines are 8 pixels apart, leaving one blank row below the 7 pixel glyphs.
    DrawGlyphText(canvas, 2, 2, FormatFixed("TIME ", input.event_time, 3), kWhite);
    DrawGlyphText(canvas, 2, 10, FormatFixed("RA ", p.ra0_rad * kRadToDeg, 4), kWhite);
    DrawGlyphText(canvas, 2, 18, FormatFixed("DEC ", p.dec0_rad * kRadToDeg, 4), kWhite);
    DrawGlyphText(canvas, 2, 26, FormatFixed("ROLL ", p.roll_rad * kRadToDeg, 4), kWhite);
    DrawGlyphText(canvas, 2, 34, "MATCH " + std::to_string(input.matches.size()), kWhite);
    DrawGlyphText(canvas, 2, 42, FormatFixed("RMS PX ", rms.px, 3), kWhite);
    DrawGlyphText(canvas, 2, 50, FormatFixed("RMS AS ", rms.arcsec, 3), kWhite);
}

}  // namespace

float CatalogMarkerRadius(float faintest_magnitude, float magnitude) {
    float r = 0.5f * std::pow((faintest_magnitude - magnitude + 4.0f) / 2.0f, 2.512f);
    r = std::min(r, 24.0f);
    return std::max(r, 3.0f);
}

float ObservationMarkerHalfSize(double fwhm) {
    // Written as a negation so that a NaN also takes the default of 6. Otherwise half the width is
    // used: 16 gives 8, 4 is raised to 5 and 80 is cut to 25.
    if (!(fwhm > 0.5)) return 6.0f;
    return float(std::max(std::min(0.5 * fwhm, 25.0), 5.0));
}

// Steps 0.2 degrees north from the pointing centre on the sphere, projects both ends and
// normalizes their pixel difference. False leaves north unchanged.
bool NorthDirection(const AstrometryReportInput& input, const SkyFitPointing& event_pointing,
                    const ProjectionContext& context, ReportPoint& north) {
    double ra = event_pointing.ra0_rad;
    double dec = event_pointing.dec0_rad;
    if (context.refraction) CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, ra, dec);
    // At a pole north has no direction, and the tangent below would have almost no length.
    if (!std::isfinite(ra) || !std::isfinite(dec) || std::fabs(std::cos(dec)) < 1e-7) return false;
    const double sd = std::sin(dec);
    const double vx = std::cos(ra) * std::cos(dec);
    const double vy = std::sin(ra) * std::cos(dec);
    const double vz = sd;
    // The pole's unit vector minus its part along v: what remains is tangent to the sphere and
    // points north. Its length is cos(dec), hence the normalization.
    double qx = -sd * vx;
    double qy = -sd * vy;
    double qz = 1.0 - sd * sd;
    const double qn = std::sqrt(qx * qx + qy * qy + qz * qz);
    if (!std::isfinite(qn) || qn < 1e-10) return false;
    qx /= qn;
    qy /= qn;
    qz /= qn;
    const double step = 0.2 * astro::kDegToRad;
    // Moving along the great circle stays correct across the pole, where adding to dec would pass
    // 90 degrees: from 89.9 the step ends at 89.9 on the opposite meridian.
    const double wx = vx * std::cos(step) + qx * std::sin(step);
    const double wy = vy * std::cos(step) + qy * std::sin(step);
    const double wz = vz * std::cos(step) + qz * std::sin(step);
    double ra2 = std::atan2(wy, wx);
    if (ra2 < 0.0) ra2 += astro::kTwoPi;
    // Rounding can push wz slightly past 1, for which asin gives NaN.
    const double dec2 = std::asin(std::clamp(wz, -1.0, 1.0));
    const SkyView view{input, event_pointing, context, double(input.image_width) * 0.5,
                       double(input.image_height) * 0.5};
    ReportPoint a;
    ReportPoint b;
    if (!ProjectSky(view, ra, dec, a) || !ProjectSky(view, ra2, dec2, b)) return false;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double d = std::hypot(dx, dy);
    if (!std::isfinite(d) || d < 1e-6) return false;
    north = {dx / d, dy / d};
    return true;
}

void DrawReportOverlay(ReportCanvas& canvas, const AstrometryReportInput& input, const ReportTables& tables,
                       const SkyFitPointing& event_pointing, const ProjectionContext& context, const ReportRms& rms) {
    const double cx = double(canvas.image.width) * 0.5;
    const double cy = double(canvas.image.height) * 0.5;
    const SkyView view{input, event_pointing, context, cx, cy};
    DrawSkyGrid(canvas, view);
    DrawMatches(canvas, input, tables);
    DrawCatalogStars(canvas, input, tables);
    DrawObservations(canvas, input);
    DrawResidualVectors(canvas, input, tables);
    DrawLine(canvas, {cx - 7, cy}, {cx + 7, cy}, kWhite, 255);
    DrawLine(canvas, {cx, cy - 7}, {cx, cy + 7}, kWhite, 255);
    ReportPoint n;
    // Without a usable direction the pointer is left out and the cross stays.
    if (NorthDirection(input, event_pointing, context, n)) {
        const ReportPoint tip{cx + 18 * n.x, cy + 18 * n.y};
        DrawLine(canvas, {cx, cy}, tip, kWhite, 255);
        DrawGlyphText(canvas, NearestInt(tip.x + 2), NearestInt(tip.y - 4), "N", kWhite);
    }
    DrawInfoTable(canvas, input, rms);
}

std::vector<std::uint8_t> EncodeReportPng(ReportCanvas& canvas) {
    const Image& img = canvas.image;
    if (img.Empty() || img.format != ImageFormatBgr24) return {};
    // Row by row: the encoder keeps no second picture beside the canvas.
    std::vector<std::uint8_t> bytes = EncodePngByRows(img.data, img.stride, img.width, img.height, img.format, 7);
    // The size is known after encoding; exactly the limit is accepted. An empty result stands for
    // every refusal here, so callers must test for it.
    if (bytes.size() > kReportMaxFileBytes) return {};
    return bytes;
}
