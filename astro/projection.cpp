/*
 * Maps pixels to J2000 directions and back with a projection in which distance from the image
 * centre is proportional to angle. A pixel on its way to the horizon is undistorted first, then
 * projected, then optionally freed of refraction; the way from sky to pixel adds refraction and
 * projects, without applying distortion. Normalize keeps the redundant fields of a pointing in
 * step. RotatePointingToTime carries a fixed camera to another moment by holding its altitude and
 * azimuth. A Julian date of 0 in the context means that no moment is known.
 */
#include "astro/projection.h"

#include <cmath>

#include "astro/time_coords.h"

using namespace astro;

namespace {

double MeanScale(const SkyFitPointing& p) {
    return (p.scale_x + p.scale_y) / 2.0;
}

}  // namespace

ProjectionContext SiteContext(double lat_deg, double lon_deg, double unix_time, bool refraction) {
    ProjectionContext context;
    context.lat_rad = lat_deg * kPi / 180.0;
    context.lon_rad = lon_deg * kPi / 180.0;
    // Times of zero or below give jd = 0, which later code tests for before using any sky rotation
    // or refraction.
    context.jd = unix_time > 0.0 ? UnixToJulianDate(unix_time) : 0.0;
    context.refraction = refraction;
    return context;
}

bool SeesRefraction(const ProjectionContext& context) {
    return context.jd > 0.0 && context.refraction;
}

ProjectionContext ContextForPointing(ProjectionContext context, const SkyFitPointing& pointing) {
    context.refraction = pointing.refraction;
    return context;
}

void NormalizeStoredPointing(SkyFitPointing& pointing, double lat_deg, double lon_deg, double cx, double cy,
                             const SkyFitDistortion* distortion) {
    const ProjectionContext context = SiteContext(lat_deg, lon_deg, pointing.ref_time_unix, pointing.refraction);
    pointing.Normalize(context.jd > 0.0 ? &context : nullptr, cx, cy, distortion);
}

// Wraps into (-pi, pi]. An input of -pi gives remainder 0, which is raised to a full turn, so the
// result is pi and the two equal angles share one form.
double WrapPi(double angle_rad) {
    double r = std::fmod(angle_rad + kPi, kTwoPi);
    if (r <= 0.0) r += kTwoPi;
    return r - kPi;
}

// Returns false and leaves the pointing untouched if an angle is not finite. Otherwise it
// describes the same mapping with RA in [0, 2 pi), Dec within the poles and roll in (-pi, pi].
bool CanonicalizePointing(SkyFitPointing& p) {
    if (!std::isfinite(p.ra0_rad) || !std::isfinite(p.dec0_rad) || !std::isfinite(p.roll_rad)) return false;
    double ra = p.ra0_rad;
    double dec = WrapPi(p.dec0_rad);
    double roll = p.roll_rad;
    // Past a pole the centre is the point half a turn round in RA, and north
    // at it points the other way.
    if (dec > kPi / 2.0 || dec < -kPi / 2.0) {
        // A declination of 100 degrees becomes 80, and -100 becomes -80.
        dec = (dec > 0.0 ? kPi : -kPi) - dec;
        ra += kPi;
        roll += kPi;
    }
    ra = std::fmod(ra, kTwoPi);
    if (ra < 0.0) ra += kTwoPi;
    if (ra >= kTwoPi) ra = 0.0;  // a tiny negative angle rounds up to a whole turn
    p.ra0_rad = ra;
    p.dec0_rad = dec;
    p.roll_rad = p.pos_angle_ref_rad = WrapPi(roll);
    return true;
}

// NaN in any of the three angles fails the comparisons and gives false.
bool IsCanonicalPointing(const SkyFitPointing& p) {
    return p.ra0_rad >= 0.0 && p.ra0_rad < kTwoPi && p.dec0_rad >= -kPi / 2.0 && p.dec0_rad <= kPi / 2.0 &&
           p.roll_rad > -kPi && p.roll_rad <= kPi;
}

