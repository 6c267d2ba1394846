/*
 * Turns Unix times into Julian dates and star positions from J2000 equatorial coordinates into a
 * station's altitude and azimuth, and back. The way out precesses to the date, adds nutation,
 * rotates by the local sidereal angle and then lifts the altitude by refraction; the way back
 * undoes these steps in reverse order. The two refraction functions on J2000 coordinates are built
 * from this pair, one by a round trip, the other by iterating on it. Nothing is stored between
 * calls, and results leave through reference parameters.
 */
#include "astro/time_coords.h"

#include <algorithm>
#include <cmath>

using namespace astro;

namespace {

// fmod keeps the sign of x, so a negative remainder is moved up by one turn: Wrap(-30, 360) gives
// 330.
double Wrap(double x, double turn) {
    double r = std::fmod(x, turn);
    if (r < 0.0) r += turn;
    return r;
}

// NaN counts as 1 so a degenerate division at the zenith or a pole gives angle 0.
double ClampUnit(double v) {
    // Negated because NaN fails each comparison: a plain v > 1.0 would let it through to asin or
    // acos.
    if (!(v <= 1.0)) v = 1.0;
    if (v < -1.0) v = -1.0;
    return v;
}

// All in radians; dpsi shifts the ecliptic longitude, deps the obliquity.
struct NutationTerms {
    double dpsi;
    double deps;
    double eps;  // true obliquity
};

NutationTerms NutationAndObliquity(double jd) {
    NutationTerms n;
    Nutation(jd, n.dpsi, n.deps);
    const double t = (jd - kJ2000) / 36525.0;
    // The mean obliquity is in degrees and is converted before deps, already in radians, is added.
    n.eps = (23.439291 - 0.0130042 * t) * kDegToRad + n.deps;
    return n;
}

}  // namespace

double WrapTwoPi(double angle_rad) {
    return Wrap(angle_rad, kTwoPi);
}

double UnixToJulianDate(double unix_seconds) {
    // Julian days begin at noon, hence the half day in the epoch: 43200 s gives 2440588.0.
    return unix_seconds / 86400.0 + kUnixEpochJd;
}

double JulianDateToUnix(double jd) {
    return (jd - kUnixEpochJd) * 86400.0;
}

double GreenwichSiderealAngle(double jd) {
    const double d = jd - kJ2000;
    const double t = d / 36525.0;
    // Degrees; a day adds one full turn plus about 0.9856, the sun's daily motion among the stars.
    const double theta = 280.46061837 + 360.98564736629 * d + 0.000387933 * t * t - t * t * t / 38710000.0;
    return Wrap(theta, 360.0) * kDegToRad;
}

double LocalSiderealAngle(double jd, double lon_rad) {
    return Wrap(GreenwichSiderealAngle(jd) + lon_rad, kTwoPi);
}

void Nutation(double jd, double& dpsi_rad, double& deps_rad) {
    const double t = (jd - kJ2000) / 36525.0;
    const double omega = (125.04452 - 1934.136261 * t) * kDegToRad;
    const double l = (280.4665 + 36000.7698 * t) * kDegToRad;
    const double lp = (218.3165 + 481267.8813 * t) * kDegToRad;
    // The coefficients are arcseconds; the arguments are the Moon's node and the mean longitudes
    // of Sun and Moon.
    dpsi_rad =
        (-17.2 * std::sin(omega) - 1.32 * std::sin(2 * l) - 0.23 * std::sin(2 * lp) + 0.21 * std::sin(2 * omega)) *
        kArcsecToRad;
    deps_rad = (9.2 * std::cos(omega) + 0.57 * std::cos(2 * l) + 0.1 * std::cos(2 * lp) - 0.09 * std::cos(2 * omega)) *
               kArcsecToRad;
}

