/*
 * Checks that plots put axes, lines, shading, bars and labels at the right pixels. The window
 * tests hand the harness a draw callback that opens a plot, feeds it data and stores positions
 * from PlotToPixels in captured locals before EndPlot. ui.Frame() runs that callback, so the
 * expectations come after it and compare the stored positions with the texts and vertices of the
 * frame. The tick test needs no window and calls the tick generators directly, with the process
 * time zone set by hand.
 */
#include "ui/plot/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "tests/ui/harness/ui_harness.h"
#include "ui/plot/plot_ticks.h"

namespace {

constexpr double kJan1st2024Utc = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr ImU32 kBar = IM_COL32(40, 200, 90, 255);

struct Seen {
    ImVec2 pos, size;
    ImVec2 origin, corner, one_x, one_y;
};

TEST(Plot, FixedLimitsMapToTheAreaCorners) {
    UiHarness ui(ImVec2(800, 600));
    Seen seen;
    ui.SetDrawInWindow([&] {
        if (plot::BeginPlot("Title", ImVec2(500, 300))) {
            plot::SetupAxes("x", "y");
            plot::SetupAxisLimits(plot::Axis::kX, -10, 10, plot::Cond::kAlways);
            plot::SetupAxisLimits(plot::Axis::kY, 0, 5, plot::Cond::kAlways);
            seen.pos = plot::GetPlotPos();
            seen.size = plot::GetPlotSize();
            // Pixel y grows downwards, so the lower limits (-10, 0) land at the bottom left, at
            // pos.y + size.y, and (10, 5) at the top right, at pos.y.
            seen.origin = plot::PlotToPixels(-10, 0);
            seen.corner = plot::PlotToPixels(10, 5);
            plot::EndPlot();
        }
    });
    ui.Frame();
    EXPECT_GT(seen.size.x, 300);
    EXPECT_GT(seen.size.y, 150);
    EXPECT_FLOAT_EQ(seen.origin.x, seen.pos.x);
    EXPECT_FLOAT_EQ(seen.origin.y, seen.pos.y + seen.size.y);
    EXPECT_FLOAT_EQ(seen.corner.x, seen.pos.x + seen.size.x);
    EXPECT_FLOAT_EQ(seen.corner.y, seen.pos.y);
    EXPECT_TRUE(ui.HasText("Title"));
    EXPECT_TRUE(ui.HasText("-10"));
}

TEST(Plot, EqualGivesBothAxesOneScale) {
    UiHarness ui(ImVec2(800, 600));
    Seen seen;
    ui.SetDrawInWindow([&] {
        if (plot::BeginPlot("##sky", ImVec2(600, 240), plot::kNoTitle | plot::kNoLegend | plot::kEqual)) {
            plot::SetupAxes(nullptr, nullptr, plot::kNoDecorations | plot::kLock, plot::kNoDecorations | plot::kLock);
            // The x range of about 6.28 would allow 600 / 6.28 = 95.5 px per unit, the y range of
            // about 3.14 only 240 / 3.14 = 76.4. One scale for both must be the smaller, so y
            // fills the height and x shows more than was asked for.
            plot::SetupAxisLimits(plot::Axis::kX, -3.14159, 3.14159, plot::Cond::kAlways);
            plot::SetupAxisLimits(plot::Axis::kY, -1.5708, 1.5708, plot::Cond::kAlways);
            seen.origin = plot::PlotToPixels(0, 0);
            seen.one_x = plot::PlotToPixels(1, 0);
            seen.one_y = plot::PlotToPixels(0, 1);
            seen.size = plot::GetPlotSize();
            plot::EndPlot();
        }
    });
    ui.Frame();
    EXPECT_NEAR(seen.one_x.x - seen.origin.x, seen.origin.y - seen.one_y.y, 1e-3);
    EXPECT_NEAR(seen.origin.y - seen.one_y.y, seen.size.y / 3.14159, 0.05) << "the taller range fills the height";
    EXPECT_TRUE(ui.Texts().empty()) << "no title, labels or ticks";
}

TEST(Plot, AutoFitLineShadedAndLegend) {
    UiHarness ui(ImVec2(800, 600));
    const std::vector<double> xs = {0, 1, 2, 3}, ys = {2, 8, 4, 6};
    Seen seen;
    const ImU32 line = IM_COL32(59, 130, 246, 255);
    const ImU32 fill = IM_COL32(59, 130, 246, 46);
    ui.SetDrawInWindow([&] {
        // No limits are set, so they come from the data: x from 0 to 3 and y up to 8. The line
        // alone starts at y = 2; the shading reaches down to zero and pulls the lower limit there.
        if (plot::BeginPlot("Meteors##chart", ImVec2(500, 300))) {
            plot::SetupAxes("Time", "Count");
            plot::PlotShaded("##ds", xs.data(), ys.data(), 4, fill);
            plot::PlotLine("Meteors", xs.data(), ys.data(), 4, line, 1.8f);
            seen.origin = plot::PlotToPixels(0, 0);
            seen.corner = plot::PlotToPixels(3, 8);
            seen.pos = plot::GetPlotPos();
            seen.size = plot::GetPlotSize();
            plot::EndPlot();
        }
    });
    ui.Frame();
    EXPECT_FLOAT_EQ(seen.origin.y, seen.pos.y + seen.size.y) << "shading fits zero in";
    EXPECT_FLOAT_EQ(seen.corner.x, seen.pos.x + seen.size.x);
    EXPECT_FLOAT_EQ(seen.corner.y, seen.pos.y);
    EXPECT_EQ(ui.FindAllText("Meteors").size(), 2u) << "title and one legend entry";
    EXPECT_FALSE(ui.HasText("ds"));
    EXPECT_GT(ui.CountVertices(fill), 0);
    EXPECT_TRUE(ui.HasText("Time"));
}

TEST(Plot, HorizontalBarsWithLabelledTicksAndCounts) {
    UiHarness ui(ImVec2(800, 600), 1);
    const std::vector<double> counts = {30, 12, 5}, positions = {2, 1, 0};
    const char* labels[] = {"PER", "SPO", "未知"};
    Seen seen;
    std::vector<ImVec2> ends;
    ui.SetDrawInWindow([&] {
        if (plot::BeginPlot("##shower_bars", ImVec2(-1, 300), plot::kNoLegend)) {
            plot::SetupAxes("数量", nullptr);
            plot::SetupAxisTicks(plot::Axis::kY, positions.data(), 3, labels);
            // 1.15 * 30 = 34.5 leaves room for the count to the right of the longest bar. On y
            // each bar has a band one unit high: with a height of 0.65 the bar at 2 covers 1.675
            // to 2.325.
            plot::SetupAxisLimits(plot::Axis::kX, 0, 1.15 * 30, plot::Cond::kAlways);
            plot::SetupAxisLimits(plot::Axis::kY, -0.5, 2.5, plot::Cond::kAlways);
            plot::PlotBarsH("##counts", counts.data(), positions.data(), 3, 0.65, kBar);
            // The callback can run more than once; without the clear, ends[i] would keep the
            // positions of the first run.
            ends.clear();
            for (int i = 0; i < 3; ++i) {
                plot::PlotText(std::to_string(static_cast<int>(counts[i])).c_str(), counts[i], positions[i],
                               ImVec2(5, 0));
                ends.push_back(plot::PlotToPixels(counts[i], positions[i]));
            }
            seen.origin = plot::PlotToPixels(0, 0);
            plot::EndPlot();
        }
    });
    ui.Frame();
    for (int i = 0; i < 3; ++i) {
        const auto label = ui.FindText(labels[i]);
        ASSERT_TRUE(label.has_value()) << labels[i];
        EXPECT_NEAR(label->GetCenter().y, ends[i].y, 3) << labels[i];
        EXPECT_LT(label->Max.x, seen.origin.x) << "left of the area";
        const auto count = ui.FindText(std::to_string(static_cast<int>(counts[i])));
        ASSERT_TRUE(count.has_value());
        EXPECT_NEAR(count->GetCenter().x, ends[i].x + 5, 2);
        // The bar spans from zero to its count.
        const ImRect bar(seen.origin.x - 0.5f, ends[i].y - 40, ends[i].x + 0.5f, ends[i].y + 40);
        // The box reaches 40 px above and below the bar's centre. At 80 px per unit the bar takes
        // 26 px each way and the next bar starts 54 px off, so the box holds one whole bar and
        // none of its neighbours. A plain filled rectangle has four vertices.
        EXPECT_EQ(ui.CountVertices(kBar, bar), 4) << labels[i];
    }
    EXPECT_FALSE(ui.HasText("2.0")) << "custom ticks replace the default ones";
    EXPECT_TRUE(ui.HasText("数量"));
}

// Where the label `text` was drawn on a 24 h time axis starting at midnight UTC.
std::vector<float> LabelCentres(const char* tz, const char* text, ImVec2* origin, float* pixels_per_hour) {
    UiHarness ui(ImVec2(900, 400));
    ui.SetTimeZone(tz);
    std::vector<double> xs, ys;
    // Both midnights are included, 25 points, so the fitted axis spans the full day. The first two
    // points are an hour apart, which gives pixels_per_hour.
    for (int h = 0; h <= 24; ++h) {
        xs.push_back(kJan1st2024Utc + h * 3600.0);
        ys.push_back(h % 5);
    }
    ui.SetDrawInWindow([&] {
        if (plot::BeginPlot("##t", ImVec2(880, 300))) {
            plot::SetupAxes(nullptr, nullptr);
            plot::SetupAxisTime(plot::Axis::kX);
            plot::PlotLine("##l", xs.data(), ys.data(), static_cast<int>(xs.size()), IM_COL32_WHITE);
            *origin = plot::PlotToPixels(xs.front(), 0);
            *pixels_per_hour = plot::PlotToPixels(xs[1], 0).x - origin->x;
            plot::EndPlot();
        }
    });
    ui.Frame();
    std::vector<float> centres;
    for (const ImRect& r : ui.FindAllText(text)) centres.push_back(r.GetCenter().x);
    std::sort(centres.begin(), centres.end());
    return centres;
}

TEST(Plot, TimeAxisLabelsLocalTime) {
    ImVec2 origin;
    float per_hour = 0;
    const auto utc = LabelCentres("UTC", "12:00", &origin, &per_hour);
    ASSERT_EQ(utc.size(), 1u);
    EXPECT_NEAR((utc[0] - origin.x) / per_hour, 12, 0.2);
    const auto shanghai = LabelCentres("Asia/Shanghai", "12:00", &origin, &per_hour);
    ASSERT_EQ(shanghai.size(), 1u);
    EXPECT_NEAR((shanghai[0] - origin.x) / per_hour, 4, 0.2) << "noon in UTC+8 is 04:00 UTC";
}

TEST(PlotTicks, StepsAndLabels) {
    std::vector<plot::Tick> ticks;
    plot::NumericTicks(0, 10, 5, ticks);
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks[1].label, "2");
    // The generator replaces what the vector held: the six ticks from before become three, at a
    // step of 0.5.
    plot::NumericTicks(-0.5, 0.5, 2, ticks);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].label, "-0.5");
    EXPECT_EQ(ticks[1].label, "0.0") << "never -0.0";
    plot::NumericTicks(1, 1, 4, ticks);
    EXPECT_TRUE(ticks.empty());

    // TimeTicks labels local time, so the zone is pinned here and tzset() makes the C library read
    // it. The variable is removed again at the end because the environment is shared by the whole
    // process.
    setenv("TZ", "UTC", 1);
    tzset();
    plot::TimeTicks(kJan1st2024Utc, kJan1st2024Utc + 10 * 86400.0, 10, ticks);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().label, "01-01");
    // 1095 days from the start of the leap year 2024 end on 2026-12-31; over such a span the
    // labels turn from month and day to the year.
    plot::TimeTicks(kJan1st2024Utc, kJan1st2024Utc + 3 * 365 * 86400.0, 4, ticks);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().label, "2024");
    unsetenv("TZ");
    tzset();
}

