// The Statistics page and the radiant intersection view on the real window,
// in English and Chinese, over a month of generated events; and the kept dot
// layer of the intersection view against drawing each dot.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "store/database.h"
#include "tests/support/sky_events.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/radiant_crossings.h"
#include "ui/meteor_list/radiant_intersection_view.h"
#include "ui/pages/statistics/statistics_page.h"
#include "ui/pages/statistics/radiants_view.h"
#include "ui/pages/statistics/shower_views.h"
#include "ui/pages/statistics/statistics_queries.h"
#include "ui/date_picker.h"
#include "ui/layer_cache.h"
#include "ui/translation.h"
#include "ui/pages/statistics/radiant_tracks.h"

namespace {

int PixelsNear(const Screenshot& shot, ImU32 colour, int tolerance = 12) {
    // IM_COL32 keeps red in the lowest byte in ImGui's default packing, and the screenshot stores
    // three bytes per pixel in the order red, green, blue. The tolerance is exclusive and applies
    // to each channel by itself.
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    int n = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        if (std::abs(shot.rgb[i] - r) < tolerance && std::abs(shot.rgb[i + 1] - g) < tolerance &&
            std::abs(shot.rgb[i + 2] - b) < tolerance)
            ++n;
    return n;
}

// Ready once the list's radiant view shows the count of its current view.
std::function<bool()> Counted(const MeteorListState& list) {
    // Holds a reference, so the list must outlive the returned function. As long as no dots exist
    // yet the answer is false, which keeps the caller waiting instead of accepting a picture
    // without them.
    return [&list] { return list.radiant_dots && !list.radiant_dots->Counting(); };
}

class StatisticsScreenshots : public ::testing::TestWithParam<int> {
protected:
    // Filling the store is slow, so it happens once for both languages and the tests only read
    // from it. The events end a minute before now_, which keeps them inside ranges that end at
    // now_.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        database_ = new TempDatabase(dir_->path());
        now_ = std::time(nullptr);
        FillSkyEvents(database_->db(), static_cast<double>(now_ - 30 * 86400), static_cast<double>(now_ - 60), 3000, 3);
    }
    static void TearDownTestSuite() {
        // The database goes first, because its file lies in the folder that is removed next.
        delete database_;
        delete dir_;
    }
    // Makes the shared store the application's current one for the length of a single test, so it
    // is not left behind for tests of other suites.
    void SetUp() override { database_->Install(); }
    void TearDown() override { database_->Withdraw(); }

    static TempDir* dir_;
    static TempDatabase* database_;
    // Taken once, so that the events and the ranges asked for later refer to the same moment,
    // however long the suite runs.
    static int64_t now_;
};
TempDir* StatisticsScreenshots::dir_ = nullptr;
TempDatabase* StatisticsScreenshots::database_ = nullptr;
int64_t StatisticsScreenshots::now_ = 0;

TEST_P(StatisticsScreenshots, PageModesAndTabsRender) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);

    StatisticsPageState page;
    const Screenshot automatic = window.Take("statistics_auto", language, [&] { DrawStatisticsPage(page); });
    EXPECT_TRUE(LooksRight(automatic));
    EXPECT_GT(page.last30d_counts.size(), 29u);
    // The wide tolerance of 40 also counts the blended pixels along the edges of a thin
    // antialiased line.
    EXPECT_GT(PixelsNear(automatic, IM_COL32(59, 130, 246, 255), 40), 50);  // the 24 h line

    page.auto_mode = false;
    page.manual_from = now_ - 30 * 86400;
    page.manual_to = now_;
    // The range is assigned here without the page's own controls, so the flags must be raised by
    // hand. Otherwise the page would go on showing the results of the automatic mode.
    page.counts_dirty = page.radiants_dirty = page.showers_dirty = true;
    const Screenshot count = window.Take("statistics_meteor_count", language, [&] { DrawStatisticsPage(page); });
    EXPECT_TRUE(LooksRight(count));
    // Thirty days in hourly bins are 30 * 24 = 720.
    EXPECT_GT(page.count_bins.size(), 700u);

    // The tabs' bodies as the page draws them once the tab is open.
    ASSERT_TRUE(GetRadiantTracks(page, page.manual_from, page.manual_to));
    // From here on layers are drawn into textures. The renderer needs the window's OpenGL context,
    // so it is set after the window exists and cleared while the window is still there.
    SetLayerRenderer(&OpenGlLayerRenderer());
    {
        // The inner block ends the cache, and the layer in it, before the renderer is cleared
        // below.
        RadiantsViewCache cache;
        const Screenshot radiants = window.Take("statistics_radiants", language, [&] {
            DrawShowerFilters(page);
            DrawRadiantsView(page.radiants, page, cache);
        });
        // Taking the picture draws the view again and again, yet the layer may be rendered only
        // once, since nothing it depends on changes.
        EXPECT_EQ(cache.layer.Renders(), 1);
        EXPECT_TRUE(LooksRight(radiants));
        // Each generated shower must leave a visible amount of its own colour, which fails if one
        // is filtered out or painted over.
        for (const SkyShower& s : kSkyShowers)
            EXPECT_GT(PixelsNear(radiants, ShowerColor(s.iau, s.code), 20), 100) << s.code;
    }
    SetLayerRenderer(nullptr);

    ASSERT_TRUE(CountMeteorShowers(page, page.manual_from, page.manual_to));
    // One count serves both pictures; only the way of showing it changes.
    for (const bool table : {false, true}) {
        page.shower_table_view = table;
        const Screenshot showers =
            window.Take(table ? "statistics_showers_table" : "statistics_showers_bars", language, [&] {
                DrawShowerTotals(page.shower_counts);
                if (table)
                    DrawShowerTable(page.shower_counts, page);
                else
                    DrawShowerBarChart(page.shower_counts, page);
            });
        EXPECT_TRUE(LooksRight(showers));
    }
}

