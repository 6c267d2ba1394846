/*
 * Tests the sun's daily times and its position in the sky against worked examples and against
 * general rules. Dates and Unix times are first turned into a Julian day start plus a fraction of
 * the day, and the crossing functions then give transit, dawn and dusk in UTC hours counted from
 * that day's midnight. Dawn and dusk are not folded into 0 to 24, so they may belong to the
 * neighbouring day.
 */
#include "astro/sun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr std::uint32_t kJune21 = 1718928000u;  // 2024-06-21 00:00 UTC

TEST(SunTest, DayPairs) {
    EXPECT_EQ(SunDayFromDate(2000, 1, 1).jd0, 2451544.5);
    EXPECT_EQ(SunDayFromDate(2000, 1, 1).fraction, 0.0);
    const SunDayTime t = SunDayFromUnix(kJune21);
    EXPECT_EQ(t.jd0, SunDayFromDate(2024, 6, 21).jd0);
    EXPECT_EQ(t.fraction, 0.0);
    // One second before midnight must fall in the previous day with a fraction just below 1, not
    // in the new day with a negative fraction.
    const SunDayTime before = SunDayFromUnix(kJune21 - 1);
    EXPECT_EQ(before.jd0, t.jd0 - 1.0);
    EXPECT_EQ(before.fraction, 86399.0 / 86400.0);
    // Dates across month and year ends and a leap day.
    EXPECT_EQ(SunDayFromDate(2024, 3, 1).jd0 - SunDayFromDate(2024, 2, 28).jd0, 2.0);
    EXPECT_EQ(SunDayFromDate(2025, 1, 1).jd0 - SunDayFromDate(2024, 12, 31).jd0, 1.0);
    EXPECT_EQ(SunDayFromDate(1970, 1, 1).jd0, 2440587.5);
}

TEST(SunTest, TwilightTimesOfWorkedExamples) {
    // A NAN transit means the row has no reference value and that check is skipped. Times can be
    // negative: at 110 degrees east, dawn at -2.498 is about 21:30 UTC on the day before.
    struct Case {
        const char* name;
        double lat, lon;
        bool civil_by_time;  // else astronomical by date
        int y, m, d;
        double transit, dawn, dusk;
    };
    const Case cases[] = {
        {"civil, 23N 110E", 23, 110, true, 2024, 6, 21, 4.698, -2.498, 11.894},
        {"astronomical, 23N 110E", 23, 110, false, 2024, 6, 21, 4.698, -3.528, 12.923},
        {"civil at the equator", 0, 0, true, 2024, 3, 20, NAN, 5.723, 18.521},
    };
    for (const Case& c : cases) {
        double transit = 0, dawn = 0, dusk = 0, ret = 0;
        if (c.civil_by_time) {
            const std::uint32_t t =
                static_cast<std::uint32_t>((SunDayFromDate(c.y, c.m, c.d).jd0 - 2440587.5) * 86400.0);
            // The extra hour moves the moment off midnight, so the function has to find the start
            // of the day by itself.
            ret = SunTwilightForTime(t + 3600u, c.lat, c.lon, transit, dawn, dusk);
        } else {
            ret = SunTwilightForDate(c.y, c.m, c.d, c.lat, c.lon, transit, dawn, dusk);
        }
        EXPECT_EQ(ret, dawn) << c.name;
        if (!std::isnan(c.transit)) {
            // The tolerance of 0.0015 h is 5.4 seconds.
            EXPECT_NEAR(transit, c.transit, 1.5e-3) << c.name;
        }
        EXPECT_NEAR(dawn, c.dawn, 1.5e-3) << c.name;
        EXPECT_NEAR(dusk, c.dusk, 1.5e-3) << c.name;
    }
}

TEST(SunTest, MidnightSunHasNoTwilight) {
    double transit = 0, dawn = 0, dusk = 0;
    const double ret = SunTwilightForTime(kJune21 + 7200u, 80.0, 0.0, transit, dawn, dusk);
    EXPECT_TRUE(std::isnan(ret));
    EXPECT_TRUE(std::isnan(dawn));
    EXPECT_TRUE(std::isnan(dusk));
    // The transit is still valid when the sun never sinks far enough; only the crossings become
    // NaN.
    EXPECT_NEAR(transit, 12.03, 0.01);
}

TEST(SunTest, TransitStaysInTheDayForAnyLongitude) {
    for (double lon : {-179.0, -120.0, -45.0, 0.0, 60.0, 179.0}) {
        double transit = 0, dawn = 0, dusk = 0;
        SunCrossingsForDate(2024, 11, 5, 35.0, lon, transit, dawn, dusk, -0.833, 2);
        EXPECT_GE(transit, 0.0) << lon;
        EXPECT_LT(transit, 24.0) << lon;
        EXPECT_LT(dawn, transit) << lon;
        EXPECT_GT(dusk, transit) << lon;
        // Local noon moves west with the longitude: about 12 h - lon / 15.
        const double expected = std::fmod(12.0 - lon / 15.0 + 48.0, 24.0);
        double diff = std::fabs(transit - expected);
        // Takes the shorter way round the clock. At 179 degrees east the expected noon is 0.067 h,
        // and a transit at 23.8 h is then 0.27 h away, not 23.73 h.
        diff = std::min(diff, 24.0 - diff);
        EXPECT_LT(diff, 0.3) << lon;  // the equation of time stays within 17 minutes
    }
}

TEST(SunTest, PositionAtAMoment) {
    double az = 0, alt = 0;
    // This is 04:30 UTC, about 0.2 h before the 4.698 h transit listed above for the same place
    // and date, hence the sun close to the zenith.
    SunAltAzAtTime(kJune21 + 4u * 3600u + 1800u, 23.0, 110.0, az, alt);
    EXPECT_NEAR(alt, 87.24, 0.01);
    EXPECT_NEAR(az, 80.3, 0.1);
    // At civil dawn the sun's true altitude is -6 degrees; the apparent one is
    // lifted by about 0.055 degrees of refraction.
    double transit = 0, dawn = 0, dusk = 0;
    SunCrossingsForDate(2024, 9, 1, 48.0, 11.0, transit, dawn, dusk, -6.0, 3);
    const std::uint32_t at_dawn =
        static_cast<std::uint32_t>((SunDayFromDate(2024, 9, 1).jd0 - 2440587.5) * 86400.0 + dawn * 3600.0);
    SunAltAzAtTime(at_dawn, 48.0, 11.0, az, alt);
    // The cast drops less than a second, in which the sky turns by at most about 0.004 degrees, so
    // the tolerance of 0.01 still holds.
    EXPECT_NEAR(alt, -6.0 + 0.055, 0.01);
    EXPECT_GT(az, 0.0);
    EXPECT_LT(az, 180.0);  // morning: the east
}

TEST(SunTest, RefractionBranchesBelowTheHorizon) {
    // Deep below the horizon refraction is tiny and continuous in time.
    double az = 0, prev = 0;
    SunAltAzAtTime(kJune21 + 16u * 3600u, 23.0, 110.0, az, prev);
    for (std::uint32_t s = 60; s <= 7200; s += 60) {
        double alt = 0;
        SunAltAzAtTime(kJune21 + 16u * 3600u + s, 23.0, 110.0, az, alt);
        // The sky turns 0.25 degrees in a minute, so 0.3 leaves little room for a jump where one
        // refraction formula takes over from another.
        EXPECT_LT(std::fabs(alt - prev), 0.3) << s;
        prev = alt;
    }
}

}  // namespace