void PrecessEquatorial(double jd_from, double jd_to, double& ra_rad, double& dec_rad) {
    const double t = (jd_to - jd_from) / 36525.0;
    // Under about 3 ms of time both angles stay as given, so RA is not wrapped on this path.
    if (std::fabs(t) < 1e-12) return;
    const double T = (jd_from - kJ2000) / 36525.0;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // T fixes the starting epoch and t the interval; this leading part is common to zeta and z.
    const double a1 = (2306.2181 + 1.39656 * T - 0.000139 * T * T) * t;
    const double zeta = (a1 + (0.30188 - 0.000344 * T) * t2 + 0.017998 * t3) * kArcsecToRad;
    const double z = (a1 + (1.09468 + 0.000066 * T) * t2 + 0.018203 * t3) * kArcsecToRad;
    const double theta =
        ((2004.3109 - 0.8533 * T - 0.000217 * T * T) * t - (0.42665 + 0.000217 * T) * t2 - 0.041833 * t3) *
        kArcsecToRad;
    const double a = ra_rad + zeta;
    const double cd = std::cos(dec_rad);
    const double sd = std::sin(dec_rad);
    // A, B and C are the rotated unit vector. A and B share the factor cos(dec), which atan2
    // cancels while it keeps the quadrant; C is the sine of the new declination.
    const double A = cd * std::sin(a);
    const double B = std::cos(theta) * cd * std::cos(a) - std::sin(theta) * sd;
    const double C = std::sin(theta) * cd * std::cos(a) + std::cos(theta) * sd;
    ra_rad = Wrap(std::atan2(A, B) + z, kTwoPi);
    dec_rad = std::asin(ClampUnit(C));
}

void EquatorialToHorizontal(double ra_rad, double dec_rad, double lat_rad, double lst_rad, double& alt_rad,
                            double& az_rad) {
    const double h = Wrap(lst_rad - ra_rad, kTwoPi);
    const double sin_alt = std::sin(dec_rad) * std::sin(lat_rad) + std::cos(dec_rad) * std::cos(lat_rad) * std::cos(h);
    const double alt = std::asin(ClampUnit(sin_alt));
    // atan2 keeps full precision where acos of a value near +-1 loses it
    // (a centre on the meridian).
    const double y = -std::cos(dec_rad) * std::sin(h);
    // x points north and y east, so azimuth runs from north through east. On the equator of the
    // sky at hour angle 90 degrees, y = -1 and x = 0, which wraps to 270, due west.
    const double x = std::sin(dec_rad) * std::cos(lat_rad) - std::cos(dec_rad) * std::sin(lat_rad) * std::cos(h);
    const double az = Wrap(std::atan2(y, x), kTwoPi);
    alt_rad = alt;
    az_rad = az;
}

void HorizontalToEquatorial(double alt_rad, double az_rad, double lat_rad, double lst_rad, double& ra_rad,
                            double& dec_rad) {
    const double sin_dec =
        std::sin(alt_rad) * std::sin(lat_rad) + std::cos(alt_rad) * std::cos(lat_rad) * std::cos(az_rad);
    const double dec = std::asin(ClampUnit(sin_dec));
    const double y = -std::sin(az_rad) * std::cos(alt_rad);
    const double x = std::sin(alt_rad) * std::cos(lat_rad) - std::cos(alt_rad) * std::sin(lat_rad) * std::cos(az_rad);
    // The hour angle is positive to the west, so it is subtracted from the sidereal angle to give
    // RA.
    const double h = std::atan2(y, x);
    ra_rad = Wrap(lst_rad - h, kTwoPi);
    dec_rad = dec;
}

double RefractionArcmin(double true_alt_deg) {
    // The floor also keeps h + 5.11 away from zero. At altitude 0 the formula gives about 29
    // arcminutes.
    const double h = std::max(true_alt_deg, -0.5);
    return 1.02 / std::tan((h + 10.3 / (h + 5.11)) * kDegToRad);
}

