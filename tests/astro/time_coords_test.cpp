/*
 * Checks the time and coordinate conversions that lie between a Unix time and a direction in the
 * sky. Julian dates feed sidereal time, sidereal time and latitude turn equatorial into horizontal
 * positions, and precession and refraction are applied on the way from J2000. Published examples
 * and simple geometry fix the absolute values, while round trips check that the inverse functions
 * undo the forward ones. Several functions write through reference arguments, so the tests reuse
 * the same variables as input and output.
 */
#include "astro/time_coords.h"
#include "tests/support/sky_angles.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace astro;

namespace {

// One hour of right ascension is 15 degrees, so 13h 10m 46.3668s becomes about 197.693195 degrees.
double HmsToDeg(double h, double m, double s) {
    return (h + m / 60.0 + s / 3600.0) * 15.0;
}

TEST(TimeCoordsTest, JulianDate) {
    EXPECT_EQ(UnixToJulianDate(0.0), 2440587.5);
    EXPECT_EQ(UnixToJulianDate(946728000.0), 2451545.0);  // 2000-01-01 12:00 UTC
    EXPECT_EQ(JulianDateToUnix(2451545.0), 946728000.0);
}

// Meeus, Astronomical Algorithms, examples 12.a and 12.b.
TEST(TimeCoordsTest, SiderealTimeMatchesMeeus) {
    EXPECT_NEAR(GreenwichSiderealAngle(2446895.5) * kRadToDeg, HmsToDeg(13, 10, 46.3668), 1e-6);
    EXPECT_NEAR(GreenwichSiderealAngle(2446896.30625) * kRadToDeg, 128.7378734, 1e-6);
    // At J2000 the terms that grow with time are zero, which leaves the constant alone and allows
    // a tighter limit.
    EXPECT_NEAR(GreenwichSiderealAngle(kJ2000) * kRadToDeg, 280.46061837, 1e-9);
    // East longitude adds; the result wraps into [0, 2pi).
    const double lst = LocalSiderealAngle(2446896.30625, 250.0 * kDegToRad) * kRadToDeg;
    // The sum is 378.7378734 degrees, so a full turn has to come off to give 18.7378734.
    EXPECT_NEAR(lst, 128.7378734 + 250.0 - 360.0, 1e-6);
}

// Meeus example 21.b: theta Persei from J2000.0 to 2028 Nov 13.19 TD.
TEST(TimeCoordsTest, PrecessionMatchesMeeus) {
    double ra = 41.054063 * kDegToRad;
    double dec = 49.227750 * kDegToRad;
    PrecessEquatorial(kJ2000, 2462088.69, ra, dec);
    EXPECT_NEAR(ra * kRadToDeg, 41.547214, 1e-6);
    EXPECT_NEAR(dec * kRadToDeg, 49.348483, 1e-6);
    // And back again.
    PrecessEquatorial(2462088.69, kJ2000, ra, dec);
    EXPECT_NEAR(ra * kRadToDeg, 41.054063, 1e-6);
    EXPECT_NEAR(dec * kRadToDeg, 49.227750, 1e-6);
}

TEST(TimeCoordsTest, PrecessionBetweenEqualEpochsIsUntouched) {
    double ra = -7.5;  // not even wrapped
    double dec = 0.3;
    PrecessEquatorial(2460000.5, 2460000.5, ra, dec);
    // Exact equality shows that equal epochs leave the arguments alone, without even wrapping the
    // angle. Callers that need a range must wrap it themselves.
    EXPECT_EQ(ra, -7.5);
    EXPECT_EQ(dec, 0.3);
}

TEST(TimeCoordsTest, RefractionValues) {
    // Saemundsson: about 29' at the horizon, 5.4' at 10 degrees, 1' at 45.
    EXPECT_NEAR(RefractionArcmin(0.0), 28.98, 0.01);
    EXPECT_NEAR(RefractionArcmin(10.0), 5.41, 0.01);
    EXPECT_NEAR(RefractionArcmin(45.0), 1.01, 0.01);
    EXPECT_NEAR(RefractionArcmin(-0.5), 33.69, 0.01);
    // Below -0.5 degrees the altitude is held at that limit, so refraction stops growing with
    // depth.
    EXPECT_EQ(RefractionArcmin(-5.0), RefractionArcmin(-0.5));
}

TEST(TimeCoordsTest, HorizontalCoordinatesOfKnownDirections) {
    const double lat = 40.0 * kDegToRad;
    const double lst = 1.0;
    double alt = 0;
    double az = 0;
    // On the meridian, south of the zenith.
    EquatorialToHorizontal(lst, 10.0 * kDegToRad, lat, lst, alt, az);
    // On the meridian the distance from the zenith is latitude minus declination: 40 - 10 = 30
    // degrees, hence an altitude of 60.
    EXPECT_NEAR(alt * kRadToDeg, 60.0, 1e-9);
    EXPECT_NEAR(az * kRadToDeg, 180.0, 1e-5);  // acos next to -1 keeps ~1e-8 rad
    // An hour angle of six hours west: azimuth in the west half.
    EquatorialToHorizontal(lst - kPi / 2, 0.0, lat, lst, alt, az);
    EXPECT_NEAR(alt, 0.0, 1e-12);
    EXPECT_NEAR(az * kRadToDeg, 270.0, 1e-9);
    double ra = 0;
    double dec = 0;
    HorizontalToEquatorial(alt, az, lat, lst, ra, dec);
    // The expected angle is wrapped because 1 - pi/2 is about -0.571, while the function returns
    // about 5.712.
    EXPECT_NEAR(ra, WrapTwoPi(lst - kPi / 2), 1e-12);
    EXPECT_NEAR(dec, 0.0, 1e-12);
    // At the zenith the azimuth division is 0/0: it counts as angle 0.
    EquatorialToHorizontal(lst, lat, lat, lst, alt, az);
    // The looser limit is needed because an arcsine near 1 magnifies rounding errors.
    EXPECT_NEAR(alt, kPi / 2, 1e-7);
    EXPECT_TRUE(std::isfinite(az));
}

TEST(TimeCoordsTest, J2000HorizonRoundTrip) {
    const double jd = 2460482.75;
    const double lat = 23.0 * kDegToRad;
    const double lon = 110.0 * kDegToRad;
    const double positions[][2] = {{0.1, 0.2}, {3.0, -0.3}, {5.9, 1.2}, {1.0, 0.9}, {4.4, -0.7}};
    for (bool refraction : {false, true}) {
        for (const auto& p : positions) {
            double alt = 0;
            double az = 0;
            J2000ToHorizontal(jd, lat, lon, refraction, p[0], p[1], alt, az);
            double ra = 0;
            double dec = 0;
            HorizontalToJ2000(jd, lat, lon, refraction, alt, az, ra, dec);
            // Measures the angle on the sky instead of comparing coordinates, so a right ascension
            // that differs by a full turn does not count as an error.
            EXPECT_LT(Separation(ra, dec, p[0], p[1]), 0.05 * kArcsecToRad) << refraction;
        }
    }
}

TEST(TimeCoordsTest, RefractionLiftsStarsAndIsUndone) {
    const double jd = 2460482.75;
    const double lat = 50.0 * kDegToRad;
    const double lon = -5.0 * kDegToRad;
    double alt0 = 0, az0 = 0, alt1 = 0, az1 = 0;
    J2000ToHorizontal(jd, lat, lon, false, 2.0, 0.6, alt0, az0);
    J2000ToHorizontal(jd, lat, lon, true, 2.0, 0.6, alt1, az1);
    // Refraction acts along the vertical only, so the azimuth must come out identical, not just
    // close.
    EXPECT_EQ(az0, az1);
    // The lift is looked up from the altitude without refraction; passing the lifted altitude
    // would give a slightly different amount.
    EXPECT_NEAR((alt1 - alt0) * kRadToDeg * 60.0, RefractionArcmin(alt0 * kRadToDeg), 1e-9);

    double ra = 2.0;
    double dec = 0.6;
    RefractJ2000(jd, lat, lon, ra, dec);
    // Requires a real shift of more than one arcsecond first; otherwise the check after the
    // correction would pass even if both functions did nothing.
    EXPECT_GT(Separation(ra, dec, 2.0, 0.6), 1.0 * kArcsecToRad);
    CorrectForRefraction(jd, lat, lon, ra, dec);
    EXPECT_LT(Separation(ra, dec, 2.0, 0.6), 1e-9);
}

TEST(TimeCoordsTest, RefractionCorrectionNearRaZeroStaysInRange) {
    const double jd = 2460482.75;
    const double lat = 50.0 * kDegToRad;
    const double lon = 0.0;
    // Put the true position just east and just west of RA 0 low in the sky.
    for (double ra0 : {1e-6, kTwoPi - 1e-6, 0.0}) {
        double ra = ra0;
        double dec = -0.1;
        RefractJ2000(jd, lat, lon, ra, dec);
        CorrectForRefraction(jd, lat, lon, ra, dec);
        // A small shift can carry the angle across 0, giving a negative value or a full turn. The
        // result must lie in the half-open range from 0 up to 2 pi, so 2 pi itself is not allowed.
        EXPECT_GE(ra, 0.0);
        EXPECT_LT(ra, kTwoPi);
        EXPECT_LT(Separation(ra, dec, ra0, -0.1), 1e-9);
    }
}

TEST(TimeCoordsTest, SeparationAndSolarLongitude) {
    EXPECT_NEAR(AngularSeparation(0.0, 0.0, kPi / 2, 0.0), kPi / 2, 1e-15);
    EXPECT_EQ(AngularSeparation(1.0, 0.5, 1.0, 0.5), 0.0);
    // From pole to pole the answer is pi whatever the right ascensions are, so the 2.0 must have
    // no effect.
    EXPECT_NEAR(AngularSeparation(0.0, kPi / 2, 2.0, -kPi / 2), kPi, 1e-15);
    const double expected = 280.46 + 1.915 * std::sin(357.528 * kDegToRad) + 0.020 * std::sin(715.056 * kDegToRad);
    EXPECT_NEAR(SolarLongitude(kJ2000), expected, 1e-9);
    // A plain number as a second check, in case the formula above and the function share the same
    // mistake.
    EXPECT_NEAR(SolarLongitude(kJ2000), 280.375, 1e-3);
    // Near the March equinox of 2024 (March 20, 03:06 UTC) the longitude passes 0.
    const double equinox = UnixToJulianDate(1710903960.0);
    // The sun moves about one degree a day, so half a day on either side gives roughly 359.5 and
    // 0.5. The longitude must wrap to 0 and not run past 360.
    const double before = SolarLongitude(equinox - 0.5);
    const double after = SolarLongitude(equinox + 0.5);
    EXPECT_GT(before, 359.0);
    EXPECT_LT(after, 1.0);
}

}  // namespace
