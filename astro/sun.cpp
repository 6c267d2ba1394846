/*
 * Computes the sun's place in the sky for a site, and the hours at which it crosses a given
 * altitude. Times are first split into the Julian date of 0h UTC and a fraction of the day.
 * SunEquatorial then gives right ascension and declination, which are combined with sidereal time
 * into horizontal coordinates or crossing times. Angles are in degrees and longitudes count
 * positive to the east. Refraction is added to altitudes but not to the crossing calculation,
 * whose h0 is a geometric altitude.
 */
#include "astro/sun.h"

#include <cmath>

namespace {

constexpr double kRad = 3.141592653589793 / 180.0;

// fmod keeps the sign of its argument, so negative results are lifted by one turn: -30 gives 330.
double Mod360(double x) {
    double r = std::fmod(x, 360.0);
    if (r < 0.0) r += 360.0;
    return r;
}

double SinD(double d) {
    return std::sin(d * kRad);
}
double CosD(double d) {
    return std::cos(d * kRad);
}
double TanD(double d) {
    return std::tan(d * kRad);
}

// Integer division truncating toward zero, as the calendar formula wants.
std::int64_t Q(std::int64_t a, std::int64_t b) {
    return a / b;
}

}  // namespace

SunDayTime SunDayFromUnix(std::uint32_t unix_seconds) {
    SunDayTime t;
    // 2440587.5 is the Julian date of the Unix epoch. For 43200 seconds this gives jd0 2440587.5
    // and fraction 0.5, which is noon.
    t.jd0 = static_cast<double>(unix_seconds / 86400u) + 2440587.5;
    t.fraction = static_cast<double>(unix_seconds % 86400u) / 86400.0;
    return t;
}

std::uint32_t UnixSecondsModulo32(double unix_seconds) {
    if (!std::isfinite(unix_seconds)) return 0;
    // A plain cast of a double outside the 32-bit range is undefined.
    const double wrapped = std::fmod(std::floor(unix_seconds), 4294967296.0);
    return static_cast<std::uint32_t>(wrapped < 0.0 ? wrapped + 4294967296.0 : wrapped);
}

SunDayTime SunDayFromDate(std::int32_t year, std::int32_t month, std::int32_t day) {
    // 64-bit arithmetic keeps 367 * y from overflowing for large years.
    const std::int64_t y = year;
    const std::int64_t m = month;
    // For 2000-01-01 the terms are 734000 - 3500 + 30 + 1 = 730531, and adding 1721013.5 gives
    // 2451544.5, midnight at the start of that day. Every fourth year counts as a leap year, which
    // holds from March 1900 to February 2100.
    const std::int64_t days = 367 * y - Q(7 * (y + Q(m + 9, 12)), 4) + Q(275 * m, 9) + day;
    SunDayTime t;
    t.jd0 = static_cast<double>(days) + 1721013.5;
    t.fraction = 0.0;
    return t;
}

// T is in Julian centuries from 2451545.0. The right ascension comes from atan2 and so may be
// negative; both callers use it only inside periodic functions or wrap it with Mod360.
void SunEquatorial(double T, double& ra_deg, double& dec_deg) {
    const double l0 = Mod360(280.46646 + 36000.76983 * T);
    const double m = Mod360(357.52911 + 35999.05029 * T);
    const double eps = 23.4392911 - 0.0130042 * T;
    const double lambda = l0 + 1.914602 * SinD(m) + 0.019993 * SinD(2.0 * m) - 0.00569;
    ra_deg = std::atan2(CosD(eps) * SinD(lambda), CosD(lambda)) / kRad;
    dec_deg = std::asin(SinD(eps) * SinD(lambda)) / kRad;
}

void SunHorizontalAt(const SunDayTime& day, double lat_deg, double lon_deg, double& az_deg, double& alt_deg) {
    const double d = day.jd0 - 2451545.0;
    const double T = (d + day.fraction) / 36525.0;
    // Sidereal time is found for 0h and then advanced by the fraction, at slightly more than one
    // turn per day.
    const double theta0 = Mod360(100.46061837 + 0.98564736629 * d);
    const double theta = Mod360(theta0 + 360.985647 * day.fraction);
    double ra = 0.0;
    double dec = 0.0;
    SunEquatorial(T, ra, dec);
    const double h_angle = theta + lon_deg - ra;
    // atan2 measures from south, and the half turn makes it count from north through east: an hour
    // angle of 0 with the sun south of the zenith gives 180.
    az_deg = std::atan2(SinD(h_angle), SinD(lat_deg) * CosD(h_angle) - TanD(dec) * CosD(lat_deg)) / kRad + 180.0;
    double h = std::asin(SinD(lat_deg) * SinD(dec) + CosD(lat_deg) * CosD(dec) * CosD(h_angle)) / kRad;
    // Refraction raises the sun in both branches, as TanD(h) is negative in the first. A geometric
    // altitude of 0 becomes about 0.48. The split also keeps h + 5.11 well above zero in the
    // second formula.
    if (h < -0.575) {
        h = h - 20.774 / TanD(h) / 3600.0;
    } else {
        h = h + 1.02 / TanD(h + 10.3 / (h + 5.11)) / 60.0;
    }
    alt_deg = h;
}

