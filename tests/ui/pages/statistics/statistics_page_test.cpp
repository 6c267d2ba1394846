// The Statistics page driven through the headless interface: the Auto cards
// and their refresh, the Manual range and tabs, the shower views and the
// Radiants tab's messages.
#include <gtest/gtest.h>

#include <optional>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_database.h"
#include "tests/ui/harness/ui_harness.h"
#include "tests/ui/pages/statistics/stored_meteors_fixture.h"
#include "ui/date_picker.h"
#include "ui/pages/statistics/statistics_page.h"
#include "ui/pages/statistics/radiants_view.h"
#include "ui/pages/statistics/shower_views.h"

namespace {

// The cast drops the fraction, so 2.0 reads back as "2", the way a whole count stands on a card.
std::string Int(double v) {
    return std::to_string(static_cast<int>(v));
}

// The totals line is drawn as one text; its wide gaps read back as four runs.
bool ShowsTotals(const UiHarness& ui, int total, int associated, int sporadic, int unknown) {
    // Each run must be found exactly once, so a totals line drawn twice fails just as a wrong
    // number does.
    return ui.FindExactText("Total: " + std::to_string(total)).size() == 1 &&
           ui.FindExactText("Associated meteors: " + std::to_string(associated)).size() == 1 &&
           ui.FindExactText("SPO: " + std::to_string(sporadic)).size() == 1 &&
           ui.FindExactText("Unknown: " + std::to_string(unknown)).size() == 1;
}

// The 0.0 start value keeps the addition in double; an empty vector gives 0, which is what the
// checks before any fetch rely on.
double Sum(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// Page state and harness live side by side in the fixture: a test edits state_ or clicks through
// ui_, runs a frame, then reads what the page left in state_.
class StatisticsPageTest : public StoredMeteorsFixture {
protected:
    void SetUp() override {
        StoredMeteorsFixture::SetUp();
        now_ = std::time(nullptr);
        // This only registers the callback; no frame runs yet, so a test can still store meteors
        // or set the zone before the page's first fetch. Capturing this means that a later
        // assignment to state_ is drawn too.
        ui_.SetDrawInWindow([this] { DrawStatisticsPage(state_); });
    }

    UiHarness ui_;
    StatisticsPageState state_;
    int64_t now_ = 0;
};

TEST_F(StatisticsPageTest, AutoCardsAreFilledOnTheFirstFrameAndEqualTheChartSums) {
    // 2 in the last day, 3 more in the week, 4 more in the month, 1 older.
    for (const double hours_ago : {1.0, 20.0, 30.0, 100.0, 150.0, 200.0, 300.0, 500.0, 700.0, 800.0})
        Add(static_cast<double>(now_) - hours_ago * 3600);
    // The limits are 24, 168 and 720 hours. The ages 30, 100 and 150 fall under the second, 200 to
    // 700 under the third, and 800 lies outside. Every age is hours away from a limit, so the
    // seconds the test takes cannot move a meteor to another card.
    ui_.Frame();
    EXPECT_EQ(Sum(state_.last24h_counts), 2);
    EXPECT_EQ(Sum(state_.last7d_counts), 5);
    EXPECT_EQ(Sum(state_.last30d_counts), 9);
    // A window that starts inside an hour touches one more bin than its length: from 10:20 to
    // 10:20 the next day the first bin is 10:00 and the last is 10:00 again, 25 in all.
    EXPECT_EQ(state_.last24h_bins.size(), 25u);  // whole UTC hours over 24 h
    ui_.Frame();
    for (const char* title : {"Last 24 h", "Last 7 days", "Last 30 days", "24 Hours", "7 Days", "30 Days"})
        EXPECT_TRUE(ui_.HasText(title)) << title;
    for (const double v : {2.0, 5.0, 9.0}) EXPECT_TRUE(ui_.HasText(Int(v))) << v;
}

TEST_F(StatisticsPageTest, AutoRefreshesEveryMinuteOfTheUiClockAndOnAClickOfAuto) {
    ui_.SetFrameStep(1.0f);
    ui_.SetTime(100.0);
    ui_.Frame();
    // Saved before any refresh, so the end of the test can show that the range stayed put.
    const int64_t from = state_.manual_from, to = state_.manual_to;
    EXPECT_EQ(Sum(state_.last24h_counts), 0);
    // Two clocks are at work: meteor times follow the wall clock, the refresh follows the UI
    // clock. Setting the UI clock forward therefore does not age this meteor.
    Add(static_cast<double>(std::time(nullptr)) - 60);
    ui_.SetTime(159.0);
    ui_.Frame();
    EXPECT_EQ(Sum(state_.last24h_counts), 0);  // 59 s: not yet
    // 60.5 s after the fetch at 100, just past the minute.
    ui_.SetTime(160.5);
    ui_.Frame();
    EXPECT_EQ(Sum(state_.last24h_counts), 1);
    EXPECT_EQ(Sum(state_.last30d_counts), 1);

    Add(static_cast<double>(std::time(nullptr)) - 30);
    // Only about ten seconds after the last refresh, so the timer cannot be what brings the count
    // to 2.
    ui_.SetTime(170.0);
    ASSERT_TRUE(ui_.ClickText("Auto"));  // the active button still fetches at once
    EXPECT_EQ(Sum(state_.last24h_counts), 2);
    // Neither the timer nor Auto moves the Manual range.
    EXPECT_EQ(state_.manual_from, from);
    EXPECT_EQ(state_.manual_to, to);
}

TEST_F(StatisticsPageTest, ManualStartsOnTheLastDayAndEveryClickFetchesTheOpenTabAgain) {
    Add(static_cast<double>(now_) - 3600);
    ui_.Frame();
    EXPECT_EQ(state_.manual_to - state_.manual_from, 86400);
    ASSERT_TRUE(ui_.ClickText("Manual"));
    EXPECT_FALSE(state_.auto_mode);
    // Each tab has its own dirty flag. The click marks them, and drawing a tab fetches its data
    // and clears its flag, so the closed showers tab keeps waiting.
    EXPECT_FALSE(state_.counts_dirty);  // the Meteor Count tab is open first
    EXPECT_TRUE(state_.showers_dirty);
    EXPECT_EQ(Sum(state_.count_values), 1);
    // Stored after the fetch and with no flag touched; the second click on the already active
    // button is what makes it count.
    Add(static_cast<double>(now_) - 1800);
    ASSERT_TRUE(ui_.ClickText("Manual"));
    EXPECT_EQ(Sum(state_.count_values), 2);

    ASSERT_TRUE(ui_.ClickText("Meteor Showers"));
    EXPECT_FALSE(state_.showers_dirty);
    // Add without a shower stores a sporadic meteor, so both land under SPO and none under the
    // associated or unknown ones.
    EXPECT_TRUE(ShowsTotals(ui_, 2, 0, 2, 0));
}

TEST_F(StatisticsPageTest, OneLocalDayPickedAsBeginAndEndCoversThatWholeDay) {
    // Set before the first frame, so that the dates the page shows and the clicks on them are read
    // in the same zone.
    ui_.SetTimeZone("Asia/Shanghai");
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText("Manual"));
    state_.begin_date.tm_mday = 1;  // away from the month's end, so "15" is in the shown month
    state_.end_date = state_.begin_date;
    state_.end_date.tm_mday = 2;  // the two fields must read differently to be told apart
    // The dates were changed behind the page's back; a frame has to draw them before their preview
    // texts can be clicked.
    ui_.Frame();
    for (std::tm* date : {&state_.begin_date, &state_.end_date}) {
        ASSERT_TRUE(ui_.ClickText(DatePreviewText(*date)));
        ASSERT_TRUE(ui_.ClickText("15"));
    }
    // The expected midnight is worked out here with mktime and not with LocalDayStart, so the page
    // is checked against a separate calculation.
    std::tm day = state_.begin_date;
    day.tm_mday = 15;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    // -1 lets mktime decide whether summer time applies on that day, whatever the copied field
    // said.
    day.tm_isdst = -1;
    const int64_t start = std::mktime(&day);
    EXPECT_EQ(state_.manual_from, start);
    // The End day is included: the range stops at the midnight after it, so one day picked twice
    // gives 86,400 s and not an empty range.
    EXPECT_EQ(state_.manual_to, start + 86400);
    EXPECT_EQ((start + 8 * 3600) % 86400, 0);  // local midnight is 16:00 UTC
}

TEST_F(StatisticsPageTest, APickedDateMovesTheOtherToKeepTenYearsAtMost) {
    // 10 * 365 + 3, the most leap days that ten years can hold.
    constexpr int64_t kTenYears = 3653 * 86400;
    ui_.SetTimeZone("Asia/Shanghai");
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText("Manual"));
    EXPECT_TRUE(ui_.HasText("10 years at most"));
    struct Case {
        const char* what;
        // A pointer to member, so that one loop body can drive either date field.
        std::tm StatisticsPageState::*picked;
        int year;
    } cases[] = {
        {"Begin far back", &StatisticsPageState::begin_date, 1900},
        {"End far ahead", &StatisticsPageState::end_date, 3000},
    };
    // The cases share one state: the second starts from the range around 1900 that the first one
    // left, and has to bring Begin along to the far future.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::tm& date = state_.*c.picked;
        date.tm_mday = 1;
        // tm_year counts from 1900, so the two cases store 0 and 1100. The year is written
        // directly; the click on a day below is what makes the page apply its limit.
        date.tm_year = c.year - 1900;
        ui_.Frame();
        ASSERT_TRUE(ui_.ClickText(DatePreviewText(date)));
        ASSERT_TRUE(ui_.ClickText("15"));
        EXPECT_EQ(date.tm_year, c.year - 1900) << "the picked date stays";
        EXPECT_EQ(date.tm_mday, 15);
        // The other date moves only as far as the limit demands. Landing on the picked date would
        // also satisfy the upper bound, but not this one.
        EXPECT_GT(state_.manual_to - state_.manual_from, kTenYears - 2 * 86400);
        // Local days need not be 86,400 s (Shanghai's 1900 local mean time is 343 s off).
        EXPECT_LE(state_.manual_to - state_.manual_from, kTenYears + 3600);
        EXPECT_EQ(state_.manual_from, LocalDayStart(state_.begin_date));
        EXPECT_EQ(state_.manual_to, LocalDayStart(state_.end_date) + 86400);
        // One bin an hour over the longest range is 3653 * 24 = 87,672, which bounds what the
        // chart has to hold.
        EXPECT_LE(state_.count_bins.size(), static_cast<size_t>(kTenYears / 3600));
    }
}

