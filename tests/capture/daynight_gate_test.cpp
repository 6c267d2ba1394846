#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "astro/sun.h"
#include "capture/daynight_gate.h"

namespace {

// 2026-06-21 00:00 UTC.
constexpr int64_t kMidsummer = 1782000000 - (1782000000 % 86400);

StationCfg Station(float latitude, float longitude, float utcoffset) {
    StationCfg s;
    s.latitude = latitude;
    s.longitude = longitude;
    s.utcoffset = utcoffset;
    return s;
}

// A fresh gate evaluates on its first frame.
bool FirstFrameIsDay(const StationCfg& station, double unix_seconds) {
    DayNightGate gate;
    gate.SetStation(station);
    return gate.IsDaytime(unix_seconds);
}

// Runs the test body under the given TZ and restores the caller's.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) saved_ = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Civil dawn and dusk of the UTC day containing `unix_seconds`, on the station's clock.
void LocalBounds(const StationCfg& s, double unix_seconds, double* dawn, double* dusk) {
    double transit = 0;
    SunTwilightForTime(uint32_t(unix_seconds), s.latitude, s.longitude, transit, *dawn, *dusk);
    *dawn += s.utcoffset;
    *dusk += s.utcoffset;
}

TEST(DayNightGate, DaytimeIsBetweenCivilDawnAndDuskOnTheStationClock) {
    const StationCfg station = Station(23.0f, 113.0f, 8.0f);
    double dawn = 0, dusk = 0;
    LocalBounds(station, kMidsummer + 12 * 3600, &dawn, &dusk);
    ASSERT_GT(dawn, 4.0);
    ASSERT_LT(dusk, 21.0);
    // Station hour h on that day is UTC hour h - 8.
    auto at = [&](double localHour) { return double(kMidsummer + int64_t((localHour - 8.0) * 3600.0)); };
    EXPECT_FALSE(FirstFrameIsDay(station, at(dawn - 0.1)));
    EXPECT_TRUE(FirstFrameIsDay(station, at(dawn + 0.05)));
    EXPECT_TRUE(FirstFrameIsDay(station, at(12.0)));
    EXPECT_TRUE(FirstFrameIsDay(station, at(dusk - 0.05)));
    EXPECT_FALSE(FirstFrameIsDay(station, at(dusk + 0.1)));
    EXPECT_FALSE(FirstFrameIsDay(station, at(23.5)));
}

// Station computers are often kept on UTC, or on another zone than the
// station's: the same instant and site give the same answer under any of them.
TEST(DayNightGate, TheComputersZoneDoesNotMoveTheDecision) {
    // POSIX forms of UTC, Asia/Shanghai and America/Denver: they need no zone database.
    const char* zones[] = {"UTC0", "CST-8", "MST7MDT,M3.2.0,M11.1.0"};
    const StationCfg sites[] = {Station(23.0f, 110.0f, 8.0f), Station(40.0f, -105.0f, -6.0f),
                                Station(51.5f, 0.0f, 1.0f), Station(-33.9f, 151.2f, 10.0f),
                                Station(19.0f, 72.8f, 5.5f)};
    for (const StationCfg& site : sites) {
        for (int64_t hour = 0; hour < 48; ++hour) {
            const double instant = double(kMidsummer + hour * 1800 + 7);
            // The expected answer, from the station's own clock.
            const double local = instant + site.utcoffset * 3600.0;
            const double h = std::floor(std::fmod(local, 86400.0) / 60.0) / 60.0;
            double dawn = 0, dusk = 0;
            LocalBounds(site, instant, &dawn, &dusk);
            const bool expected = dawn <= h && h <= dusk;
            for (const char* zone : zones) {
                ScopedZone scoped(zone);
                EXPECT_EQ(FirstFrameIsDay(site, instant), expected)
                    << "TZ=" << zone << " lon=" << site.longitude << " offset=" << site.utcoffset
                    << " station hour=" << h;
            }
        }
    }
}

TEST(DayNightGate, FlagHoldsBetweenEvaluationsEvery1802ndFrame) {
    DayNightGate gate;
    gate.SetStation(Station(23.0f, 113.0f, 8.0f));
    const double noon = kMidsummer + 4 * 3600;       // 12:00 at the station
    const double midnight = kMidsummer + 16 * 3600;  // 00:00 at the station, the next day
    EXPECT_TRUE(gate.IsDaytime(noon));
    // The next 1801 frames keep the noon answer although night has come.
    for (int i = 0; i < 1801; ++i) ASSERT_TRUE(gate.IsDaytime(midnight)) << i;
    EXPECT_FALSE(gate.IsDaytime(midnight));
    EXPECT_FALSE(gate.Daytime());
}

// Settings edited while the cameras run: the next gated frame already
// follows the new site, without a restart or waiting out the cadence.
TEST(DayNightGate, AChangedSiteIsEvaluatedOnTheNextFrame) {
    DayNightGate gate;
    gate.SetStation(Station(23.0f, 110.0f, 8.0f));
    const double instant = kMidsummer + 14 * 3600;  // 22:00 at UTC+8, 08:00 at UTC-6 (Denver's summer)
    EXPECT_FALSE(gate.IsDaytime(instant));
    EXPECT_FALSE(gate.IsDaytime(instant));
    gate.SetStation(Station(40.0f, -105.0f, -6.0f));
    EXPECT_TRUE(gate.IsDaytime(instant));
    // Publishing the same site again does not cut the cadence short.
    gate.SetStation(Station(40.0f, -105.0f, -6.0f));
    const double night_there = kMidsummer + 6 * 3600;  // 00:00 at UTC-6
    EXPECT_TRUE(gate.IsDaytime(night_there));
}

TEST(DayNightGate, BoundsPastMidnightAreNotWrapped) {
    // Far west of its time zone the station's shifted bounds lie past its
    // midnight; they are compared as they are, so the early hours of the
    // station's day count as night.
    const StationCfg far = Station(23.0f, -150.0f, 8.0f);
    double dawn = 0, dusk = 0;
    LocalBounds(far, kMidsummer + 12 * 3600, &dawn, &dusk);
    ASSERT_GT(dusk, 24.0);
    ASSERT_LT(dawn, 24.0);
    for (double h = 0.5; h < 24.0; h += 1.0)
        EXPECT_EQ(FirstFrameIsDay(far, kMidsummer + int64_t((h - 8.0) * 3600.0)), h >= dawn) << h;
}

TEST(UnixSecondsModulo32, WrapsEveryFiniteTimeAndFloorsFractions) {
    struct Case {
        double t;
        uint32_t want;
    } cases[] = {{0.0, 0u},
                 {1782000000.75, 1782000000u},
                 {4294967295.5, 4294967295u},
                 {4294967296.0, 0u},
                 {4294967296.0 + 86400.0, 86400u},
                 {-1.0, 4294967295u},
                 {-0.25, 4294967295u},
                 {1e300, uint32_t(std::fmod(1e300, 4294967296.0))},
                 {NAN, 0u},
                 {INFINITY, 0u}};
    for (const Case& c : cases) EXPECT_EQ(UnixSecondsModulo32(c.t), c.want) << c.t;
}

}  // namespace