void SkyFitPointing::PixelToSky(double x, double y, double cx, double cy, double& ra_rad, double& dec_rad) const {
    const double dx = x - cx;
    const double dy = y - cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    // At the centre the direction of the offset is undefined, so the centre's own coordinates are
    // returned exactly.
    if (r < 1e-12) {
        ra_rad = ra0_rad;
        dec_rad = dec0_rad;
        return;
    }
    // The scale is in arcseconds per pixel: 600 pixels at 60 make 36000 arcseconds, or 10 degrees.
    const double rho = MeanScale(*this) * r / 3600.0 * 0.017453292519943295;
    const double theta = std::atan2(dy, dx);
    // Position angle from north. With zero roll, a pixel above the centre (negative dy) gives 0,
    // which is north, and one to the right gives -pi/2, where RA falls. SkyToPixel solves the same
    // relation for theta, so the two must change together.
    const double a = roll_rad - theta - kPi / 2.0;
    const double sin_rho = std::sin(rho);
    const double cos_rho = std::cos(rho);
    const double sin_d0 = std::sin(dec0_rad);
    const double cos_d0 = std::cos(dec0_rad);
    const double sin_dec = cos_d0 * sin_rho * std::cos(a) + sin_d0 * cos_rho;
    // cos(Dec) times the sine and cosine of the RA offset.
    const double east = std::sin(a) * sin_rho;
    const double north = cos_d0 * cos_rho - sin_d0 * sin_rho * std::cos(a);
    // atan2 instead of asin keeps declinations near the pole exact.
    dec_rad = std::atan2(sin_dec, std::hypot(east, north));
    ra_rad = WrapTwoPi(ra0_rad + std::atan2(east, north));
}

bool SkyFitPointing::SkyToPixel(double ra_rad, double dec_rad, double cx, double cy, double& x, double& y) const {
    const double delta = ra_rad - ra0_rad;
    const double sin_d0 = std::sin(dec0_rad);
    const double cos_d0 = std::cos(dec0_rad);
    const double sin_dec = std::sin(dec_rad);
    const double cos_dec = std::cos(dec_rad);
    const double c = std::cos(delta) * cos_d0 * cos_dec + sin_d0 * sin_dec;
    // Rejects directions more than about 154 degrees from the centre, since the position angle
    // loses meaning at the opposite point. x and y are not written in this case.
    if (c < -0.9) return false;
    // Both the distance and the position angle come from atan2: acos near 1 and
    // the division by cos(dec0) near the pole would lose precision.
    const double east = std::sin(delta) * cos_dec;
    const double north = cos_d0 * sin_dec - sin_d0 * cos_dec * std::cos(delta);
    const double rho = std::atan2(std::hypot(east, north), c);
    if (rho < 1e-12) {
        x = cx;
        y = cy;
        return true;
    }
    const double a = std::atan2(east, north);
    const double phi = roll_rad - a - kPi / 2.0;
    const double r = rho * 57.29577951308232 * 3600.0 / MeanScale(*this);
    x = cx + r * std::cos(phi);
    y = cy + r * std::sin(phi);
    return true;
}

bool ProjectJ2000ToPixel(const SkyFitPointing& pointing, const ProjectionContext& context, double ra_rad,
                         double dec_rad, double cx, double cy, double& x, double& y) {
    // ra_rad and dec_rad are copies, so shifting them here does not reach the caller.
    if (context.jd > 0.0 && context.refraction) {
        RefractJ2000(context.jd, context.lat_rad, context.lon_rad, ra_rad, dec_rad);
    }
    return pointing.SkyToPixel(ra_rad, dec_rad, cx, cy, x, y);
}

void PixelToHorizontal(double cx, double cy, const SkyFitDistortion* distortion, const SkyFitPointing& pointing,
                       bool remove_refraction, const ProjectionContext& context, double x, double y, double& alt_rad,
                       double& az_rad) {
    double dx = x - cx;
    double dy = y - cy;
    // The image centre doubles as the A and B that scale the distortion terms, so it has to match
    // the one used when those terms were fitted.
    if (distortion) distortion->Undistort(cx, cy, dx, dy);
    double ra = 0.0;
    double dec = 0.0;
    pointing.PixelToSky(cx + dx, cy + dy, cx, cy, ra, dec);
    // The correction comes after the projection, because refraction acts on sky coordinates and
    // not on pixel offsets.
    if (remove_refraction && context.refraction) {
        CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, ra, dec);
    }
    J2000ToHorizontal(context.jd, context.lat_rad, context.lon_rad, context.refraction, ra, dec, alt_rad, az_rad);
}

