/*
 * Builds artificial meteors in three dimensions around a fixed station and checks which shower the
 * association assigns to them. A shower row and a time give the radiant and speed, SpaceMeteor
 * turns these into the begin and end directions and a duration, and AssociateShower has to find
 * the row again. Other tests bend one input at a time: the date, the direction of flight, the
 * duration, the table or the limits. In the results, state -1 means no usable track, 0 a sporadic
 * meteor and 1 a shower match.
 */
#include "astro/meteor_shower.h"
#include "tests/support/sky_angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "astro/time_coords.h"

using namespace astro;

namespace {

const StationSite kSite{45.0, 10.0, 0.0};

struct Vec {
    double x, y, z;
};
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double k, Vec a) {
    return {k * a.x, k * a.y, k * a.z};
}
double Dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Unit(double ra, double dec) {
    return {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
}
// Accepts a vector of any non-zero length; the right ascension is wrapped into one turn.
void ToRaDec(Vec v, double& ra, double& dec) {
    const double len = std::sqrt(Dot(v, v));
    ra = WrapTwoPi(std::atan2(v.y, v.x));
    dec = std::asin(v.z / len);
}

// Gives the ellipsoid's radius of curvature in the prime vertical, in metres. At the equator the
// sine is zero and the result is 6378137.
double EarthRadius(double lat_deg) {
    const double s = std::sin(lat_deg * kDegToRad);
    return 6378137.0 / std::sqrt(1.0 - 0.0066943799901378 * s * s);
}

// Adds the energy gained by falling to Earth: speeds combine as squares, with 11099.21 m/s for the
// escape speed. A vg of 40 km/s gives about 41.5 km/s. Takes km/s and returns m/s.
double InfinitySpeed(double vg_kms) {
    const double vg = vg_kms * 1000.0;
    return std::sqrt(vg * vg + 11099.21 * 11099.21);
}

// A meteor built in space: a straight path of the given length, centred at
// the given height in the given direction from the station, moving away from
// the radiant at v_inf, seen from a station on a spherical Earth.
MeteorTrackInput SpaceMeteor(double t_unix, double radiant_ra, double radiant_dec, double v_inf, double mid_alt_deg,
                             double mid_az_deg, double mid_height_m, double length_m) {
    const double lat = kSite.latitude * kDegToRad;
    // The station's right ascension is its local sidereal angle, which puts the station vector and
    // the sky directions into one frame.
    const double lst = LocalSiderealAngle(UnixToJulianDate(t_unix), kSite.longitude * kDegToRad);
    const double n = EarthRadius(kSite.latitude);
    const Vec station = n * Unit(lst, lat);
    double ra = 0, dec = 0;
    HorizontalToEquatorial(mid_alt_deg * kDegToRad, mid_az_deg * kDegToRad, lat, lst, ra, dec);
    const Vec m = Unit(ra, dec);
    const double sm = Dot(station, m);
    const double top = n + mid_height_m;
    // Solves |station + rho * m| = top for the distance rho. For positive heights top exceeds n,
    // so the root exceeds sm in size and rho is positive.
    const double rho = -sm + std::sqrt(sm * sm + top * top - n * n);
    const Vec mid = station + rho * m;
    const Vec radiant = Unit(radiant_ra, radiant_dec);
    MeteorTrackInput meteor;
    // The path begins on the radiant's side of the midpoint and ends on the far side, so the
    // meteor moves away from its radiant. Subtracting the station turns positions into lines of
    // sight.
    ToRaDec(mid + (length_m / 2) * radiant - station, meteor.beginRa, meteor.beginDec);
    ToRaDec(mid - (length_m / 2) * radiant - station, meteor.endRa, meteor.endDec);
    meteor.eventTime = t_unix;
    meteor.duration = length_m / v_inf;
    return meteor;
}

// The reference points into the shared table, so tests copy a row before changing it.
const ShowerRecord& Row(const char* code) {
    for (const ShowerRecord& r : ShowerTable) {
        if (std::strcmp(r.code, code) == 0) return r;
    }
    throw std::runtime_error("no such shower");
}

// A meteor of the shower in the sky of that moment, seen due south.
MeteorTrackInput ShowerMeteor(const ShowerRecord& row, double t_unix) {
    const double lambda = SolarLongitude(UnixToJulianDate(t_unix));
    // Degrees of solar longitude from the peak, taken the short way round: longitude 359 with a
    // peak at 4 gives 355, which becomes -5. The drifts below are applied per degree of this
    // difference.
    double d = lambda - row.sol_peak;
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    const double ra = (row.ra_deg + d * row.ra_drift) * kDegToRad;
    const double dec = (row.dec_deg + d * row.dec_drift) * kDegToRad;
    const double v_inf = InfinitySpeed(row.vg_kms + d * row.vg_drift);
    // Seen 50 degrees high, at a height of 100 km and with a path of 30 km.
    return SpaceMeteor(t_unix, ra, dec, v_inf, 50.0, 180.0, 100000.0, 30000.0);
}

// The moment at which the solar longitude reaches the given value, near t.
double TimeOfSolarLongitude(double lambda_deg, double t_near) {
    double lo = t_near - 10 * 86400.0;
    double hi = t_near + 10 * 86400.0;
    // Bisection relies on the longitude rising throughout the 20-day bracket, so the bracket must
    // not contain the jump from 360 to 0. A hundred halvings go down to the resolution of a
    // double.
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        if (SolarLongitude(UnixToJulianDate(mid)) < lambda_deg) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

constexpr double kAug12 = 1723424400.0;  // 2024-08-12 01:00 UTC

TEST(MeteorShowerTest, TableHoldsTheShowersInOrder) {
    EXPECT_EQ(ShowerTable[0].iau_number, 1);
    EXPECT_STREQ(ShowerTable[0].code, "CAP");
    EXPECT_EQ(ShowerTable[kShowerTableSize - 1].iau_number, 1130);
    EXPECT_STREQ(ShowerTable[kShowerTableSize - 1].name, "Arids");
    for (std::size_t i = 1; i < kShowerTableSize; ++i) {
        // Strictly rising numbers also rule out duplicates.
        EXPECT_LT(ShowerTable[i - 1].iau_number, ShowerTable[i].iau_number);
    }
    const ShowerRecord& per = Row("PER");
    EXPECT_EQ(per.iau_number, 7);
    EXPECT_EQ(per.sol_peak, 140.4);
    EXPECT_EQ(per.vg_drift, 0.03);
    // A row without a known activity window carries NaN at both ends.
    EXPECT_TRUE(std::isnan(Row("EVI").sol_begin));
    EXPECT_TRUE(std::isnan(Row("EVI").sol_end));
    EXPECT_EQ(Row("TAH").sol_begin, 66.7);
}

// Both ends belong to the window, and angles are reduced to one turn first: 370 to 380 means 10 to
// 20 and so contains 15. A begin above the end wraps through zero, so 350 to 10 contains both 355
// and 5. NaN at either end matches nothing.
TEST(MeteorShowerTest, WindowTest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double begin, end, lambda;
        bool inside;
    };
    const Case cases[] = {
        {123, 147, 123, true},   {123, 147, 147, true}, {123, 147, 147.001, false}, {123, 147, 122.99, false},
        {350, 10, 355, true},    {350, 10, 5, true},    {350, 10, 180, false},      {350, 10, 10, true},
        {350, 10, 349.9, false}, {370, 380, 15, true},  {-10, 10, 355, true},       {nan, 10, 5, false},
        {10, nan, 10, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InShowerWindow(c.begin, c.end, c.lambda), c.inside) << c.begin << ".." << c.end << " at " << c.lambda;
    }
}

// Two kinds of unusable track are told apart by the solar longitude. With all coordinates zero it
// stays 0, while a track of under 1e-7 rad still gets the longitude of its date.
TEST(MeteorShowerTest, NoGeometryMeansUnknown) {
    MeteorTrackInput zero;
    zero.eventTime = kAug12;
    // The last two arguments are the largest allowed separation in degrees and the weight of the
    // height term in the score.
    const ShowerMatch a = AssociateShower(zero, kSite, 7.5, 0.1);
    EXPECT_EQ(a.state, -1);
    EXPECT_EQ(a.iau_number, -1);
    EXPECT_EQ(a.code, "");
    EXPECT_EQ(a.solar_longitude_deg, 0.0);

    MeteorTrackInput point;
    point.beginRa = point.endRa = 1.0;
    point.beginDec = point.endDec = 0.5;
    point.endRa += 1e-7;
    point.eventTime = kAug12;
    const ShowerMatch b = AssociateShower(point, kSite, 7.5, 0.1);
    EXPECT_EQ(b.state, -1);
    EXPECT_EQ(b.code, "");
    EXPECT_NEAR(b.solar_longitude_deg, SolarLongitude(UnixToJulianDate(kAug12)), 1e-12);
    EXPECT_GT(b.solar_longitude_deg, 139.0);
}

TEST(MeteorShowerTest, AssociatesByDateDirectionAndRadiant) {
    const ShowerRecord& per = Row("PER");
    // The guessed time only has to lie within ten days of the wanted moment, as that is the reach
    // of the search.
    const double t_end = TimeOfSolarLongitude(147.0, kAug12 + 3 * 86400.0);
    const double t_begin = TimeOfSolarLongitude(123.0, kAug12 - 17 * 86400.0);
    struct Case {
        const char* name;
        MeteorTrackInput meteor;
        bool is_perseid;
    };
    MeteorTrackInput reversed = ShowerMeteor(per, kAug12);
    // Exchanging the ends keeps the great circle and the duration, so only the direction of flight
    // can cause the rejection.
    std::swap(reversed.beginRa, reversed.endRa);
    std::swap(reversed.beginDec, reversed.endDec);
    MeteorTrackInput too_slow = ShowerMeteor(per, kAug12);
    too_slow.duration *= 3.0;  // three times the path: far too high for its speed
    const Case cases[] = {
        {"near the peak", ShowerMeteor(per, kAug12), true},
        {"moving towards the radiant", reversed, false},
        {"heights do not fit the speed", too_slow, false},
        {"last moment of the window", ShowerMeteor(per, t_end - 60.0), true},
        {"just after the window", ShowerMeteor(per, t_end + 60.0), false},
        {"first moment of the window", ShowerMeteor(per, t_begin + 60.0), true},
        {"just before the window", ShowerMeteor(per, t_begin - 60.0), false},
        {"late August", ShowerMeteor(per, kAug12 + 13 * 86400.0), false},
    };
    for (const Case& c : cases) {
        const ShowerMatch m = AssociateShower(c.meteor, kSite, 7.5, 0.1);
        if (c.is_perseid) {
            EXPECT_EQ(m.state, 1) << c.name;
            EXPECT_EQ(m.code, "PER") << c.name;
            EXPECT_EQ(m.iau_number, 7) << c.name;
            EXPECT_LT(m.separation_deg, 1.0) << c.name;
            // With a weight of 0.1 the height term adds to the separation, so the score must be
            // larger.
            EXPECT_GT(m.score, m.separation_deg) << c.name;
            EXPECT_GT(m.radiant_dec_rad, 0.8) << c.name;
        } else {
            // Another shower may still fit, so only a Perseid match is ruled out; a state of 0 or
            // 1 is accepted.
            EXPECT_NE(m.code, "PER") << c.name;
            EXPECT_GE(m.state, 0) << c.name;
        }
        EXPECT_GE(m.solar_longitude_deg, 0.0);
        EXPECT_LT(m.solar_longitude_deg, 360.0);
    }
}

TEST(MeteorShowerTest, SporadicWhenNothingFits) {
    // The Perseid meteor against a table where only window-less rows remain.
    ShowerRecord rows[] = {Row("PER"), Row("EVI")};
    // One NaN end is enough to take the Perseid row out of the running; the other row has no
    // window to begin with.
    rows[0].sol_begin = std::numeric_limits<double>::quiet_NaN();
    const ShowerMatch m = AssociateShower(ShowerMeteor(Row("PER"), kAug12), kSite, 7.5, 0.1, rows, 2);
    EXPECT_EQ(m.state, 0);
    EXPECT_EQ(m.code, "SPO");
    EXPECT_EQ(m.iau_number, -1);
    EXPECT_EQ(m.score, 0.0);
    EXPECT_EQ(m.separation_deg, 0.0);
    EXPECT_EQ(m.radiant_ra_rad, 0.0);
    EXPECT_GT(m.solar_longitude_deg, 139.0);
}

// Rows that differ only in number and code score the same. Swapping them swaps the winner, so
// table order decides and not the smaller number.
TEST(MeteorShowerTest, EqualScoresGoToTheEarlierRow) {
    ShowerRecord a = Row("PER");
    ShowerRecord b = Row("PER");
    a.iau_number = 100;
    a.code = "AAA";
    b.iau_number = 200;
    b.code = "BBB";
    const MeteorTrackInput meteor = ShowerMeteor(Row("PER"), kAug12);
    const ShowerRecord ab[] = {a, b};
    const ShowerRecord ba[] = {b, a};
    EXPECT_EQ(AssociateShower(meteor, kSite, 7.5, 0.1, ab, 2).code, "AAA");
    EXPECT_EQ(AssociateShower(meteor, kSite, 7.5, 0.1, ba, 2).iau_number, 200);
}

TEST(MeteorShowerTest, HeightWeightZeroLeavesTheSeparation) {
    const MeteorTrackInput meteor = ShowerMeteor(Row("PER"), kAug12);
    const ShowerMatch m = AssociateShower(meteor, kSite, 7.5, 0.0);
    ASSERT_EQ(m.state, 1);
    EXPECT_EQ(m.score, m.separation_deg);
    // A tight separation limit drops it.
    EXPECT_NE(AssociateShower(meteor, kSite, m.separation_deg * 0.5, 0.0).code, "PER");
}

// A radiant at the zenith is not moved by zenith attraction, which makes the
// separation from the meteor's great circle exact.
TEST(MeteorShowerTest, SeparationFromTheGreatCircle) {
    const double t = kAug12;
    const double lambda = SolarLongitude(UnixToJulianDate(t));
    const double lst = LocalSiderealAngle(UnixToJulianDate(t), kSite.longitude * kDegToRad);
    // A right ascension equal to the sidereal angle and a declination equal to the latitude place
    // this radiant at the zenith. Zero drifts keep it there, and the window spans one degree on
    // either side of the current longitude.
    ShowerRecord zenith{900, "ZEN",          "zenith test", lambda - 1, lambda, lambda + 1, lst * kRadToDeg,
                        0.0, kSite.latitude, 0.0,           40.0,       0.0};
    const double v_inf = InfinitySpeed(40.0);

    // Falling straight down: its great circle runs through the zenith.
    const MeteorTrackInput falling =
        SpaceMeteor(t, lst, kSite.latitude * kDegToRad, v_inf, 40.0, 200.0, 95000.0, 20000.0);
    const ShowerMatch on = AssociateShower(falling, kSite, 7.5, 0.0, &zenith, 1);
    ASSERT_EQ(on.state, 1);
    EXPECT_NEAR(on.separation_deg, 0.0, 1e-5);
    EXPECT_NEAR(on.radiant_dec_rad, kSite.latitude * kDegToRad, 1e-6);

    // Along the horizon: the great circle's pole is the zenith itself.
    const double lat = kSite.latitude * kDegToRad;
    // Both ends lie at altitude zero, so the great circle is the horizon, and every point of it is
    // 90 degrees from the zenith.
    MeteorTrackInput level;
    HorizontalToEquatorial(0.0, 10.0 * kDegToRad, lat, lst, level.beginRa, level.beginDec);
    HorizontalToEquatorial(0.0, 30.0 * kDegToRad, lat, lst, level.endRa, level.endDec);
    level.eventTime = t;
    // Ranges of about 1130 km put the path near 100 km above the ground.
    const double rho = std::sqrt(2.0 * EarthRadius(kSite.latitude) * 100000.0);
    // The radiant is at right angles to the line of sight, so the path length is rho * sin(20
    // degrees), about 387 km. At about 41.5 km/s that takes 9.3 s, which keeps the implied height
    // plausible.
    level.duration = rho * std::sin(20.0 * kDegToRad) / v_inf;
    const ShowerMatch off = AssociateShower(level, kSite, 90.0, 0.0, &zenith, 1);
    ASSERT_EQ(off.state, 1);
    EXPECT_NEAR(off.separation_deg, 90.0, 1e-5);
    // A limit just below 90 degrees makes the same track sporadic, which shows the limit is
    // applied to this angle.
    EXPECT_EQ(AssociateShower(level, kSite, 89.9, 0.0, &zenith, 1).state, 0);
}

// A site on the equator makes the numbers exact: the Earth radius is 6378137 and the station
// radius adds the site's 500 m. The negative duration is raised to a floor of 0.001 s.
TEST(MeteorShowerTest, TrackGeometry) {
    MeteorTrackInput m;
    m.beginRa = 0.0;
    m.beginDec = 0.0;
    m.endRa = 0.1;
    m.endDec = 0.0;
    m.eventTime = kAug12;
    m.duration = -1.0;
    const StationSite site{0.0, 0.0, 500.0};
    const TrackGeometry g = MeteorTrackGeometry(m, site);
    ASSERT_TRUE(g.valid);
    EXPECT_NEAR(g.arc_rad, 0.1, 1e-12);
    EXPECT_EQ(g.duration_s, 0.001);
    EXPECT_EQ(g.earth_radius_m, 6378137.0);
    EXPECT_EQ(g.station_radius_m, 6378637.0);
    // Right ascension and declination zero point along the first axis of the frame.
    EXPECT_NEAR(g.begin[0], 1.0, 1e-15);
    const double lst = LocalSiderealAngle(UnixToJulianDate(kAug12), 0.0);
    EXPECT_EQ(g.lst_rad, lst);
}

}  // namespace
