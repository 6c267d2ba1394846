// The Statistics page's store reads over real databases: bin edges, the
// shower distribution's order and classes, no database, a failing store and
// ranges past the store's 32-bit times.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/pages/statistics/stored_meteors_fixture.h"
#include "ui/pages/statistics/statistics_queries.h"

namespace {

// A whole multiple of 86,400, so the offsets added to it below read directly as UTC times of day.
constexpr int64_t kMidnight = 1718064000;  // 2024-06-11 00:00:00 UTC
constexpr int64_t kHour = 3600;

using StatisticsQueries = StoredMeteorsFixture;

TEST_F(StatisticsQueries, HourBinsAreWholeUtcHoursAndCountOnlyTheRange) {
    // From 10:30 to 12:30. The start is included and the end is not, and meteors are stored on
    // both edges.
    const int64_t from = kMidnight + 10 * kHour + 1800, to = kMidnight + 12 * kHour + 1800;
    // Stored out of time order, so the bins cannot depend on the order of the rows.
    for (const int64_t t : {10 * kHour + 900, 10 * kHour + 2700, 12 * kHour + 1800, 10 * kHour + 1800,
                            11 * kHour + 3599, 12 * kHour + 1799})
        Add(static_cast<double>(kMidnight + t));
    std::vector<double> bins, counts;
    // The last argument chooses hour bins; false gives day bins. Both vectors are filled in
    // parallel, one count for each bin start.
    CountMeteors(from, to, bins, counts, true);
    const std::vector<double> expected_bins{double(kMidnight + 10 * kHour), double(kMidnight + 11 * kHour),
                                            double(kMidnight + 12 * kHour)};
    EXPECT_EQ(bins, expected_bins);
    // 10:15 and 12:30 fall outside; 10:30 and 10:45 in the first bin.
    EXPECT_EQ(counts, (std::vector<double>{2, 1, 1}));
}

TEST_F(StatisticsQueries, EmptyOrReversedRangesStillMakeTheBinsBeforeTheirEnd) {
    // At 10:25, between the two ends of the first reversed range, so swapping the ends would count
    // it.
    Add(static_cast<double>(kMidnight + 10 * kHour + 1500));
    // The begin is rounded down to its bin, and bins are made while they start before the end.
    // 10:30 goes down to 10:00, before 10:20, and gives one bin; 11:00 is already past 10:20 and
    // gives none; five seconds past midnight goes down to midnight and gives one.
    struct Case {
        int64_t from, to;
        bool per_hour;
        std::vector<double> bins;
    } cases[] = {
        {kMidnight + 10 * kHour + 1800, kMidnight + 10 * kHour + 1200, true, {double(kMidnight + 10 * kHour)}},
        {kMidnight + 11 * kHour, kMidnight + 10 * kHour + 1200, true, {}},
        {kMidnight + 5, kMidnight + 5, false, {double(kMidnight)}},
    };
    for (const Case& c : cases) {
        // Stale values that have to be gone afterwards, even when no bin is made.
        std::vector<double> bins{42}, counts{42};
        CountMeteors(c.from, c.to, bins, counts, c.per_hour);
        EXPECT_EQ(bins, c.bins) << c.from << " " << c.to;
        EXPECT_EQ(counts, std::vector<double>(c.bins.size(), 0.0));
    }
}

TEST_F(StatisticsQueries, DayBinsStartAtUtcMidnightWhateverTheZone) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    Add(static_cast<double>(kMidnight + 86400 + 100));
    Add(static_cast<double>(kMidnight - 100));  // 07:58 local, still the earlier UTC day
    std::vector<double> bins, counts;
    // The begin, 7 s after a midnight, goes down to that midnight; the end is a midnight itself
    // and opens no bin. That leaves the days -3 to +1.
    CountMeteors(kMidnight - 3 * 86400 + 7, kMidnight + 2 * 86400, bins, counts, false);
    // The zone belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    unsetenv("TZ");
    tzset();
    ASSERT_EQ(bins.size(), 5u);
    for (size_t i = 0; i < bins.size(); ++i) EXPECT_EQ(bins[i], double(kMidnight + (int64_t(i) - 3) * 86400));
    // 100 s before kMidnight belongs to day -1, index 2; the other meteor belongs to day +1, index
    // 4.
    EXPECT_EQ(counts, (std::vector<double>{0, 0, 1, 0, 1}));
}