// Measures the camera's tilt by comparing the horizon coordinates of the centre with those of a
// point 10 pixels to its right. Without a moment or a positive centre it returns the stored value
// unchanged.
double SkyFitPointing::RotationFromHorizon(const ProjectionContext& context, double cx, double cy,
                                           const SkyFitDistortion* distortion, bool remove_refraction) const {
    if (context.jd <= 0.0 || cx <= 0.0 || cy <= 0.0) return rotation_from_horiz_rad;
    double alt0 = 0.0;
    double az0 = 0.0;
    double alt1 = 0.0;
    double az1 = 0.0;
    PixelToHorizontal(cx, cy, distortion, *this, remove_refraction, context, cx, cy, alt0, az0);
    PixelToHorizontal(cx, cy, distortion, *this, remove_refraction, context, cx + 10.0, cy, alt1, az1);
    // Plain azimuth steps, not scaled by cos(altitude): solver plug-ins and
    // stored solutions read the value this way.
    return WrapPi(std::atan2(alt1 - alt0, WrapPi(az1 - az0)));
}

void SkyFitPointing::Normalize(const ProjectionContext* context, double cx, double cy,
                               const SkyFitDistortion* distortion) {
    const double p = pos_angle_ref_rad;
    const double q = roll_rad;
    // pos_angle_ref_rad wins unless it is practically zero while roll_rad is not. Code that
    // changes the roll has to write both fields, or the old angle returns here.
    const double roll = (std::fabs(p) < 1e-12 && std::fabs(q) > 1e-12) ? q : p;
    roll_rad = pos_angle_ref_rad = WrapPi(roll);
    // Every pointing that is read, written or fitted leaves in its canonical
    // ranges; a fit may write the same mapping round a pole or with extra turns.
    CanonicalizePointing(*this);

    // A missing scale is filled from the other axis, or from pixels per degree if both are
    // missing. With scale_x = 90 and no scale_y, both become 90 and f_scale_px_per_deg becomes 40.
    // Two valid scales are kept as they are.
    double m = 0.0;
    if (scale_x > 0.0 && scale_y > 0.0) {
        m = (scale_x + scale_y) / 2.0;
    } else if (scale_x > 0.0) {
        m = scale_x;
    } else if (scale_y > 0.0) {
        m = scale_y;
    } else if (f_scale_px_per_deg > 0.0) {
        m = 3600.0 / f_scale_px_per_deg;
    }
    if (m > 0.0) {
        if (!(scale_x > 0.0)) scale_x = m;
        if (!(scale_y > 0.0)) scale_y = m;
        f_scale_px_per_deg = 3600.0 / m;
    }

    const bool has_moment = context && context->jd > 0.0;
    // Runs before the hour angle is set, so that a newly adopted reference time is the one it is
    // computed for.
    if (ref_time_unix <= 0.0 && has_moment) ref_time_unix = JulianDateToUnix(context->jd);

    if (ref_time_unix > 0.0) {
        hour_angle_ref_rad = GreenwichSiderealAngle(UnixToJulianDate(ref_time_unix));
    } else if (has_moment) {
        hour_angle_ref_rad = GreenwichSiderealAngle(context->jd);
    } else {
        hour_angle_ref_rad = WrapTwoPi(hour_angle_ref_rad);
    }
    // The horizon fields depend on the moment, so they keep their previous values without one.
    if (!has_moment) return;

    J2000ToHorizontal(context->jd, context->lat_rad, context->lon_rad, context->refraction, ra0_rad, dec0_rad,
                      alt_center_rad, az_center_rad);
    // Comes last because it projects through the roll, scale and centre settled above.
    rotation_from_horiz_rad = RotationFromHorizon(*context, cx, cy, distortion, false);
}