// Opens the picker showing `date` and types `year` into its year field key by
// key; `each` runs after every key.
void TypeYear(UiHarness& ui, const std::tm& date, const std::string& year, const std::function<void(size_t)>& each) {
    ASSERT_TRUE(ui.ClickText(DatePreviewText(date)));
    ASSERT_TRUE(ui.ClickText(std::to_string(date.tm_year + 1900)));  // the field selects its text
    // Counts from 1, so `each` receives the number of characters typed so far: 1 to 4 for a
    // four-digit year.
    for (size_t typed = 1; typed <= year.size(); ++typed) {
        ui.TypeText(year.substr(typed - 1, 1).c_str());
        // A frame after each key makes the page see every unfinished year, such as 2, 20 and 201,
        // instead of the whole text at once.
        ui.Frame();
        each(typed);
    }
}

// The year is the local one, so around New Year it depends on the zone; callers set the zone
// first.
int YearNow() {
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    localtime_r(&t, &now);
    return now.tm_year + 1900;
}

TEST_F(StatisticsPageTest, ATypedYearAppliesOnceCompleteAndTheChartShowsItsRange) {
    ui_.SetTimeZone("Asia/Shanghai");
    // Seven years stay inside the ten-year limit, so End has no reason to move.
    const int year = YearNow() - 7;
    Add(static_cast<double>(now_) - 3600);
    // Three years old: outside the first one-day range but inside the typed one, so a count of 2
    // proves that the new range was read.
    Add(static_cast<double>(now_) - 3 * 365 * 86400.0);
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText("Manual"));
    const int64_t from = state_.manual_from, to = state_.manual_to;
    // Copies and not references, since the page changes the originals while the test types.
    const std::tm begin = state_.begin_date, end = state_.end_date;
    const std::string typed = std::to_string(year);
    TypeYear(ui_, state_.begin_date, typed, [&](size_t n) {
        SCOPED_TRACE(typed.substr(0, n));
        EXPECT_TRUE(ui_.HasText(typed.substr(0, n))) << "the field shows what was typed";
        // With the last digit the year is complete and the range may change, so the checks for
        // "nothing moved" cover only the shorter texts.
        if (n == typed.size()) return;
        EXPECT_EQ(state_.manual_from, from);
        EXPECT_EQ(state_.manual_to, to);
        EXPECT_EQ(state_.begin_date.tm_year, begin.tm_year);
        EXPECT_EQ(state_.end_date.tm_year, end.tm_year);
    });
    EXPECT_EQ(state_.begin_date.tm_year, year - 1900);
    EXPECT_EQ(state_.manual_from, LocalDayStart(state_.begin_date));
    EXPECT_EQ(state_.manual_to, to) << "End stays where it was";
    EXPECT_EQ(state_.end_date.tm_year, end.tm_year);
    ui_.Frame();
    EXPECT_EQ(Sum(state_.count_values), 2) << "the chart counts the new range";
    // 52,560 hours. A range of about seven years exceeds that only if the bins are still hours and
    // reach back to the new Begin.
    EXPECT_GT(state_.count_bins.size(), 6u * 365 * 24);
}

