/*
 * Reduces star residuals to single figures and measures how far a candidate solution moves the
 * picture against the base calibration. The shift is found by carrying the base to the candidate's
 * reference time, turning five pixels into sky positions with it, and projecting those positions
 * through both solutions. The two residual figures return 0 for an empty list, so a caller must
 * look at the star count to tell that from a perfect fit.
 */
#include "events/recalibration/residual_statistics.h"

#include <algorithm>
#include <cmath>

#include "astro/time_coords.h"
#include "events/recalibration/event_reference_stars.h"
#include "events/recalibration/event_solve_helpers.h"

// Keeps the largest magnitude apart and sums squared ratios to it, so squaring cannot overflow.
// For 3 and 4 the sum goes 1, then 1 + 9/16 = 1.5625, and 4 * sqrt(1.5625 / 2) = 3.54.
double ResidualRms(const std::vector<StarResidual>& residuals) {
    if (residuals.empty()) return 0.0;
    double scale = 0.0;
    double sum = 1.0;
    for (const StarResidual& r : residuals) {
        const double a = std::fabs(r.radial_err_px);
        // Skipping zeros avoids 0/0 while scale is still 0; they still count in the divisor.
        if (a == 0.0) continue;
        if (a > scale) {
            sum = 1.0 + sum * (scale / a) * (scale / a);
            scale = a;
        } else {
            sum += (a / scale) * (a / scale);
        }
    }
    return scale * std::sqrt(sum / static_cast<double>(residuals.size()));
}

double ResidualP90(const std::vector<StarResidual>& residuals) {
    if (residuals.empty()) return 0.0;
    std::vector<double> values;
    values.reserve(residuals.size());
    for (const StarResidual& r : residuals) values.push_back(r.radial_err_px);
    std::sort(values.begin(), values.end());
    // Nearest rank without interpolation: ten values give index 8, the ninth smallest, and a
    // single value gives index 0.
    const double k = std::ceil(0.9 * static_cast<double>(values.size())) - 1.0;
    const std::size_t index = std::min(static_cast<std::size_t>(std::max(k, 0.0)), values.size() - 1);
    return values[index];
}

bool MeasureCalibrationShift(const CalibrationSnapshot& base, const SkyFitSolution& candidate,
                             const ProjectionContext& context, double& centre_shift, double& edge_shift) {
    const double cx = base.width * 0.5;
    const double cy = base.height * 0.5;
    SkyFitSolution carried;
    // Both solutions must describe the same instant, or the sky's rotation between their reference
    // times would count as a shift.
    if (!CarryCalibrationToEventTime(base, candidate.pointing.ref_time_unix, context, carried)) return false;
    centre_shift = 0.0;
    edge_shift = 0.0;
    const double w1 = base.width - 1.0;
    const double h1 = base.height - 1.0;
    // The centre has to stay first, because index 0 fills centre_shift and the four corners
    // compete for edge_shift.
    const double points[5][2] = {{cx, cy}, {0.0, 0.0}, {w1, 0.0}, {0.0, h1}, {w1, h1}};
    for (int k = 0; k < 5; ++k) {
        double dx = points[k][0] - cx;
        double dy = points[k][1] - cy;
        carried.distortion.Undistort(cx, cy, dx, dy);
        double ra = 0.0;
        double dec = 0.0;
        carried.pointing.PixelToSky(dx + cx, dy + cy, cx, cy, ra, dec);
        if (context.refraction) CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, ra, dec);
        if (!std::isfinite(ra) || !std::isfinite(dec)) return false;
        double bx = 0.0;
        double by = 0.0;
        double nx = 0.0;
        double ny = 0.0;
        if (!ProjectPlaceToImage(carried, context, ra, dec, cx, cy, bx, by)) return false;
        if (!ProjectPlaceToImage(candidate, context, ra, dec, cx, cy, nx, ny)) return false;
        const double s = std::hypot(nx - bx, ny - by);
        if (!std::isfinite(s)) return false;
        if (k == 0) {
            centre_shift = s;
        } else {
            edge_shift = std::max(edge_shift, s);
        }
    }
    return true;
}