TEST(Plot, DenseLineKeepsEveryColumnsExtremes) {
    UiHarness ui(ImVec2(800, 600));
    const int n = 87600;
    std::vector<double> xs(n), ys(n);
    for (int i = 0; i < n; ++i) {
        xs[i] = i;
        ys[i] = i % 24 < 12 ? 1 : 2;
    }
    // At least 146 points share each pixel column on average, so a reduction that took one sample
    // per column would most likely miss this single value.
    ys[40000] = 100;  // one spike between the pixel columns
    const ImU32 colour = IM_COL32(200, 10, 10, 255);
    float spike_y = 0, top = 0;
    ui.SetDrawInWindow([&] {
        if (plot::BeginPlot("##dense", ImVec2(600, 300))) {
            plot::PlotLine("##l", xs.data(), ys.data(), n, colour, 1.0f);
            spike_y = plot::PlotToPixels(40000, 100).y;
            top = plot::GetPlotPos().y;
            plot::EndPlot();
        }
    });
    ui.Frame();
    float highest = FLT_MAX;
    int vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    // Setting the alpha bits before comparing matches on RGB alone, which takes in the transparent
    // edge vertices of an antialiased line.
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if ((v.col | IM_COL32_A_MASK) == colour) {
                highest = std::min(highest, v.pos.y);
                ++vertices;
            }
    EXPECT_FLOAT_EQ(spike_y, top);
    EXPECT_NEAR(highest, spike_y, 1.5f) << "the spike survives the reduction";
    // The bound is 14,400 vertices; a line through every point would need at least 87,600.
    EXPECT_LT(vertices, 4 * 4 * 600) << "a few points per column, not one per bin";
}

}  // namespace