struct PassingCase {
    const char* what;
    bool begin;  // the picker typed into: Begin, else End
    // Signed: 2 puts Begin in the future, -3 puts End in the past, and both cross the other date,
    // which starts near today.
    int years;   // from this year
};

// A date typed past the other one pulls the other one along to its own day.
TEST_F(StatisticsPageTest, BeginNeverPassesEnd) {
    ui_.SetTimeZone("Asia/Shanghai");
    const PassingCase cases[] = {
        {"Begin after End", true, 2},
        {"End before Begin", false, -3},
    };
    for (const PassingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the default range again. The harness is not reset, so its windows
        // carry over.
        state_ = StatisticsPageState();
        ui_.Frame();
        ASSERT_TRUE(ui_.ClickText("Manual"));
        // Bound after the reset, which assigns into the same object, so the references stay valid
        // while the page edits the dates.
        std::tm& typed_into = c.begin ? state_.begin_date : state_.end_date;
        const std::tm& other = c.begin ? state_.end_date : state_.begin_date;
        TypeYear(ui_, typed_into, std::to_string(YearNow() + c.years), [](size_t) {});
        EXPECT_EQ(typed_into.tm_year + 1900, YearNow() + c.years) << "the typed date stays";
        // Year, month and day must all match: the other date is set to the same day, not merely to
        // the same year or to the ten-year limit.
        EXPECT_EQ(other.tm_year, typed_into.tm_year);
        EXPECT_EQ(other.tm_mon, typed_into.tm_mon);
        EXPECT_EQ(other.tm_mday, typed_into.tm_mday);
        EXPECT_EQ(state_.manual_from, LocalDayStart(state_.begin_date));
        EXPECT_EQ(state_.manual_to, LocalDayStart(state_.end_date) + 86400);
        // The harness serves both cases, and a calendar left open could get in the way of the next
        // one's clicks.
        ui_.Click(ImVec2(640, 780));  // closes the calendar
    }
}