void SunAltAzAtTime(std::uint32_t unix_seconds, double lat_deg, double lon_deg, double& az_deg, double& alt_deg) {
    SunHorizontalAt(SunDayFromUnix(unix_seconds), lat_deg, lon_deg, az_deg, alt_deg);
}

// Iterates towards the three times, given in hours from 0h UTC of the day; day.fraction is not
// used. Dawn and dusk are NaN if the sun does not reach h0_deg, while the transit stays valid.
double SunCrossingTimes(const SunDayTime& day, double lat_deg, double lon_deg, double& transit, double& dawn,
                        double& dusk, double h0_deg, int passes) {
    const double d = day.jd0 - 2451545.0;
    const double theta0 = Mod360(100.46061837 + 0.98564736629 * d);
    // First guess of the transit from the longitude alone: 15 degrees east gives 0.4583 days, or
    // 11 h.
    double m[3] = {0.5 - lon_deg / 360.0, 0.0, 0.0};  // transit, dawn, dusk in days
    for (int pass = 0; pass <= passes; ++pass) {
        // The first pass evaluates the sun once, at the guessed transit, and derives all three
        // times from it. Later passes recompute each at its own time, since the sun moves between
        // dawn and dusk.
        const int count = pass == 0 ? 1 : 3;
        for (int k = 0; k < count; ++k) {
            const double t = m[k];
            const double T = (d + t) / 36525.0;
            const double theta = Mod360(theta0 + 360.985647 * t);
            double ra = 0.0;
            double dec = 0.0;
            SunEquatorial(T, ra, dec);
            // Not clamped: outside [-1, 1] the sun never reaches h0 and this is NaN.
            const double h0 =
                std::acos((SinD(h0_deg) - SinD(dec) * SinD(lat_deg)) / (CosD(dec) * CosD(lat_deg))) / kRad;
            // Transit is where sidereal time plus longitude equals the right ascension. The result
            // is wrapped into one day but dawn and dusk are not, so dawn can be below 0 h and dusk
            // above 24 h.
            const double tr = Mod360(ra - lon_deg - theta + 360.0 * t) / 360.0;
            const double values[3] = {tr, tr - h0 / 360.0, tr + h0 / 360.0};
            if (pass == 0) {
                m[0] = values[0];
                m[1] = values[1];
                m[2] = values[2];
            } else {
                m[k] = values[k];
            }
        }
    }
    transit = 24.0 * m[0];
    dawn = 24.0 * m[1];
    dusk = 24.0 * m[2];
    return dawn;
}

double SunCrossingsForDate(std::int32_t year, std::int32_t month, std::int32_t day, double lat_deg, double lon_deg,
                           double& transit, double& dawn, double& dusk, double h0_deg, int passes) {
    return SunCrossingTimes(SunDayFromDate(year, month, day), lat_deg, lon_deg, transit, dawn, dusk, h0_deg, passes);
}

double SunTwilightForTime(std::uint32_t unix_seconds, double lat_deg, double lon_deg, double& transit, double& dawn,
                          double& dusk) {
    // Sun 6 degrees below the horizon, with one refining pass; the time of day within unix_seconds
    // makes no difference.
    return SunCrossingTimes(SunDayFromUnix(unix_seconds), lat_deg, lon_deg, transit, dawn, dusk, -6.0, 1);
}

double SunTwilightForDate(std::int32_t year, std::int32_t month, std::int32_t day, double lat_deg, double lon_deg,
                          double& transit, double& dawn, double& dusk) {
    // Uses 18 degrees below the horizon, unlike SunTwilightForTime, so the two give different
    // hours for the same day.
    return SunCrossingsForDate(year, month, day, lat_deg, lon_deg, transit, dawn, dusk, -18.0, 1);
}