void J2000ToHorizontal(double jd, double lat_rad, double lon_rad, bool refraction, double ra_rad, double dec_rad,
                       double& alt_rad, double& az_rad) {
    double ra = ra_rad;
    double dec = dec_rad;
    // Precession comes first because the nutation terms refer to the equator of date.
    PrecessEquatorial(kJ2000, jd, ra, dec);
    const NutationTerms n = NutationAndObliquity(jd);
    ra += std::cos(n.eps) * n.dpsi;
    // Uses the RA already shifted by the line before; the inverse relies on this order.
    dec += std::sin(n.eps) * std::cos(ra) * n.dpsi + std::sin(ra) * n.deps;
    EquatorialToHorizontal(ra, dec, lat_rad, LocalSiderealAngle(jd, lon_rad), alt_rad, az_rad);
    if (refraction) alt_rad += RefractionArcmin(alt_rad / kDegToRad) / 60.0 * kDegToRad;
}

void HorizontalToJ2000(double jd, double lat_rad, double lon_rad, bool refraction, double alt_rad, double az_rad,
                       double& ra_rad, double& dec_rad) {
    double g = alt_rad;
    if (refraction) {
        // Refraction is a function of the true altitude, so that is found by fixed-point
        // iteration. Each pass starts again from the seen altitude; subtracting from g would pile
        // up the corrections.
        for (int i = 0; i < 8; ++i) g = alt_rad - RefractionArcmin(g / kDegToRad) / 60.0 * kDegToRad;
    }
    double ra = 0.0;
    double dec = 0.0;
    HorizontalToEquatorial(g, az_rad, lat_rad, LocalSiderealAngle(jd, lon_rad), ra, dec);
    const NutationTerms n = NutationAndObliquity(jd);
    // Declination is restored first, while ra still holds the shifted value the forward step used.
    dec -= std::sin(n.eps) * std::cos(ra) * n.dpsi + std::sin(ra) * n.deps;
    ra -= std::cos(n.eps) * n.dpsi;
    PrecessEquatorial(jd, kJ2000, ra, dec);
    ra_rad = ra;
    dec_rad = dec;
}

void RefractJ2000(double jd, double lat_rad, double lon_rad, double& ra_rad, double& dec_rad) {
    double alt = 0.0;
    double az = 0.0;
    J2000ToHorizontal(jd, lat_rad, lon_rad, true, ra_rad, dec_rad, alt, az);
    // Leaving refraction out on the way back is what keeps the lift in the result.
    HorizontalToJ2000(jd, lat_rad, lon_rad, false, alt, az, ra_rad, dec_rad);
}

void CorrectForRefraction(double jd, double lat_rad, double lon_rad, double& ra_rad, double& dec_rad) {
    const double target_ra = ra_rad;
    const double target_dec = dec_rad;
    double ra = ra_rad;
    double dec = dec_rad;
    for (int i = 0; i < 5; ++i) {
        double seen_ra = ra;
        double seen_dec = dec;
        // Overwrites its arguments, hence the copies; the miss against the target then corrects
        // the estimate.
        RefractJ2000(jd, lat_rad, lon_rad, seen_ra, seen_dec);
        ra += target_ra - seen_ra;
        dec += target_dec - seen_dec;
    }
    // Near RA 0 the estimate can step a whole turn out of range.
    ra_rad = Wrap(ra, kTwoPi);
    dec_rad = dec;
}

double AngularSeparation(double ra1_rad, double dec1_rad, double ra2_rad, double dec2_rad) {
    const double c =
        std::cos(dec1_rad) * std::cos(dec2_rad) * std::cos(ra1_rad - ra2_rad) + std::sin(dec1_rad) * std::sin(dec2_rad);
    // Rounding can push the cosine of equal directions just above 1, where acos would give NaN.
    return std::acos(ClampUnit(c));
}

double SolarLongitude(double jd) {
    const double d = jd - kJ2000;
    const double l = Wrap(280.46 + 0.9856474 * d, 360.0);
    const double g = Wrap(357.528 + 0.9856003 * d, 360.0) * kDegToRad;
    // l stays in degrees, while g is in radians for the sines. At J2000 the result is about
    // 280.376.
    return Wrap(l + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g), 360.0);
}