TEST_F(StatisticsPageTest, TheRangeNoteIsTranslated) {
    // Language 1 is the Chinese one, so even the mode button has to be found by its translated
    // text.
    ui_.SetLanguage(1);
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText("手动"));
    EXPECT_TRUE(ui_.HasText("最多 10 年"));
    EXPECT_FALSE(ui_.HasText("10 years at most"));
}

TEST_F(StatisticsPageTest, DayStartIgnoresTheTimeOfDay) {
    ui_.SetTimeZone("Asia/Shanghai");
    std::tm date{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 11 June 2024.
    date.tm_year = 124;
    date.tm_mon = 5;
    date.tm_mday = 11;
    // 23:59 is the far end of the day; if the time were kept, the result would be 86,340 s too
    // late.
    date.tm_hour = 23;
    date.tm_min = 59;
    EXPECT_EQ(LocalDayStart(date), 1718035200);  // 2024-06-10 16:00 UTC
}

TEST_F(StatisticsPageTest, AnEndBeforeTheBeginCountsNothing) {
    Add(static_cast<double>(now_) - 3600);
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText("Manual"));
    // The pickers keep Begin from passing End, so a reversed range has to be written into the
    // state directly.
    state_.manual_from = now_;
    state_.manual_to = now_ - 86400;
    // Writing the range does not mark anything for fetching, so both flags are raised by hand;
    // otherwise the old counts would stay.
    state_.counts_dirty = state_.showers_dirty = true;
    ui_.Frame();
    EXPECT_EQ(Sum(state_.count_values), 0);
    ASSERT_TRUE(ui_.ClickText("Meteor Showers"));
    ASSERT_TRUE(ui_.ClickText("Table"));
    EXPECT_TRUE(ui_.HasText("No meteors in selected range"));
}

