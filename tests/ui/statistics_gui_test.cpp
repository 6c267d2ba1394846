// The Statistics page and the radiant intersection view on the real window,
// in English and Chinese, over a month of generated events; and the kept dot
// layer of the intersection view against drawing each dot.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "store/database.h"
#include "tests/support/sky_events.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/radiant_crossings.h"
#include "ui/meteor_list/radiant_intersection_view.h"
#include "ui/pages/statistics_page.h"
#include "ui/statistics/radiants_view.h"
#include "ui/statistics/shower_views.h"
#include "ui/statistics/statistics_queries.h"
#include "ui/texture_upload.h"

namespace {

// Red is read from the lowest byte, which is how IM_COL32 packs a colour; alpha is ignored. The
// comparison is strict on each channel: red 59 with tolerance 40 accepts 20 to 98.
int PixelsNear(const Screenshot& shot, ImU32 colour, int tolerance = 12) {
    const int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    int n = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        if (std::abs(shot.rgb[i] - r) < tolerance && std::abs(shot.rgb[i + 1] - g) < tolerance &&
            std::abs(shot.rgb[i + 2] - b) < tolerance)
            ++n;
    return n;
}

// The parameter is the interface language. The generated database is built once for the suite and
// shared by its tests, as filling it again for each language would repeat the same work.
class StatisticsScreenshots : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        // The database file lies inside this directory, so the directory is made first and
        // TearDownTestSuite deletes the database before it.
        dir_ = new TempDir;
        db_ = new DataBase(*dir_ / "vt.db");
        // The clock is read once, so the ranges the tests ask for later line up with the span the
        // events were generated over.
        now_ = std::time(nullptr);
        FillSkyEvents(*db_, static_cast<double>(now_ - 30 * 86400), static_cast<double>(now_ - 60), 3000, 3);
    }
    static void TearDownTestSuite() {
        delete db_;
        delete dir_;
    }
    void SetUp() override { DataBaseInstance = db_; }
    // Cleared after each test, so the global no longer points at the database when the suite
    // deletes it.
    void TearDown() override { DataBaseInstance = nullptr; }

    static TempDir* dir_;
    static DataBase* db_;
    static int64_t now_;
};
TempDir* StatisticsScreenshots::dir_ = nullptr;
DataBase* StatisticsScreenshots::db_ = nullptr;
int64_t StatisticsScreenshots::now_ = 0;

TEST_P(StatisticsScreenshots, PageModesAndTabsRender) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);

    StatisticsPageState page;
    const Screenshot automatic =
        window.Take("statistics_auto", language, [&] { DrawStatisticsPage(page); });
    EXPECT_TRUE(LooksRight(automatic));
    // One entry for each of the 30 days is the least that passes.
    EXPECT_GT(page.last30d_counts.size(), 29u);
    EXPECT_GT(PixelsNear(automatic, IM_COL32(59, 130, 246, 255), 40), 50);  // the 24 h line

    // No control is clicked: the mode and the range are written straight into the state, so the
    // dirty flags have to be raised by hand as well.
    page.auto_mode = false;
    page.manual_from = now_ - 30 * 86400;
    page.manual_to = now_;
    page.counts_dirty = page.radiants_dirty = page.showers_dirty = true;
    const Screenshot count = window.Take("statistics_meteor_count", language, [&] { DrawStatisticsPage(page); });
    EXPECT_TRUE(LooksRight(count));
    // 30 days hold 720 hours, so more than 700 bins means a resolution of roughly an hour or
    // finer.
    EXPECT_GT(page.count_bins.size(), 700u);

    // The tabs' bodies as the page draws them once the tab is open.
    ASSERT_TRUE(GetRadiantTracks(page, page.manual_from, page.manual_to));
    // The tracks were fetched just above, outside the frame, so this callback has nothing to do
    // but draw what page.radiants holds.
    const Screenshot radiants = window.Take("statistics_radiants", language, [&] {
        DrawShowerFilters(page);
        DrawRadiantsView(page.radiants, page);
    });
    EXPECT_TRUE(LooksRight(radiants));
    for (const SkyShower& s : kSkyShowers)
        EXPECT_GT(PixelsNear(radiants, ShowerColor(s.iau, s.code), 20), 100) << s.code;

    // Both passes of the loop draw from this one count; the flag set in the loop keeps the state
    // in step with the view being drawn.
    ASSERT_TRUE(CountMeteorShowers(page, page.manual_from, page.manual_to));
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
        // The lock covers the query alone and is released at the closing brace, before the view is
        // drawn.
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        meteors = db_->GetMeteorsInRange(static_cast<int32_t>(now_ - 3 * 86400), static_cast<int32_t>(now_), 1, 400);
    }
    ASSERT_GT(meteors.size(), 200u);
    // The rows are captured before the view is requested, since the drawing that follows works
    // from them. The dots checked below exist once that drawing has run.
    list.CaptureRadiantRows(meteors);
    list.radiant_view_request = true;
    const Screenshot shot = window.Take("radiant_intersection", language, [&] { list.DrawRadiantView(); });
    EXPECT_TRUE(LooksRight(shot));
    ASSERT_TRUE(list.radiant_dots);
    EXPECT_GT(list.radiant_dots->shown.size(), 100u);
    EXPECT_GT(PixelsNear(shot, IM_COL32(255, 80, 80, 255), 60), 20);  // shower radiant circles
}

