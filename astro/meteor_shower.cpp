/*
 * Decides which meteor shower a recorded track belongs to, or that it is sporadic.
 * MeteorTrackGeometry first turns the end points into unit vectors, altitudes and Earth radii.
 * AssociateShower then moves each active row's radiant to the date, raises it by zenith
 * attraction, and tests it against the track's great circle, direction and implied height. The row
 * with the lowest score wins. State -1 means the track could not be judged, while 0 means it was
 * judged and no row fitted.
 */
#include "astro/meteor_shower.h"

#include <algorithm>
#include <cmath>

#include "astro/time_coords.h"

using namespace astro;

namespace {

// Square of 11099.21 m/s, added to the geocentric speed squared.
constexpr double kEscapeSpeedSq = 123192522.25622007;

double Wrap360(double x) {
    double r = std::fmod(x, 360.0);
    if (r < 0.0) r += 360.0;
    return r;
}

double Clamp(double v, double lo, double hi) {
    if (!(v <= hi)) v = hi;  // NaN counts as the upper bound
    if (v < lo) v = lo;
    return v;
}

void UnitVector(double ra, double dec, double v[3]) {
    v[0] = std::cos(dec) * std::cos(ra);
    v[1] = std::cos(dec) * std::sin(ra);
    v[2] = std::sin(dec);
}

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

TrackGeometry MeteorTrackGeometry(const MeteorTrackInput& meteor, const StationSite& station) {
    TrackGeometry g;
    UnitVector(meteor.beginRa, meteor.beginDec, g.begin);
    UnitVector(meteor.endRa, meteor.endDec, g.end);
    g.arc_rad = std::acos(Clamp(Dot(g.begin, g.end), -1.0, 1.0));
    // Too short an arc has no usable direction. The early return leaves valid false, and the
    // horizon and radius fields keep their defaults.
    if (g.arc_rad < 1e-6) return g;
    g.lat_rad = station.latitude * kDegToRad;
    g.lst_rad = LocalSiderealAngle(UnixToJulianDate(meteor.eventTime), station.longitude * kDegToRad);
    double az = 0.0;
    EquatorialToHorizontal(meteor.beginRa, meteor.beginDec, g.lat_rad, g.lst_rad, g.begin_alt_rad, az);
    EquatorialToHorizontal(meteor.endRa, meteor.endDec, g.lat_rad, g.lst_rad, g.end_alt_rad, az);
    const double s = std::sin(g.lat_rad);
    // Radius of curvature of the ellipsoid at this latitude, from the equatorial radius and the
    // squared eccentricity. It grows from the equator to the poles.
    g.earth_radius_m = 6378137.0 / std::sqrt(1.0 - 0.0066943799901378 * s * s);
    g.station_radius_m = g.earth_radius_m + station.altitude;
    g.duration_s = std::max(meteor.duration, 0.001);
    g.valid = true;
    return g;
}

bool InShowerWindow(double sol_begin, double sol_end, double lambda_deg) {
    if (std::isnan(sol_begin) || std::isnan(sol_end)) return false;
    const double b = Wrap360(sol_begin);
    const double e = Wrap360(sol_end);
    // lambda_deg must already lie in [0, 360). A window from 350 to 10 has b > e, so 355 and 5
    // match through the last line and 180 does not.
    if (b <= e) return b <= lambda_deg && lambda_deg <= e;
    return lambda_deg >= b || lambda_deg <= e;
}

ShowerMatch AssociateShower(const MeteorTrackInput& meteor, const StationSite& station, double max_radiant_sep_deg,
                            double height_weight) {
    return AssociateShower(meteor, station, max_radiant_sep_deg, height_weight, ShowerTable, kShowerTableSize);
}

ShowerMatch AssociateShower(const MeteorTrackInput& meteor, const StationSite& station, double max_radiant_sep_deg,
                            double height_weight, const ShowerRecord* rows, std::size_t row_count) {
    ShowerMatch result;
    if (meteor.beginRa == 0.0 && meteor.beginDec == 0.0 && meteor.endRa == 0.0 && meteor.endDec == 0.0) {
        return result;
    }
    const double lambda = Wrap360(SolarLongitude(UnixToJulianDate(meteor.eventTime)));
    result.solar_longitude_deg = lambda;

    const TrackGeometry g = MeteorTrackGeometry(meteor, station);
    if (!g.valid) return result;

    // Pole of the meteor's great circle.
    double n[3] = {g.begin[1] * g.end[2] - g.begin[2] * g.end[1], g.begin[2] * g.end[0] - g.begin[0] * g.end[2],
                   g.begin[0] * g.end[1] - g.begin[1] * g.end[0]};
    const double n_len = std::sqrt(Dot(n, n));
    // The length equals the sine of the arc, so this also rejects nearly opposite end points and
    // protects the later division by sin_arc.
    if (n_len < 1e-8) return result;
    for (double& c : n) c /= n_len;

    double best = 1e30;
    bool found = false;
    for (std::size_t i = 0; i < row_count; ++i) {
        const ShowerRecord& row = rows[i];
        if (!InShowerWindow(row.sol_begin, row.sol_end, lambda)) continue;

        // Signed days' worth of longitude from the peak, taken the short way round: lambda 2 and
        // peak 358 give -356, then 4. The drifts would otherwise be applied over almost a full
        // circle.
        double d = lambda - Wrap360(row.sol_peak);
        if (d > 180.0) d -= 360.0;
        if (d < -180.0) d += 360.0;

        const double ra_deg = Wrap360(row.ra_deg + d * row.ra_drift);
        const double dec_deg = row.dec_deg + d * row.dec_drift;
        if (dec_deg < -89.9 || dec_deg > 89.9) continue;

        const double vg = std::max(1000.0, 1000.0 * (row.vg_kms + d * row.vg_drift));
        const double v_inf = std::sqrt(vg * vg + kEscapeSpeedSq);

        // Zenith attraction: the Earth's pull raises the radiant as seen.
        double alt = 0.0;
        double az = 0.0;
        EquatorialToHorizontal(ra_deg * kDegToRad, dec_deg * kDegToRad, g.lat_rad, g.lst_rad, alt, az);
        const double z = kPi / 2.0 - alt;
        // Half the shift towards the zenith. At vg = 20 km/s, v_inf is about 22.87 km/s, and a
        // radiant at 30 degrees altitude is seen near 34.4. Slow meteors shift most.
        const double theta = std::atan2(std::tan(z / 2.0) * (v_inf - vg), v_inf + vg);
        const double seen_alt = kPi / 2.0 - (z - 2.0 * theta);
        if (seen_alt < 0.0) continue;
        double seen_ra = 0.0;
        double seen_dec = 0.0;
        HorizontalToEquatorial(seen_alt, az, g.lat_rad, g.lst_rad, seen_ra, seen_dec);
        double r[3];
        UnitVector(seen_ra, seen_dec, r);

        // The dot product with the pole is the sine of the distance from the great circle, so 0.05
        // means about 2.9 degrees.
        const double sep = std::asin(Clamp(std::fabs(Dot(r, n)), 0.0, 1.0)) * kRadToDeg;
        if (sep > max_radiant_sep_deg) continue;

        // A meteor moves away from its radiant.
        const double d_begin = std::acos(Clamp(Dot(r, g.begin), -1.0, 1.0));
        const double d_end = std::acos(Clamp(Dot(r, g.end), -1.0, 1.0));
        if (d_begin > d_end) continue;

        const double v = std::max(v_inf / 1000.0, 1.0);
        const double v3 = v * v * v;
        // Expected begin and end heights for this speed. At 30 km/s they are about 109.3 and 70.3
        // km, so the test below accepts mean heights from about 52.7 to 136.6 km.
        const double h_begin = 1000.0 * (97.8411 + 0.4081 * v - 20919.3867 / v3);
        const double h_end = 1000.0 * (59.4751 + 0.3743 * v - 11193.7365 / v3);

        const double path = std::max(v_inf * g.duration_s, 1.0);
        const double sin_arc = std::sin(g.arc_rad);
        // Law of sines in the triangle of station, begin and end point: the path length lies
        // opposite the arc, and each range opposite the angle at the other end.
        const double rho_b = path * std::sin(d_end) / sin_arc;
        const double rho_e = path * std::sin(d_begin) / sin_arc;
        const double rs = g.station_radius_m;
        // Law of cosines from the Earth's centre, where the angle at the station is the altitude
        // plus a right angle. max guards the root against rounding below zero.
        const double r_b = std::sqrt(
            std::max(0.0, rho_b * rho_b + rs * rs - 2.0 * rho_b * rs * std::cos(g.begin_alt_rad + kPi / 2.0)));
        const double r_e =
            std::sqrt(std::max(0.0, rho_e * rho_e + rs * rs - 2.0 * rho_e * rs * std::cos(g.end_alt_rad + kPi / 2.0)));
        const double h = (std::fabs(r_b - g.earth_radius_m) + std::fabs(r_e - g.earth_radius_m)) / 2.0;
        if (h <= 0.0 || h < 0.75 * h_end || h > 1.25 * h_begin) continue;

        // Adds degrees of separation to weighted kilometres from the middle height: 20 km off at
        // weight 0.1 with 1.5 degrees gives 3.5.
        const double score = std::fabs(h - (h_begin + h_end) / 2.0) * height_weight / 1000.0 + sep;
        // The strict comparison lets the earlier row keep a tie.
        if (score < best) {
            best = score;
            found = true;
            result.state = 1;
            result.iau_number = static_cast<std::int32_t>(row.iau_number);
            result.code = row.code;
            result.score = score;
            result.separation_deg = sep;
            result.radiant_ra_rad = seen_ra;
            result.radiant_dec_rad = seen_dec;
        }
    }
    if (!found) {
        result.state = 0;
        result.iau_number = -1;
        result.code = "SPO";
        result.score = 0.0;
        result.separation_deg = 0.0;
        result.radiant_ra_rad = 0.0;
        result.radiant_dec_rad = 0.0;
    }
    return result;
}