TEST_P(StatisticsScreenshots, IntersectionViewRenders) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    VideoReaderRegistry no_readers;
    MeteorListState list(no_readers);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> meteors;
    {
        // The mutex is held for the query alone and released before the window starts to draw.
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        meteors = database_->db().GetMeteorsInRange(static_cast<int32_t>(now_ - 3 * 86400), static_cast<int32_t>(now_),
                                                    1, 400);
    }
    ASSERT_GT(meteors.size(), 200u);
    list.CaptureRadiantRows(meteors);
    // Asks for the popup; the next call of DrawRadiantView opens it.
    list.radiant_view_request = true;
    SetLayerRenderer(&OpenGlLayerRenderer());
    const Screenshot shot = window.Take(
        "radiant_intersection", language, [&] { list.DrawRadiantView(); }, Counted(list));
    EXPECT_TRUE(LooksRight(shot));
    ASSERT_TRUE(list.radiant_dots);
    EXPECT_GT(list.radiant_dots->shown.crossings, 100u);
    // The dots own a layer made by the OpenGL renderer, so they are dropped while that renderer is
    // still set. The count above has to be read before this.
    list.radiant_dots.reset();
    SetLayerRenderer(nullptr);
    EXPECT_GT(PixelsNear(shot, IM_COL32(255, 80, 80, 255), 60), 20);  // shower radiant circles
}

TEST_P(StatisticsScreenshots, IntersectionViewOfTenThousandEvents) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    std::mt19937 rng(4);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> meteors;
    // One event a minute. 10,000 tracks form about 50 million pairs, so the million crossings
    // demanded below is a small part of them, yet far too many to draw one by one in each frame.
    for (int i = 0; i < 10000; ++i)
        meteors.push_back(std::make_shared<Simd::Motion::Detector::Meteor>(MakeSkyEvent(rng, 1.7e9 + 60.0 * i)));
    VideoReaderRegistry no_readers;
    MeteorListState list(no_readers);
    list.CaptureRadiantRows(meteors);
    list.radiant_view_request = true;
    SetLayerRenderer(&OpenGlLayerRenderer());
    const Screenshot shot = window.Take(
        "radiant_intersection_10000", language, [&] { list.DrawRadiantView(); }, Counted(list));
    EXPECT_TRUE(LooksRight(shot));
    ASSERT_TRUE(list.radiant_dots);
    EXPECT_GT(list.radiant_dots->shown.crossings, 1000000u);
    list.radiant_dots.reset();
    SetLayerRenderer(nullptr);
    EXPECT_GT(PixelsNear(shot, IM_COL32(255, 130, 80, 255), 60), 1000);  // dense crossings near the radiants
}

