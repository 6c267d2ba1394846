// Night keys against hand-checked dates: the local date of the evening that
// began the dark period, in both hemispheres, on either side of UTC, at the
// date line and at the poles; unusable input is never a night.
#include "store/night_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Unix seconds of a local civil time at a UTC offset, by the C library.
double LocalTime(int year, int month, int day, int hour, int minute, double utcoffset) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return static_cast<double>(timegm(&tm)) - utcoffset * 3600.0;
}

StationCfg Station(float latitude, float longitude, float utcoffset) {
    StationCfg s;
    s.latitude = latitude;
    s.longitude = longitude;
    s.utcoffset = utcoffset;
    return s;
}

struct KeyCase {
    const char* what;
    StationCfg station;
    int year, month, day, hour, minute;
    const char* key;  // empty: not in night
};

}  // namespace

TEST(NightKey, NamesTheEveningThatBeganTheDarkPeriod) {
    const StationCfg home = Station(23, 110, 8);
    const StationCfg sydney = Station(-33.9f, 151.2f, 10);
    const StationCfg boulder = Station(40, -105, -7);
    const StationCfg samoa = Station(-14, -170, -11);
    const KeyCase cases[] = {
        {"evening at home", home, 2026, 1, 15, 21, 0, "2026-01-15"},
        {"after midnight at home", home, 2026, 1, 16, 2, 0, "2026-01-15"},
        {"noon at home", home, 2026, 1, 16, 12, 0, ""},
        {"southern winter evening", sydney, 2026, 6, 20, 22, 0, "2026-06-20"},
        {"southern winter small hours", sydney, 2026, 6, 21, 3, 0, "2026-06-20"},
        // West of Greenwich the UTC date is already the next one.
        {"western evening", boulder, 2026, 3, 10, 23, 30, "2026-03-10"},
        {"western after midnight", boulder, 2026, 3, 11, 0, 30, "2026-03-10"},
        {"date line evening", samoa, 2026, 2, 1, 23, 0, "2026-02-01"},
        {"date line small hours", samoa, 2026, 2, 2, 4, 0, "2026-02-01"},
        // A clock eleven hours behind UTC far east of Greenwich: the evening
        // is on the UTC date after the local one, so the search must start
        // from the local date plus one day.
        {"clock far behind the sun", Station(23, 170, -11), 2026, 1, 15, 23, 0, "2026-01-15"},
        {"longitude 180 is -180", Station(23, 180, 12), 2026, 1, 15, 23, 0, "2026-01-15"},
        {"longitude beyond range", Station(23, 181, 8), 2026, 1, 15, 21, 0, ""},
        {"latitude beyond range", Station(91, 110, 8), 2026, 1, 15, 21, 0, ""},
        {"offset of a whole day", Station(23, 110, 24), 2026, 1, 15, 21, 0, ""},
        {"offset of minus a whole day", Station(23, 110, -24), 2026, 1, 15, 21, 0, ""},
        // No dusk in the whole search: the local date of the time itself.
        {"north pole in polar night", Station(90, 0, 5), 2026, 12, 22, 3, 0, "2026-12-22"},
        {"south pole in polar night", Station(-90, 0, 0), 2026, 6, 21, 12, 0, "2026-06-21"},
    };
    for (const KeyCase& c : cases) {
        const double t = LocalTime(c.year, c.month, c.day, c.hour, c.minute, c.station.utcoffset);
        const NightKeyResult r = NightKey(t, c.station);
        EXPECT_EQ(r.key, c.key) << c.what;
        EXPECT_EQ(r.in_night, *c.key != '\0') << c.what;
    }
}

TEST(NightKey, NearThePoleTheNightBeganWeeksBefore) {
    // At 89 N the sun stays below -18 degrees from mid-November: the last
    // evening crossing is more than a month back.
    const NightKeyResult r = NightKey(LocalTime(2026, 12, 21, 13, 0, 1), Station(89, 15, 1));
    ASSERT_TRUE(r.in_night);
    EXPECT_EQ(r.key.substr(0, 8), "2026-11-") << r.key;
}

TEST(NightKey, UnusableTimesAndStationsAreNeverNight) {
    const StationCfg home = Station(23, 110, 8);
    const double night = LocalTime(2026, 1, 15, 21, 0, 8);
    ASSERT_TRUE(NightKey(night, home).in_night);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double t : {0.0, -1.0, nan, inf, 4294967296.0}) {
        const NightKeyResult r = NightKey(t, home);
        EXPECT_FALSE(r.in_night) << t;
        EXPECT_EQ(r.key, "") << t;
    }
    StationCfg noAltitude = home;
    noAltitude.altitude = std::numeric_limits<float>::quiet_NaN();
    StationCfg noLatitude = home;
    noLatitude.latitude = std::numeric_limits<float>::quiet_NaN();
    StationCfg noOffset = home;
    noOffset.utcoffset = std::numeric_limits<float>::infinity();
    for (const StationCfg& s : {noAltitude, noLatitude, noOffset}) EXPECT_FALSE(NightKey(night, s).in_night);
}

TEST(CivilFromDays, ProlepticGregorianDatesAndTheirInverse) {
    struct DayCase {
        int64_t days;
        int64_t year;
        unsigned month, day;
    };
    const DayCase cases[] = {
        {0, 1970, 1, 1},      {-1, 1969, 12, 31},  {11016, 2000, 2, 29},  {11017, 2000, 3, 1}, {-25508, 1900, 3, 1},
        {47540, 2100, 2, 28}, {49710, 2106, 2, 7}, {20818, 2026, 12, 31}, {-719468, 0, 3, 1},
    };
    for (const DayCase& c : cases) {
        const CivilDate d = CivilFromDays(c.days);
        EXPECT_EQ(d.year, c.year) << c.days;
        EXPECT_EQ(d.month, c.month) << c.days;
        EXPECT_EQ(d.day, c.day) << c.days;
        EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
    }
    for (int64_t days = -800000; days <= 800000; days += 997) {
        const CivilDate d = CivilFromDays(days);
        ASSERT_EQ(DaysFromCivil(d.year, d.month, d.day), days);
    }
}
