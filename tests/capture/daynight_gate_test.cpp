#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "astro/sun.h"
#include "capture/daynight_gate.h"

namespace {

// 2026-06-21 00:00 UTC.
constexpr int64_t kMidsummer = 1782000000 - (1782000000 % 86400);

class DayNightGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "UTC-8", 1);  // the local clock runs 8 h ahead of UTC
        tzset();
        station_.latitude = 23.0f;
        station_.longitude = 113.0f;
        station_.utcoffset = 8.0f;
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A fresh gate evaluates on its first frame.
    static bool FirstFrameIsDay(const StationCfg& station, int64_t unix_now) {
        DayNightGate gate;
        return gate.IsDaytime(station, unix_now);
    }

    StationCfg station_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(DayNightGateTest, DaytimeIsBetweenCivilDawnAndDuskOnTheLocalClock) {
    double transit = 0, dawn = 0, dusk = 0;
    SunTwilightForTime(uint32_t(kMidsummer + 12 * 3600), station_.latitude, station_.longitude, transit, dawn, dusk);
    const double localDawn = dawn + 8.0, localDusk = dusk + 8.0;
    ASSERT_GT(localDawn, 4.0);
    ASSERT_LT(localDusk, 21.0);
    // Local hour h on that day is UTC hour h - 8.
    auto at = [&](double localHour) { return kMidsummer + int64_t((localHour - 8.0) * 3600.0); };
    EXPECT_FALSE(FirstFrameIsDay(station_, at(localDawn - 0.1)));
    EXPECT_TRUE(FirstFrameIsDay(station_, at(localDawn + 0.05)));
    EXPECT_TRUE(FirstFrameIsDay(station_, at(12.0)));
    EXPECT_TRUE(FirstFrameIsDay(station_, at(localDusk - 0.05)));
    EXPECT_FALSE(FirstFrameIsDay(station_, at(localDusk + 0.1)));
    EXPECT_FALSE(FirstFrameIsDay(station_, at(23.5)));
}

TEST_F(DayNightGateTest, FlagHoldsBetweenEvaluationsEvery1802ndFrame) {
    DayNightGate gate;
    const int64_t noon = kMidsummer + 4 * 3600;       // 12:00 local
    const int64_t midnight = kMidsummer + 16 * 3600;  // 00:00 local the next day
    EXPECT_TRUE(gate.IsDaytime(station_, noon));
    // The next 1801 frames keep the noon answer although night has come.
    for (int i = 0; i < 1801; ++i) ASSERT_TRUE(gate.IsDaytime(station_, midnight)) << i;
    EXPECT_FALSE(gate.IsDaytime(station_, midnight));
}

TEST_F(DayNightGateTest, BoundsPastMidnightAreNotWrapped) {
    // Far west of its time zone the station's shifted bounds lie past local
    // midnight; they are compared as they are, so the early hours of the
    // local day count as night.
    StationCfg far = station_;
    far.longitude = -150.0f;
    double transit = 0, dawn = 0, dusk = 0;
    SunTwilightForTime(uint32_t(kMidsummer + 12 * 3600), far.latitude, far.longitude, transit, dawn, dusk);
    ASSERT_GT(dusk + 8.0, 24.0);
    ASSERT_LT(dawn + 8.0, 24.0);
    for (double h = 0.5; h < 24.0; h += 1.0)
        EXPECT_EQ(FirstFrameIsDay(far, kMidsummer + int64_t((h - 8.0) * 3600.0)), h >= dawn + 8.0) << h;
}

}  // namespace