TEST_F(StatisticsQueries, ShowersSortByCountThenCodeAndCodelessAssociationsAreUnknown) {
    double t = static_cast<double>(kMidnight);
    auto add = [&](int n, int state, const std::string& code, int iau) {
        // Captured by reference, t moves on 10 s with each meteor, so no two share a time.
        for (int i = 0; i < n; ++i) Add(t += 10, state, code, iau);
    };
    add(5, 1, "QUA", 10);
    add(3, 1, "PER", 7);
    // Stored after PER with the same count, so only the order by code can put it first.
    add(3, 1, "GEM", 4);
    add(2, 0, "SPO", -1);
    add(1, 1, "", 99);  // associated, but without a code
    // Any state other than 0 and 1 counts as unknown here, even though this one has a code.
    add(1, 2, "ETA", 31);
    StatisticsPageState state;
    ASSERT_TRUE(CountMeteorShowers(state, kMidnight, kMidnight + 86400));
    EXPECT_FALSE(state.showers_dirty);
    std::vector<std::string> got;
    for (const ShowerCount& c : state.shower_counts)
        got.push_back(std::to_string(c.state) + " " + c.code + " " + std::to_string(c.count));
    // The two unknown meteors, one without a code and one with state 2, are merged into a single
    // line with class -1.
    EXPECT_EQ(got, (std::vector<std::string>{"1 QUA 5", "1 GEM 3", "1 PER 3", "0 SPO 2", "-1 Unknown 2"}));
}

TEST_F(StatisticsQueries, OnlyNamedShowersGiveNoSpoOrUnknownLine) {
    Add(static_cast<double>(kMidnight + 10), 1, "PER", 7);
    StatisticsPageState state;
    ASSERT_TRUE(CountMeteorShowers(state, kMidnight, kMidnight + 86400));
    // Classes without meteors get no line with a zero; the list holds only what was found.
    ASSERT_EQ(state.shower_counts.size(), 1u);
    EXPECT_EQ(state.shower_counts[0].code, "PER");
}