TEST_P(StatisticsScreenshots, TenYearManualRange) {
    const int language = GetParam();
    TempDir folder;
    // Creating this store also makes it the current one, in place of the suite's database.
    TempDatabase decade(folder.path());
    FillSkyEvents(decade.db(), static_cast<double>(now_ - 3650 * 86400), static_cast<double>(now_ - 60), 20000, 5);
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    StatisticsPageState page;
    page.auto_mode = false;
    page.manual_to = now_;
    // Ten years with two leap days are 3,652 days, so the range starts two days before the first
    // event. In hourly bins this is 3,652 * 24 = 87,648, hence the limit of 87,000 below.
    page.manual_from = now_ - 3652 * 86400;
    const std::time_t from = static_cast<std::time_t>(page.manual_from), to = static_cast<std::time_t>(now_);
    // The calendar dates are stored beside the range in seconds, so they are set to the same two
    // moments.
    localtime_r(&from, &page.begin_date);
    localtime_r(&to, &page.end_date);
    const Screenshot shot = window.Take("statistics_manual_ten_years", language, [&] { DrawStatisticsPage(page); });
    // Puts the suite's store back before the decade's store goes out of scope, so TearDown
    // withdraws the one it expects.
    database_->Install();
    EXPECT_TRUE(LooksRight(shot));
    EXPECT_GT(page.count_bins.size(), 87000u);
    EXPECT_GT(PixelsNear(shot, IM_COL32(59, 130, 246, 255), 40), 50);  // the count line
}

// A year typed key by key into the Begin calendar: the range holds until the
// year is whole, then the chart counts the new range; an End typed before
// Begin pulls Begin to its day.
TEST_P(StatisticsScreenshots, YearTypedIntoTheManualRange) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    StatisticsPageState page;
    const auto draw = [&] { DrawStatisticsPage(page); };
    // Draws the page once so that the Manual button exists on screen before it is looked for by
    // its text.
    window.Take("statistics_manual_start", language, draw);
    ASSERT_TRUE(window.ClickText(TextIn(language, "Manual"), language, draw));
    const int64_t from = page.manual_from, to = page.manual_to;
    const int year = page.begin_date.tm_year + 1900;
    // Seven years before the shown begin. If that is 2025, the text is "2018": first "2" is typed
    // alone, then "018".
    const std::string typed = std::to_string(year - 7);

    // The first click, on the date shown, opens the calendar; the second, on the year in it, opens
    // the year for typing.
    ASSERT_TRUE(window.ClickText(DatePreviewText(page.begin_date), language, draw));
    ASSERT_TRUE(window.ClickText(std::to_string(year), language, draw));
    window.Type(typed.substr(0, 1), language, draw);
    const Screenshot half = window.Take("statistics_year_half_typed", language, draw);
    EXPECT_TRUE(LooksRight(half));
    // A single digit is already a number, but it must not be taken as a year: neither end of the
    // range may move yet.
    EXPECT_EQ(page.manual_from, from);
    EXPECT_EQ(page.manual_to, to);

    window.Type(typed.substr(1), language, draw);
    const Screenshot whole = window.Take("statistics_year_typed", language, draw);
    EXPECT_TRUE(LooksRight(whole));
    EXPECT_EQ(page.begin_date.tm_year + 1900, year - 7);
    EXPECT_EQ(page.manual_to, to);
    // Six years of hourly bins, 52,560, is a bound that the range of at least seven years clears
    // easily.
    EXPECT_GT(page.count_bins.size(), 6u * 365 * 24);
    EXPECT_GT(PixelsNear(whole, IM_COL32(59, 130, 246, 255), 40), 50);  // the count line

    ASSERT_TRUE(window.ClickText(TextIn(language, "Meteor Count"), language, draw));  // closes the calendar
    ASSERT_TRUE(window.ClickText(DatePreviewText(page.end_date), language, draw));
    ASSERT_TRUE(window.ClickText(std::to_string(year), language, draw));
    // Nine years back lies before the begin typed above, seven years back, so the range would be
    // turned round if Begin stayed where it is.
    window.Type(std::to_string(year - 9), language, draw);
    const Screenshot passed = window.Take("statistics_end_before_begin", language, draw);
    EXPECT_TRUE(LooksRight(passed));
    EXPECT_EQ(DatePreviewText(page.begin_date), DatePreviewText(page.end_date));
    EXPECT_EQ(page.manual_from, LocalDayStart(page.begin_date));
    // The end is exclusive: it lies one day after the start of the end date. With both dates
    // equal, the range therefore still covers one whole day and is not empty.
    EXPECT_EQ(page.manual_to, LocalDayStart(page.end_date) + 86400);
}