// The sign of the number does not matter: 7 and -7 with the same code give the same entry.
// INT32_MIN has no positive 32-bit counterpart, yet it must stay inside the palette: 2147483648 %
// 6 is 2. The byte 0xff counts as 255, and 255 % 6 is 3; read as a signed char it would be -1.
TEST(ShowerColor, PaletteEntriesFollowTheNumberAndCodeHash) {
    const ImU32 palette[6] = {IM_COL32(73, 146, 255, 255),  IM_COL32(245, 114, 68, 255), IM_COL32(84, 190, 120, 255),
                              IM_COL32(190, 100, 225, 255), IM_COL32(250, 190, 65, 255), IM_COL32(70, 200, 205, 255)};
    struct Case {
        int32_t iau;
        const char* code;
        int entry;
    } cases[] = {{7, "PER", 4}, {-7, "PER", 4},     {0, "", 0},    {1, "", 1},
                 {5, "A", 2},   {INT32_MIN, "", 2}, {0, "\xff", 3}};
    for (const Case& c : cases) EXPECT_EQ(ShowerColor(c.iau, c.code), palette[c.entry]) << c.iau << c.code;
}

TEST(CaptionTime, UtcMinutesOrADash) {
    // 59.9 s past midnight still reads 00:00, so the seconds are cut off and not rounded up to the
    // next minute.
    EXPECT_EQ(CaptionTime(1718064059.9), "2024-06-11 00:00 UTC");
    EXPECT_EQ(CaptionTime(std::numeric_limits<double>::quiet_NaN()), "-");
    // Neither NaN nor a value this large can be converted to an integer type with a defined
    // result, so both must be caught before the conversion.
    EXPECT_EQ(CaptionTime(1e300), "-");
    // This one does fit in 64 bits, so a check of the integer range alone would let it through.
    EXPECT_EQ(CaptionTime(9e18), "-");  // beyond any calendar year that fits the record
}

class ShowerViews : public ::testing::Test {
protected:
    // The first number is the class: 1 associated, 0 sporadic, -1 unknown. The counts add up to
    // 10, of which 5 + 1 = 6 are associated.
    std::vector<ShowerCount> counts_{{1, 4, "GEM", 5}, {0, -1, "SPO", 3}, {1, 7, "PER", 1}, {-1, -1, "Unknown", 1}};
    StatisticsPageState state_;
};

TEST_F(ShowerViews, HiddenRowsKeepTheOthersShareOfTheFullTotal) {
    UiHarness ui;
    ui.SetDrawInWindow([&] {
        DrawShowerTotals(counts_);
        DrawShowerTable(counts_, state_);
    });
    ui.Frames(2);
    EXPECT_TRUE(ShowsTotals(ui, 10, 6, 3, 1));
    // Shares are of all 10 meteors, so 5 gives 50.0% and 3 gives 30.0%. The dash stands where a
    // row has no shower number.
    for (const char* text : {"50.0%", "30.0%", "SPO", "-", "4"}) EXPECT_TRUE(ui.HasText(text)) << text;
    state_.show_sporadic = false;
    ui.Frame();
    EXPECT_FALSE(ui.HasText("30.0%"));
    // An exact match is needed, because the totals line still contains "SPO: 3" after the row is
    // gone.
    EXPECT_TRUE(ui.FindExactText("SPO").empty());
    EXPECT_TRUE(ui.HasText("50.0%"));
    // PER and Unknown with 1 of 10 each. Taken from the 7 meteors still visible, they would read
    // 14.3%.
    EXPECT_EQ(ui.FindExactText("10.0%").size(), 2u);
    EXPECT_TRUE(ShowsTotals(ui, 10, 6, 3, 1));
}

