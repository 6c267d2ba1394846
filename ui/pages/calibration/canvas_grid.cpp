/*
 * Turns a pointing into sampled grid lines and later joins the samples on screen. BuildGridPoints
 * gets the field radius, picks a step from it and stores samples in image pixels; DrawGridPolyline
 * applies pan and zoom, so moving the view needs no new samples. Samples that fail to map are
 * stored too, because an invalid point is what breaks a line.
 */
#include "ui/pages/calibration/canvas_grid.h"

#include <algorithm>
#include <cmath>

#include "astro/time_coords.h"
#include "ui/pages/calibration/canvas_markers.h"

// Takes the power of ten at or below the field and halves it when the leading digit is under 4: 30
// degrees gives 10, then 5; 50 gives 10; 360 gives 100, then 50, clamped to 15.
double GridStepDeg(double two_r_deg) {
    const double x = std::log10(two_r_deg);
    const double e = std::floor(x);
    double step = std::pow(10.0, e);
    if (std::pow(10.0, x - e) < 4.0) step *= 0.5;
    return std::clamp(step, 0.1, 15.0);
}

double GridRadiusDeg(const CalibrationPageState& s, const SkyFitPointing& frame) {
    const double mean_scale = (frame.scale_x + frame.scale_y) / 2.0;
    if (!std::isfinite(mean_scale) || mean_scale <= 0.0) return 0.0;
    const double half_w = s.width / 2.0;
    const double half_h = s.height / 2.0;
    // Half the diagonal in pixels times arcseconds per pixel: 1920 by 1080 at a scale of 120 gives
    // about 36.7 degrees.
    const double r = std::sqrt(half_w * half_w + half_h * half_h) * mean_scale / 3600.0;
    // A typed field of thousands of degrees would sample without end.
    return std::min(r, 180.0);
}

namespace {

void AddPoint(const CalibrationPageState& s, const SkyFitPointing& frame, double ra_deg, double dec_deg,
              bool starts_line, std::vector<GridPoint>& points) {
    GridPoint p;
    p.starts_line = starts_line;
    double x = 0.0;
    double y = 0.0;
    if (CanvasSkyToImage(frame, s, ra_deg * astro::kDegToRad, dec_deg * astro::kDegToRad, x, y)) {
        p.x = x;
        p.y = y;
        p.valid = x >= 0.0 && x <= s.width && y >= 0.0 && y <= s.height;
    }
    points.push_back(p);
}

}  // namespace

void BuildGridPoints(const CalibrationPageState& s, const SkyFitPointing& frame, std::vector<GridPoint>& points) {
    points.clear();
    const double r = GridRadiusDeg(s, frame);
    if (!(r > 0.0)) return;
    const double step = GridStepDeg(2.0 * r);
    // The finer of the two spacings wins, with a floor that bounds the sample count: r 36.7 and
    // step 10 give 0.1 degrees.
    const double sample = std::max(0.001, std::min(r / 200.0, step / 100.0));
    const double ra0 = frame.ra0_rad / astro::kDegToRad;
    const double dec0 = frame.dec0_rad / astro::kDegToRad;
    const double low = std::max(-90.0, dec0 - r);
    const double high = std::min(90.0, dec0 + r);

    for (double d = -90.0; d < 90.0; d += step) {
        if (d < low - step || d > high + step) continue;
        const double c = std::cos(d * astro::kDegToRad);
        // Circles of declination shrink with the cosine, so the RA half-width grows to cover the
        // same field: r 20 at declination 60 needs 40. Close to a pole the whole circle is drawn.
        const double h = std::min(c > 0.01 ? r / c : 180.0, 180.0);
        bool first = true;
        for (double ra = ra0 - h; ra <= ra0 + h; ra += sample) {
            AddPoint(s, frame, ra, d, first, points);
            first = false;
        }
    }
    // Starting on a multiple of the step keeps the meridians at fixed right ascensions while the
    // pointing moves.
    for (double ra = std::floor((ra0 - r) / step) * step; ra <= ra0 + r; ra += step) {
        bool first = true;
        for (double dec = low; dec <= high; dec += sample) {
            AddPoint(s, frame, ra, dec, first, points);
            first = false;
        }
    }
}

void DrawGridPolyline(const GridPoint* points, std::size_t count, const CalibrationPageState& s, ImVec2 origin,
                      ImDrawList* draw_list) {
    const ImU32 colour = IM_COL32(255, 255, 255, 40);
    const float max_jump = 0.08f * static_cast<float>(s.width) * s.zoom;
    const float max_jump2 = max_jump * max_jump;
    bool previous_valid = false;
    ImVec2 previous;
    for (std::size_t i = 0; i < count; ++i) {
        const GridPoint& p = points[i];
        if (p.starts_line) previous_valid = false;
        if (!p.valid) {
            previous_valid = false;
            continue;
        }
        const ImVec2 q = CanvasImageToScreen(origin, s, p.x, p.y);
        if (previous_valid) {
            const float dx = q.x - previous.x;
            const float dy = q.y - previous.y;
            // A longer jump is left undrawn, but the line goes on from the new point. The limit
            // follows the zoom: 1920 pixels at zoom 0.5 allow 76.8 on screen.
            if (dx * dx + dy * dy < max_jump2) draw_list->AddLine(previous, q, colour, 1.0f);
        }
        previous = q;
        previous_valid = true;
    }
}