// The suffix turns the parameter into a readable test name: 0 ends in "en", 1 in "zh".
INSTANTIATE_TEST_SUITE_P(Languages, StatisticsScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

// The dot layer drawn through its texture looks like the dots drawn one by one.
TEST(RadiantDotLayerLook, MatchesDirectDrawing) {
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    std::vector<CanvasPoint> dots;
    // Scattered but repeatable places with fractional offsets, all inside the 1000 x 560 canvas.
    // For i = 30, x is 100 + 1110 % 800 = 410 and y is 60 + 1590 % 440 + 0.5 = 330.5.
    for (int i = 0; i < 400; ++i)
        dots.push_back({static_cast<float>(100 + (i * 37) % 800) + 0.3f * (i % 3),
                        static_cast<float>(60 + (i * 53) % 440) + 0.25f * (i % 4)});
    // Thirty translucent dots 0.4 pixels apart, so a layer that blends overlaps differently from
    // the draw list shows up here.
    for (int i = 0; i < 30; ++i) dots.push_back({500.0f + 0.4f * i, 300.0f});  // a pile-up
    const ImU32 colour = IM_COL32(255, 130, 80, 90);
    std::vector<uint8_t> pixels;
    RasteriseDots(dots, colour, 1000, 560, pixels);
    uint32_t texture = 0;
    // Both variants share the background and the reserved area, which leaves the dots as the one
    // difference between the two pictures.
    auto canvas = [&](bool cached) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddRectFilled(at, ImVec2(at.x + 1000, at.y + 560), IM_COL32(8, 12, 24, 255));
        if (cached) {
            // Uploaded on the first cached frame and reused while the name is nonzero, however
            // often the callback runs.
            if (texture == 0) UploadTextureRgba(&texture, pixels.data(), 1000, 560);
            draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), at,
                           ImVec2(at.x + 1000, at.y + 560));
        } else {
            for (const CanvasPoint& p : dots) draw->AddCircleFilled(ImVec2(at.x + p.x, at.y + p.y), 1.5f, colour);
        }
        // Draw list shapes take no layout space, so this reserves the canvas area in the window.
        ImGui::Dummy(ImVec2(1000, 560));
    };
    const Screenshot direct = window.Take("radiant_dots_direct", 0, [&] { canvas(false); });
    const Screenshot cached = window.Take("radiant_dots_cached", 0, [&] { canvas(true); });
    ASSERT_EQ(direct.rgb.size(), cached.rgb.size());
    // Per-pixel values differ only by antialiasing; the dots' ink and places agree.
    double ink_direct = 0, ink_cached = 0, diff = 0;
    // The step of three samples the red channel, the strongest of the dot colour. Indexing both
    // pictures together relies on the size check above.
    for (size_t i = 0; i < direct.rgb.size(); i += 3) {
        ink_direct += direct.rgb[i];
        ink_cached += cached.rgb[i];
        diff += std::abs(int(direct.rgb[i]) - int(cached.rgb[i]));
    }
    // The ink ratio alone would miss moved dots, because the sums stay equal. The absolute
    // differences catch them: a displaced dot counts once where it is absent and once where it
    // appears.
    EXPECT_NEAR(ink_cached / ink_direct, 1.0, 0.15);
    EXPECT_LT(diff / ink_direct, 0.35);
}

}  // namespace