INSTANTIATE_TEST_SUITE_P(Languages, StatisticsScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

// Mean absolute difference per channel inside the box of `a`'s pixels of
// colour `inside` (a layer's background), the rest of the frame left out.
double MeanDifference(const Screenshot& a, const Screenshot& b, ImU32 inside) {
    // Pictures that cannot be compared give 255, the greatest possible difference, so the caller's
    // limit fails instead of passing on missing data.
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
    // The box starts inside out. If no pixel has the background colour, x1 - x0 stays negative and
    // the size check below returns 255.
    int x0 = a.width, y0 = a.height, x1 = -1, y1 = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned char* p = &a.rgb[(static_cast<size_t>(y) * a.width + x) * 3];
            if (std::abs(p[0] - int(inside & 0xFF)) > 1 || std::abs(p[1] - int((inside >> 8) & 0xFF)) > 1 ||
                std::abs(p[2] - int((inside >> 16) & 0xFF)) > 1)
                continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 - x0 < 100 || y1 - y0 < 100) return 255;
    double sum = 0;
    size_t n = 0;
    // Leaves out two pixels on each side, so the frame around the layer does not count.
    for (int y = y0 + 2; y <= y1 - 2; ++y)
        for (int x = x0 + 2; x <= x1 - 2; ++x)
            for (int c = 0; c < 3; ++c, ++n) {
                const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
                sum += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
            }
    return sum / static_cast<double>(n);
}

// The layers drawn through their textures look like the same drawing made
// straight into the frame.
TEST(LayerLook, CachedLayersMatchDirectDrawing) {
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    std::mt19937 rng(8);
    std::vector<MeteorTrackRow> rows;
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> meteors;
    for (int i = 0; i < 60; ++i) {
        auto m = std::make_shared<Simd::Motion::Detector::Meteor>(MakeSkyEvent(rng, 1.7e9 + 600.0 * i));
        // The braces fill MeteorTrackRow by position, so the values must keep the order of its
        // fields. A swap of two angles would compile without a word.
        rows.push_back({m->eventTime, m->beginRa, m->beginDec, m->endRa, m->endDec, m->showerState, m->showerIauNo,
                        m->showerCode, m->showerRadiantRa, m->showerRadiantDec});
        meteors.push_back(m);
    }
    StatisticsPageState page;
    page.radiants = BuildRadiantTracks(rows, {40.0, 116.0, 7.5});
    VideoReaderRegistry no_readers;
    MeteorListState list(no_readers);
    list.CaptureRadiantRows(meteors);
    // A zoomed and shifted view makes the cached layer prove that it lands in the same place as
    // the direct drawing, not only at the default position.
    list.radiant_zoom = 1.6f;
    list.radiant_pan_x = -200;
    list.radiant_pan_y = -100;

    for (const bool radiants : {true, false}) {
        Screenshot shots[2];
        for (const bool cached : {false, true}) {
            RadiantsViewCache cache;
            // Without a renderer the layer is drawn straight into the frame. This variant runs
            // first and fills shots[0]; the cached one fills shots[1].
            SetLayerRenderer(cached ? &OpenGlLayerRenderer() : nullptr);
            // Dots kept from the direct round would carry their state into the cached one, so each
            // round builds them anew.
            list.radiant_dots.reset();
            // Opened once, so both pictures show the popup settled in one place.
            if (!cached) list.radiant_view_request = true;
            const std::string name =
                std::string(radiants ? "layer_radiants_" : "layer_intersection_") + (cached ? "cached" : "direct");
            shots[cached] = window.Take(
                name, 0,
                [&] {
                    if (radiants)
                        DrawRadiantsView(page.radiants, page, cache);
                    else
                        list.DrawRadiantView();
                },
                radiants ? std::function<bool()>() : Counted(list));
            if (cached) {
                // Shows that the texture path was really taken; if it fell back to direct drawing,
                // the two pictures would match without proving anything.
                EXPECT_GE(radiants ? cache.layer.Renders() : list.radiant_dots->layer.Renders(), 1);
            }
        }
        list.radiant_dots.reset();
        SetLayerRenderer(nullptr);
        EXPECT_TRUE(LooksRight(shots[1]));
        // Each view has its own background colour, and MeanDifference uses it to find the layer
        // within the window.
        const ImU32 background = radiants ? IM_COL32(0, 0, 0, 255) : IM_COL32(8, 12, 24, 255);
        // An average of less than one step in 255 per channel allows for rounding in blending, but
        // not for a layer that is shifted or missing.
        EXPECT_LT(MeanDifference(shots[0], shots[1], background), 1.0) << (radiants ? "radiants" : "intersection");
    }
}

}  // namespace