TEST_F(ShowerViews, BarsRunFromTheLargestOnTopAndUnknownIsTranslated) {
    // Plot positions grow upwards, so the first and largest of 4 entries gets position 3 and the
    // last gets 0.
    EXPECT_EQ(ShowerBarPosition(0, 4), 3);
    EXPECT_EQ(ShowerBarPosition(3, 4), 0);
    EXPECT_EQ(ShowerBarPosition(0, 1), 0);
    UiHarness ui(ImVec2(1280, 800), 1);
    ui.SetDrawInWindow([&] { DrawShowerBarChart(counts_, state_); });
    ui.Frames(2);
    std::vector<float> rows;
    for (const char* label : {"GEM", "SPO", "PER", "未知"}) {
        const auto box = ui.FindText(label);
        ASSERT_TRUE(box) << label;
        rows.push_back(box->GetCenter().y);
    }
    // Screen y grows downwards, so the labels in list order must have rising values for the
    // largest to be on top.
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i], rows[i - 1]);
    EXPECT_TRUE(ui.HasText("5"));
    EXPECT_FALSE(ui.HasText("Unknown"));
}

TEST_F(ShowerViews, NothingShownSaysSoWhileTheTotalsStillCount) {
    counts_ = {{0, -1, "SPO", 3}};
    state_.show_sporadic = false;
    UiHarness ui;
    ui.SetDrawInWindow([&] {
        // The totals function receives no page state, so the filters cannot reach it.
        DrawShowerTotals(counts_);
        DrawShowerBarChart(counts_, state_);
    });
    ui.Frames(2);
    EXPECT_TRUE(ui.HasText("No meteors in selected range"));
    EXPECT_TRUE(ShowsTotals(ui, 3, 0, 3, 0));
}

TEST(RadiantsView, MessagesStandInForThePlot) {
    StatisticsPageState state;
    RadiantTrack sporadic;
    sporadic.showerState = 0;
    sporadic.trackLines = {{{0, 0}, {0.1, 0.1}}};
    // A copy with the same line, so the two tracks differ only in class and code.
    RadiantTrack associated = sporadic;
    associated.showerState = 1;
    associated.showerCode = "PER";
    UiHarness ui;
    // One cache serves all cases, so a change of tracks or filters must show through what it kept
    // from the case before.
    RadiantsViewCache cache;
    ui.SetDrawInWindow([&] { DrawRadiantsView(state.radiants, state, cache); });
    // The rows cover the order of precedence: an error wins even when tracks are present, then
    // having no tracks at all, then tracks that are all filtered out. Associated tracks stay with
    // both filters off; the counts cover what is shown, while Skipped is passed on unfiltered.
    struct Case {
        std::vector<RadiantTrack> tracks;
        uint64_t skipped;
        std::string error;
        bool show_sporadic, show_unknown;
        const char* expected;
    } cases[] = {
        {{sporadic}, 0, "GetRadiantTracks: disk I/O error", true, true, "GetRadiantTracks: disk I/O error"},
        {{}, 4, "", true, true, "No calibrated tracks to display in the selected range"},
        {{sporadic}, 0, "", false, true, "No tracks match the current filters"},
        {{associated, sporadic}, 3, "", false, false, "Associated: 1  Sporadic: 0  Unknown: 0  Skipped: 3"},
        {{associated, sporadic}, 0, "", true, false, "Associated: 1  Sporadic: 1  Unknown: 0  Skipped: 0"},
    };
    for (const Case& c : cases) {
        state.radiants.tracks = c.tracks;
        state.radiants.skipped = c.skipped;
        state.radiant_error = c.error;
        state.show_sporadic = c.show_sporadic;
        state.show_unknown = c.show_unknown;
        ui.Frames(2);
        EXPECT_TRUE(ui.HasText(c.expected)) << c.expected;
        // rfind with position 0 tests for a prefix: only the rows that expect the counts line have
        // a plot, and the note on association must appear with it and not with a message.
        const bool plotted = c.error.empty() && std::string(c.expected).rfind("Associated", 0) == 0;
        EXPECT_EQ(ui.HasText("Single-station shower association"), plotted) << c.expected;
    }
}

}  // namespace
