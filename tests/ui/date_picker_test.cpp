/*
 * Drives a date picker through a simulated window and checks the date arithmetic behind it. A test
 * shows the picker with a start date, opens its calendar by clicking the date text, acts with
 * mouse or keys, and reads the result from a shared std::tm and a counter of reported changes.
 * Showing must come before opening, because the click looks for the text of the current date.
 * Start dates carry the time 13:45, which tells actions that reset the time from those that leave
 * it alone.
 */
#include "ui/date_picker.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <set>
#include <stdexcept>

#include "tests/ui/harness/ui_harness.h"
#include "ui/widgets.h"

namespace {

// Takes the date as people write it, while std::tm counts months from 0 and years from 1900: 7
// March 2025 becomes tm_mon 2 and tm_year 125. The daylight flag is 0 so that a later -1 is
// visible as a change.
std::tm Date(int day, int month, int year, int hour = 13) {
    std::tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = hour;
    t.tm_min = 45;
    t.tm_isdst = 0;
    return t;
}

TEST(DateMaths, MonthLengthsAndWeekdays) {
    // 1900 and 2100 divide by 100 but not by 400, so they are not leap years, while 2000 is.
    EXPECT_EQ(MonthLength(2, 1900), 28);
    EXPECT_EQ(MonthLength(2, 2000), 29);
    EXPECT_EQ(MonthLength(2, 2024), 29);
    EXPECT_EQ(MonthLength(2, 2100), 28);
    EXPECT_EQ(MonthLength(12, 3000), 31);
    EXPECT_THROW(MonthLength(0, 2000), std::out_of_range);
    EXPECT_THROW(MonthLength(13, 2000), std::out_of_range);
    // Weekdays run from 1 for Monday to 7 for Sunday, unlike tm_wday, where Sunday is 0.
    EXPECT_EQ(WeekdayOfDate(1, 2, 2021), 1);    // Monday
    EXPECT_EQ(WeekdayOfDate(1, 3, 2026), 7);    // Sunday
    EXPECT_EQ(WeekdayOfDate(1, 1, 1900), 1);    // Monday
    EXPECT_EQ(WeekdayOfDate(31, 12, 3000), 3);  // Wednesday
    EXPECT_EQ(DatePreviewText(Date(7, 3, 2025)), "7 March 2025");
    EXPECT_EQ(DatePreviewText(Date(1, 1, 2000)), "1 January 2000");
}

class DatePickerTest : public ::testing::Test {
protected:
    // The drawing callback keeps the label pointer for later frames, so pass a string literal or
    // something as long-lived. The change counter is not reset here; a test that shows several
    // dates clears it itself.
    void Show(const char* label, std::tm start) {
        date = start;
        ui.SetDrawInWindow([this, label] {
            ImGui::SetCursorPos(ImVec2(40, 40));
            ImGui::SetNextItemWidth(240);
            if (DatePicker(label, date)) ++changes;
        });
        ui.Frame();
    }
    void Open() {
        // A fatal assertion in a helper ends only the helper, so the test carries on after a
        // failed Open.
        ASSERT_TRUE(ui.ClickText(DatePreviewText(date)));
        ASSERT_TRUE(ui.AnyPopupOpen());
    }
    // The three round buttons sit centred in the row under the month list.
    ImVec2 Button(int which) {
        // Needs an open popup, since the result is dereferenced unchecked. Pass -1 for the left
        // arrow, 0 for the middle button and 1 for the right arrow.
        const ImRect popup = *ui.TopPopupRect();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float h = ImGui::GetFrameHeight();
        const float top = popup.Min.y + style.WindowPadding.y + h + style.ItemSpacing.y;
        const float mid = popup.GetCenter().x;
        // Distance between the centres of the middle button and an arrow: half of each plus the
        // gap. With a frame height of 19 and a spacing of 8 it is 7 + 8 + 9.5 = 24.5.
        const float side = (h - 5) / 2 + style.ItemSpacing.x + h / 2;
        if (which == 0) return ImVec2(mid, top + 2 + (h - 5) / 2);
        return ImVec2(mid + which * side, top + h / 2);
    }
    // Day buttons drawn: their numbers and the rows and columns they sit in.
    std::set<int> DayRows() {
        // Buttons in one row share a top edge, so the set keeps one entry per row and its size is
        // the number of weeks drawn.
        std::set<int> rows;
        for (int d = 1; d <= 31; ++d)
            for (const ImRect& r : ui.FindExactText(std::to_string(d))) rows.insert(static_cast<int>(r.Min.y));
        return rows;
    }
    // A click outside closes the calendar.
    void Close() { ui.Click(ImVec2(880, 680)); }
    // The grid column (0 Monday) whose header is left of x and nearest to it.
    int Column(const std::string& day_number) {
        const float x = ui.FindExactText(day_number).at(0).GetCenter().x;
        int column = -1;
        // Headers are walked from left to right and the last one starting at or before x wins. The
        // cell padding is taken off because header text begins inside its cell.
        for (int c = 0; c < 7; ++c)
            if (ui.FindExactText(WeekdayAbbreviations[c]).at(0).Min.x - ImGui::GetStyle().CellPadding.x <= x)
                column = c;
        return column;
    }