void RotatePointingToTime(const SkyFitPointing& source, const ProjectionContext& context, double cx, double cy,
                          SkyFitPointing& out, const SkyFitDistortion* distortion) {
    const SkyFitPointing s = source;  // out may alias source
    const ProjectionContext& c = context;

    // A pointing this operation already produced for this moment is kept as is.
    if (c.refraction && c.jd > 0.0 && s.ref_time_unix > 0.0 &&
        std::fabs(c.jd - UnixToJulianDate(s.ref_time_unix)) <= 1e-8 && std::isfinite(s.alt_center_rad) &&
        std::isfinite(s.az_center_rad)) {
        // Repeats the way from the stored altitude and azimuth to the refracted centre and
        // compares. The centre produced below already contains refraction, so running the whole
        // step again would add it a second time.
        double ra = 0.0;
        double dec = 0.0;
        HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, true, s.alt_center_rad, s.az_center_rad, ra, dec);
        RefractJ2000(c.jd, c.lat_rad, c.lon_rad, ra, dec);
        if (std::fabs(WrapPi(ra - s.ra0_rad)) <= 1e-10 && std::fabs(dec - s.dec0_rad) <= 1e-10) {
            out = s;
            return;
        }
    }

    SkyFitPointing o = s;
    // Settles roll and scales before they are used below. The null context leaves the horizon
    // fields alone.
    o.Normalize(nullptr, cx, cy, distortion);
    if (c.jd <= 0.0) {
        o.Normalize(&c, cx, cy, distortion);
        out = o;
        return;
    }
    // Without a reference time the pointing is taken to belong to the target moment, so the sky
    // does not turn.
    const double jd_ref = o.ref_time_unix > 0.0 ? UnixToJulianDate(o.ref_time_unix) : c.jd;

    // The camera keeps its altitude and azimuth; the sky turns.
    double alt_c = 0.0;
    double az_c = 0.0;
    J2000ToHorizontal(jd_ref, c.lat_rad, c.lon_rad, c.refraction, s.ra0_rad, s.dec0_rad, alt_c, az_c);
    HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, c.refraction, alt_c, az_c, o.ra0_rad, o.dec0_rad);
    if (c.refraction) RefractJ2000(c.jd, c.lat_rad, c.lon_rad, o.ra0_rad, o.dec0_rad);

    if (cx > 0.0 && cy > 0.0) {
        double ra1 = 0.0;
        double dec1 = 0.0;
        // Carries a second point, 10 pixels right of the centre, through the same turn to find the
        // new roll. It is projected with s, because o already has the moved centre.
        s.PixelToSky(cx + 10.0, cy, cx, cy, ra1, dec1);
        double alt1 = 0.0;
        double az1 = 0.0;
        J2000ToHorizontal(jd_ref, c.lat_rad, c.lon_rad, c.refraction, ra1, dec1, alt1, az1);
        HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, c.refraction, alt1, az1, ra1, dec1);
        if (c.refraction) RefractJ2000(c.jd, c.lat_rad, c.lon_rad, ra1, dec1);
        double x2 = 0.0;
        double y2 = 0.0;
        if (o.SkyToPixel(ra1, dec1, cx, cy, x2, y2)) {
            // phi is how far the carried point has swung off the positive x axis under the old
            // roll. Subtracting it puts the point back: a phi of 0.02 lowers the roll by 0.02.
            const double phi = std::atan2(y2 - cy, x2 - cx);
            o.roll_rad = o.pos_angle_ref_rad = WrapPi(o.roll_rad - phi);
        }
    }

    o.ref_time_unix = JulianDateToUnix(c.jd);
    // Within 1e-8 day, just under a millisecond, the source's time is kept, so the trip through a
    // Julian date does not alter its last digits.
    if (jd_ref > 0.0 && std::fabs(c.jd - jd_ref) <= 1e-8) o.ref_time_unix = s.ref_time_unix;
    o.hour_angle_ref_rad = GreenwichSiderealAngle(c.jd);
    o.alt_center_rad = alt_c;
    o.az_center_rad = az_c;
    // Needs the new centre and roll in o, so it follows both. Refraction is removed here because
    // the new centre includes it when the context asks for refraction.
    o.rotation_from_horiz_rad = o.RotationFromHorizon(c, cx, cy, distortion, true);
    out = o;
}