TEST_F(StatisticsQueries, WithoutADatabaseBinsAreZeroAndTheOthersReportFalseQuietly) {
    database_->Withdraw();
    LogCapture log;
    std::vector<double> bins, counts;
    CountMeteors(kMidnight, kMidnight + 3 * kHour, bins, counts, true);
    // The range starts and ends on whole hours and the end is excluded, so there are 3 bins and
    // not 4.
    EXPECT_EQ(bins.size(), 3u);
    EXPECT_EQ(counts, std::vector<double>(3, 0.0));
    StatisticsPageState state;
    // A leftover row, to show that the old result is cleared although nothing could be read.
    state.shower_counts.push_back({});
    EXPECT_FALSE(CountMeteorShowers(state, kMidnight, kMidnight + 86400));
    EXPECT_FALSE(GetRadiantTracks(state, kMidnight, kMidnight + 86400));
    EXPECT_TRUE(state.shower_counts.empty());
    EXPECT_TRUE(state.radiants.tracks.empty());
    EXPECT_TRUE(state.radiant_error.empty());
    // The flags go down although the reads returned false, so the same read is not asked for again
    // until something raises them.
    EXPECT_FALSE(state.radiants_dirty);
    EXPECT_FALSE(state.showers_dirty);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(StatisticsQueries, FailingStoreLeavesTheErrorTextInTheStateAndOneLogLine) {
    Add(static_cast<double>(kMidnight + 10), 1, "PER", 7);
    // Dropping the table through the raw handle leaves the database open and available, so the
    // failure comes from the query itself. The meteor must be stored before this.
    ASSERT_EQ(sqlite3_exec(db_->Storage().Db().getHandle(), "DROP TABLE \"meteor\"", nullptr, nullptr, nullptr),
              SQLITE_OK);
    LogCapture log;
    StatisticsPageState state;
    EXPECT_FALSE(GetRadiantTracks(state, kMidnight, kMidnight + 86400));
    EXPECT_EQ(state.radiant_error.rfind("GetRadiantTracks: ", 0), 0u) << state.radiant_error;
    // Longer than the prefix alone, so the cause follows the name of the failing read.
    EXPECT_GT(state.radiant_error.size(), std::string("GetRadiantTracks: ").size());
    EXPECT_EQ(state.radiant_error, LastDatabaseError);
    EXPECT_TRUE(state.radiants.tracks.empty());
    // One failure gives one line, with the same text as in the state.
    EXPECT_EQ(log.With("error|"), std::vector<std::string>{state.radiant_error});

    std::vector<double> bins, counts;
    CountMeteors(kMidnight, kMidnight + 2 * kHour, bins, counts, true);
    // The chart still gets its bins, filled with zeros, when the counting fails.
    EXPECT_EQ(counts, std::vector<double>(2, 0.0));
    EXPECT_FALSE(CountMeteorShowers(state, kMidnight, kMidnight + 86400));
    // The shared text now names the latest failure and no longer the radiant read.
    EXPECT_EQ(LastDatabaseError.rfind("CountMeteorShowers: ", 0), 0u);
}

TEST_F(StatisticsQueries, RadiantTracksComeFromTheHalfOpenRange) {
    Add(static_cast<double>(kMidnight), 1, "PER", 7);
    Add(static_cast<double>(kMidnight + 100), 0);
    // Exactly on the end of the range, so it must stay out.
    Add(static_cast<double>(kMidnight + 200), 0);
    StatisticsPageState state;
    ASSERT_TRUE(GetRadiantTracks(state, kMidnight, kMidnight + 200));
    EXPECT_FALSE(state.radiants_dirty);
    ASSERT_EQ(state.radiants.tracks.size(), 2u);
    EXPECT_EQ(state.radiants.firstTime, double(kMidnight));
    // The time of the last track that was read, not the end of the range at +200.
    EXPECT_EQ(state.radiants.lastTime, double(kMidnight + 100));
}

TEST_F(StatisticsQueries, RangesPastTheStoresTimesCountNothingAndNeverWrap) {
    Add(1.0e9);  // 2001: a wrapped range would reach it
    const int64_t top = 2147483647;
    std::vector<double> bins, counts;
    // The largest 32-bit time is 03:14:07, so the range runs from 01:14:07 to 06:14:07 and its
    // bins start at 01:00 to 06:00, six in all.
    CountMeteors(top - 2 * kHour, top + 3 * kHour, bins, counts, true);
    ASSERT_EQ(bins.size(), 6u);
    for (size_t i = 1; i < bins.size(); ++i) EXPECT_EQ(bins[i] - bins[i - 1], double(kHour));
    EXPECT_LT(bins.back(), double(top + 3 * kHour));
    EXPECT_EQ(counts, std::vector<double>(6, 0.0));

    CountMeteors(0, top + 4294967296LL, bins, counts, false);  // `to` would wrap to 2038 - 136 years
    // Cut to 32 bits, the end would be `top` again, and a range from 0 to there holds the 2001
    // meteor. Zeros in every bin show that no such range was asked for.
    for (const double c : counts) EXPECT_EQ(c, 0.0);
    StatisticsPageState state;
    // A range the store cannot express is an empty result and not a failure, so the reads still
    // return true.
    EXPECT_TRUE(CountMeteorShowers(state, 0, top + 4294967296LL));
    EXPECT_TRUE(state.shower_counts.empty());
    // The lower end is tried as well: cut to 32 bits it would be 0, and the 2001 meteor would
    // appear.
    EXPECT_TRUE(GetRadiantTracks(state, -4294967296LL, top));
    EXPECT_TRUE(state.radiants.tracks.empty());
}

}  // namespace
