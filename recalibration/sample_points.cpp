/*
 * Turns sample pixels into sky places through one solution and measures where another solution
 * puts the same places. CarrySamplePoint does the work that depends on the first solution alone,
 * and SampleDisplacement can then be called repeatedly on its result. Both finish in
 * ProjectSeenPlace, and both must be given the same centre.
 */
#include "recalibration/sample_points.h"

#include <cmath>

#include "astro/time_coords.h"

SampleFrame MakeSampleFrame(int width, int height) {
    SampleFrame frame;
    frame.cx = width * 0.5;
    frame.cy = height * 0.5;
    // Corners are the outermost pixel indices while the centre is half the size: width 100 gives a
    // centre of 50 and a right edge of 99.
    const double right = width - 1;
    const double bottom = height - 1;
    frame.points = {SamplePoint{frame.cx, frame.cy}, SamplePoint{0.0, 0.0}, SamplePoint{right, 0.0},
                    SamplePoint{0.0, bottom}, SamplePoint{right, bottom}};
    return frame;
}

namespace {

// The seen place through one solution's pointing and distortion.
bool ProjectSeenPlace(const SkyFitSolution& solution, double cx, double cy, double seen_ra, double seen_dec, double& x,
                      double& y) {
    double u = 0.0;
    double v = 0.0;
    if (!solution.pointing.SkyToPixel(seen_ra, seen_dec, cx, cy, u, v)) return false;
    double dx = u - cx;
    double dy = v - cy;
    // Distortion works in place on offsets from the centre, not on absolute pixels.
    solution.distortion.Distort(cx, cy, dx, dy);
    x = cx + dx;
    y = cy + dy;
    return std::isfinite(x) && std::isfinite(y);
}

}  // namespace

bool CarrySamplePoint(const SkyFitSolution& solution, const ProjectionContext& context, double cx, double cy,
                      const SamplePoint& point, CarriedSample& carried) {
    double dx = point.x - cx;
    double dy = point.y - cy;
    // The reverse order of ProjectSeenPlace: distortion is removed before the pointing maps the
    // pixel to the sky.
    solution.distortion.Undistort(cx, cy, dx, dy);
    double ra = 0.0;
    double dec = 0.0;
    solution.pointing.PixelToSky(cx + dx, cy + dy, cx, cy, ra, dec);
    if (context.refraction) CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, ra, dec);
    if (!std::isfinite(ra) || !std::isfinite(dec)) return false;
    // The refraction ProjectJ2000ToPixel applies, done once for every solution
    // this place is later projected through.
    if (context.jd > 0.0 && context.refraction) RefractJ2000(context.jd, context.lat_rad, context.lon_rad, ra, dec);
    carried.seen_ra_rad = ra;
    carried.seen_dec_rad = dec;
    // The pixel is projected back instead of copied from the point, so both sides of a later
    // comparison take the same path. Comparing a solution with itself then gives 0, without any
    // error left from undoing the distortion.
    return ProjectSeenPlace(solution, cx, cy, ra, dec, carried.x, carried.y);
}

bool CarrySamplePoints(const SkyFitSolution& solution, const ProjectionContext& context, const SampleFrame& frame,
                       CarriedSamples& carried) {
    for (std::size_t k = 0; k < frame.points.size(); ++k) {
        // Stops at the first failure, leaving earlier entries filled, so the array is usable only
        // on true.
        if (!CarrySamplePoint(solution, context, frame.cx, frame.cy, frame.points[k], carried[k])) return false;
    }
    return true;
}

bool SampleDisplacement(const SkyFitSolution& other, double cx, double cy, const CarriedSample& carried,
                        double& distance_px) {
    double x = 0.0;
    double y = 0.0;
    if (!ProjectSeenPlace(other, cx, cy, carried.seen_ra_rad, carried.seen_dec_rad, x, y)) return false;
    const double d = std::hypot(x - carried.x, y - carried.y);
    // Two finite pixels can still be too far apart for a finite distance; distance_px is written
    // only on success.
    if (!std::isfinite(d)) return false;
    distance_px = d;
    return true;
}