    // Close clicks at (880, 680), so the window must stay larger than that and the calendar must
    // not reach that corner.
    UiHarness ui{ImVec2(900, 700)};
    std::tm date{};
    int changes = 0;
};

TEST_F(DatePickerTest, HiddenAndShownLabels) {
    // ImGui does not display what follows ## and uses it only as an identifier.
    Show("##Date", Date(7, 3, 2025));
    EXPECT_FALSE(ui.HasText("Date"));
    const auto face = ui.FindText("7 March 2025");
    ASSERT_TRUE(face.has_value());
    Show("Begin", Date(7, 3, 2025));
    const auto label = ui.FindText("Begin");
    ASSERT_TRUE(label.has_value());
    const auto shown = ui.FindText("7 March 2025");
    ASSERT_TRUE(shown.has_value());
    EXPECT_NEAR(label->GetCenter().y, shown->GetCenter().y, ImGui::GetStyle().FramePadding.y + 1) << "one line";
    EXPECT_GT(shown->Min.x, label->Max.x + ImGui::GetStyle().ItemSpacing.x - 1);
    EXPECT_EQ(changes, 0);
    // The caller's width goes to the field, not to the label: the calendar,
    // never narrower than its field, keeps its own width.
    Open();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Seven columns with padding on both sides make the 14 paddings, and 14 * 16 is seven times
    // 32. With a cell padding of 4 and a window padding of 8 this gives 298, more than the 240
    // asked for the field.
    EXPECT_FLOAT_EQ(ui.TopPopupRect()->GetWidth(), 14 * 16 + 14 * style.CellPadding.x + 2 + 2 * style.WindowPadding.x);
}

TEST_F(DatePickerTest, FebruaryLengthsByYear) {
    for (int year : {1900, 2000, 2024, 2100}) {
        Show("##Date", Date(1, 2, year));
        Open();
        const bool leap = year == 2000 || year == 2024;
        EXPECT_EQ(ui.FindExactText("29").size(), leap ? 1u : 0u) << year;
        // Exactly one 28 also shows that no days of the neighbouring months are drawn.
        EXPECT_EQ(ui.FindExactText("28").size(), 1u) << year;
        EXPECT_TRUE(ui.FindExactText("30").empty()) << year;
        Close();
    }
}

TEST_F(DatePickerTest, GridRowsAndColumns) {
    // February 2021 starts on a Monday and has 28 days, so it fills exactly four rows, the fewest
    // possible.
    Show("##Date", Date(10, 2, 2021));
    Open();
    EXPECT_EQ(DayRows().size(), 4u);
    EXPECT_EQ(Column("1"), 0);
    EXPECT_EQ(Column("28"), 6);

    Close();
    // March 2026 starts on a Sunday: the 1st is alone in row one, 2 to 29 fill four rows, and 30
    // and 31 need a sixth.
    Show("##Date", Date(10, 3, 2026));
    Open();
    EXPECT_EQ(DayRows().size(), 6u);
    EXPECT_EQ(Column("1"), 6);
    EXPECT_EQ(Column("2"), 0);
    EXPECT_EQ(Column("31"), 1);
    EXPECT_GT(ui.FindExactText("2").at(0).Min.y, ui.FindExactText("1").at(0).Max.y) << "2 March starts row two";
}

TEST_F(DatePickerTest, ArrowsStepMonthsAtMidnightAndStayOpen) {
    const struct {
        std::tm start;
        int direction;
        int day, month, year;
    } cases[] = {
        {Date(31, 3, 2024), -1, 29, 2, 2024},
        {Date(15, 1, 2000), -1, 15, 12, 1999},
        {Date(10, 12, 2024), +1, 10, 1, 2025},
        {Date(31, 1, 2023), +1, 28, 2, 2023},
    };
    // The day is cut to the new month's length, so 31 March goes back to 29 February 2024, and
    // stepping past January or December changes the year.
    for (const auto& c : cases) {
        Show("##Date", c.start);
        changes = 0;
        Open();
        ui.Click(Button(c.direction));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(date.tm_mday, c.day);
        EXPECT_EQ(date.tm_mon, c.month - 1);
        EXPECT_EQ(date.tm_year, c.year - 1900);
        EXPECT_EQ(date.tm_hour, 0);
        EXPECT_EQ(date.tm_min, 0);
        // With -1, mktime works out daylight saving for the new date instead of trusting the old
        // flag.
        EXPECT_EQ(date.tm_isdst, -1);
        EXPECT_TRUE(ui.AnyPopupOpen()) << "arrows leave the calendar open";
        Close();
    }
}

TEST_F(DatePickerTest, ArrowsStopAtTheRangeEnds) {
    for (const auto& [start, direction] : {std::pair{Date(20, 1, 1900), -1}, std::pair{Date(3, 12, 3000), +1}}) {
        Show("##Date", start);
        Open();
        ui.Click(Button(direction));
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(date.tm_mday, start.tm_mday);
        EXPECT_EQ(date.tm_year, start.tm_year);
        EXPECT_EQ(date.tm_hour, 13) << "untouched";
        // Uses the same open popup, which shows that the refused click did not close it and that
        // only one direction is blocked.
        ui.Click(Button(-direction));
        EXPECT_EQ(changes, 1) << "the other way is open";
        changes = 0;
        Close();
    }
}

TEST_F(DatePickerTest, TypedYearsAreClamped) {
    for (const auto& [typed, stored] : {std::pair{"1850", 1900}, std::pair{"3500", 3000}, std::pair{"2031", 2031}}) {
        Show("##Date", Date(15, 3, 2024));
        Open();
        ASSERT_TRUE(ui.ClickText("2024"));
        // Selects the old year so that typing replaces it. Ctrl is released first, or the digits
        // would arrive as key combinations.
        ui.SetCtrl(true);
        ui.PressKey(GLFW_KEY_A);
        ui.SetCtrl(false);
        ui.TypeText(typed);
        ui.Frames(2);
        ui.PressKey(GLFW_KEY_ENTER);
        EXPECT_EQ(date.tm_year + 1900, stored) << typed;
        EXPECT_EQ(date.tm_mday, 15);
        EXPECT_EQ(date.tm_mon, 2);
        EXPECT_EQ(date.tm_hour, 13) << "only the year changes";
        Close();
    }
}

TEST_F(DatePickerTest, MonthListKeepsTheDayInsideTheMonth) {
    Show("##Date", Date(31, 1, 2024));
    Open();
    ASSERT_TRUE(ui.ClickText("January"));
    ASSERT_TRUE(ui.ClickText("February"));
    EXPECT_EQ(date.tm_mon, 1);
    EXPECT_EQ(date.tm_mday, 29) << "31 February would become 2 March";
    EXPECT_EQ(date.tm_hour, 13);
    EXPECT_GE(changes, 1);
    changes = 0;
    // The first click opens the list from the field, which now reads February, and the second
    // picks the same entry.
    ASSERT_TRUE(ui.ClickText("February"));
    ASSERT_TRUE(ui.ClickText("February"));
    EXPECT_EQ(changes, 1) << "the same month still reports a change";
}

TEST_F(DatePickerTest, DayClickSetsMidnightAndCloses) {
    Show("##Date", Date(15, 5, 2024));
    Open();
    ASSERT_TRUE(ui.ClickText("15"));
    EXPECT_EQ(changes, 1) << "the chosen day too";
    EXPECT_FALSE(ui.AnyPopupOpen());
    Open();
    ASSERT_TRUE(ui.ClickText("3"));
    EXPECT_EQ(date.tm_mday, 3);
    EXPECT_EQ(date.tm_mon, 4);
    EXPECT_EQ(date.tm_hour, 0);
    EXPECT_EQ(date.tm_min, 0);
    EXPECT_EQ(date.tm_isdst, -1);
    // The field shows the new date, so it is drawn from the same record that the click changed.
    EXPECT_TRUE(ui.HasText("3 May 2024"));
}

TEST_F(DatePickerTest, TodayIsLocalTime) {
    double seconds[2] = {0, 0};
    const char* zones[] = {"UTC", "Asia/Shanghai"};
    for (int i = 0; i < 2; ++i) {
        ui.SetTimeZone(zones[i]);
        // Starts in 2000 so that the year itself proves the button changed the date.
        Show("##Date", Date(1, 1, 2000));
        Open();
        ui.Click(Button(0));
        EXPECT_FALSE(ui.AnyPopupOpen());
        EXPECT_NE(date.tm_year, 100) << zones[i];
        // The record read as if it were UTC: the local wall clock.
        seconds[i] = static_cast<double>(timegm(&date)) - static_cast<double>(std::time(nullptr));
    }
    // The whole time of day must match within 5 seconds, so this button stores the present time
    // and not midnight, unlike a click on a day.
    EXPECT_NEAR(seconds[0], 0, 5);
    // Shanghai is 8 hours ahead of UTC all year, so the expected 28800 seconds do not depend on
    // the season.
    EXPECT_NEAR(seconds[1] - seconds[0], 8 * 3600, 5);
}

}  // namespace
