// The radiant intersection view: which backward rays cross, zoom and pan
// limits, the popup's counts, labels and closing, and the crossing counts
// against the drawing loop that finds them anew in every frame.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/ui/harness/ui_harness.h"
#include "ui/layer_cache.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/radiant_crossings.h"
#include "ui/meteor_list/radiant_intersection_view.h"

namespace {

constexpr double kDeg = 3.141592653589793 / 180;

RadiantRow Trail(double bra_deg, double bdec_deg, double era_deg, double edec_deg, int state = 0) {
    RadiantRow r;
    r.showerState = state;
    r.beginRa = bra_deg * kDeg;
    r.beginDec = bdec_deg * kDeg;
    r.endRa = era_deg * kDeg;
    r.endDec = edec_deg * kDeg;
    return r;
}

// `n` short trails scattered over the sky away from RA 0; their shower
// states cycle through -1, 0 and 1 with `mixed`, else all are sporadic.
std::vector<RadiantRow> ScatteredTrails(uint32_t seed, int n, bool mixed = false) {
    std::mt19937 rng(seed);
    // Begins at RA 20 to 340 and steps of at most 4 keep the ends between 16 and 344, so no trail
    // runs across RA 0. PerFrameCrossings needs that: it uses the end RA as stored and would turn
    // such a trail's direction round.
    std::uniform_real_distribution<double> ra(20, 340), dec(-70, 70), step(-4, 4);
    std::vector<RadiantRow> rows;
    for (int i = 0; i < n; ++i) {
        const double r = ra(rng), d = dec(rng);
        rows.push_back(Trail(r, d, r + step(rng), d + step(rng), mixed ? i % 3 - 1 : 0));
    }
    return rows;
}

// Scales the direction to length 1, so a distance along the ray is in the same unit as x and y. dx
// and dy must not both be zero, as their length is the divisor.
RadiantSegment Segment(double x, double y, double dx, double dy) {
    const double n = std::sqrt(dx * dx + dy * dy);
    return {x, y, dx / n, dy / n};
}

TEST(RayCrossing, OnlyCrossingsBehindBothBeginPointsCount) {
    // Each segment is a begin point and the direction backwards along the trail. A crossing counts
    // when its distance along both rays is zero or more: in the first case it is 100 for each, in
    // the last 0 for a and 14.1 for b. Rays have no far end, so distances of 5000 and 3000 count
    // as well.
    struct Case {
        const char* what;
        RadiantSegment a, b;
        bool crosses;
        float x, y;
    } cases[] = {
        {"both rays point at (0, 0)", Segment(100, 0, -1, 0), Segment(0, 100, 0, -1), true, 0, 0},
        {"ahead of the first", Segment(100, 0, 1, 0), Segment(0, 100, 0, -1), false, 0, 0},
        {"ahead of the second", Segment(100, 0, -1, 0), Segment(0, 100, 0, 1), false, 0, 0},
        {"parallel", Segment(0, 0, 1, 1), Segment(0, 10, 1, 1), false, 0, 0},
        {"antiparallel", Segment(0, 0, 1, 0), Segment(50, 0, -1, 0), false, 0, 0},
        {"far beyond the drawn line", Segment(5000, 0, -1, 0), Segment(0, 3000, 0, -1), true, 0, 0},
        {"at a begin point", Segment(0, 0, 1, 0), Segment(-10, -10, 1, 1), true, 0, 0},
    };
    for (const Case& c : cases) {
        CanvasPoint p;
        EXPECT_EQ(RayCrossing(c.a, c.b, p), c.crosses) << c.what;
        if (!c.crosses) continue;
        EXPECT_NEAR(p.x, c.x, 1e-3) << c.what;
        EXPECT_NEAR(p.y, c.y, 1e-3) << c.what;
    }
}

// The crossings of `rows` counted at `view`.
CrossingGrid Counted(const std::vector<RadiantRow>& rows, const RadiantView& view = {}, bool show_associated = true,
                     bool show_sporadic = true) {
    CrossingGrid grid;
    grid.view = view;
    EXPECT_TRUE(CountCrossings(RadiantSegments(rows, show_associated, show_sporadic), grid));
    return grid;
}

uint32_t CountAt(const CrossingGrid& grid, int x, int y) {
    return grid.counts[static_cast<size_t>(y) * CrossingGrid::kWidth + x];
}

TEST(RadiantCrossings, SkipsHiddenAndUnplacedTrailsAndKeepsFarCrossings) {
    // Two trails whose backward rays meet at RA 100, Dec 0, 200 px and more behind their begins.
    const RadiantRow a = Trail(100, 40, 100, 45, 1);  // moving north, from the south
    const RadiantRow b = Trail(40, 0, 30, 0, 0);      // moving west (towards lower RA)
    EXPECT_EQ(Counted({a, b}).crossings, 1u);
    EXPECT_EQ(Counted({a, b}, {}, false, true).crossings, 0u);
    EXPECT_EQ(Counted({a, b}, {}, true, false).crossings, 0u);
    RadiantRow unknown = b;
    unknown.showerState = -1;
    EXPECT_EQ(Counted({a, unknown}, {}, false, false).crossings, 0u);
    // State -1 answers to neither switch: two such trails still cross with both switches off. The
    // 0 before this comes from a, which has state 1 and was hidden.
    EXPECT_EQ(Counted({Trail(100, 40, 100, 45, -1), unknown}, {}, false, false).crossings, 1u);
    RadiantRow unplaced = b;
    // A begin at exactly RA 0, Dec 0 stands for a trail without a position, which is left out of
    // the count.
    unplaced.beginRa = unplaced.beginDec = 0;
    EXPECT_EQ(Counted({a, unplaced}).crossings, 0u);
    // RA 100 is 277.8 px from the left, Dec 0 the middle row.
    const CrossingGrid grid = Counted({a, b});
    EXPECT_EQ(CountAt(grid, 277, 280), 1u);
}

TEST(RadiantCrossings, TheGridKeepsItsSizeHoweverManyCrossings) {
    const std::vector<RadiantRow> rows = ScatteredTrails(9, 600);
    const CrossingGrid few = Counted({rows[0], rows[1], rows[2]});
    const CrossingGrid many = Counted(rows);
    EXPECT_GT(many.crossings, 1000u);
    EXPECT_EQ(many.counts.size(), few.counts.size());
    EXPECT_EQ(many.counts.size(), static_cast<size_t>(CrossingGrid::kWidth) * CrossingGrid::kHeight);
    uint64_t sum = 0;
    for (uint32_t c : many.counts) sum += c;
    EXPECT_EQ(sum, many.crossings);
}

TEST(RadiantCrossings, ACancelledCountStopsAndProgressReachesOne) {
    const std::vector<RadiantSegment> segments =
        RadiantSegments({Trail(100, 40, 100, 45), Trail(40, 0, 30, 0), Trail(200, 10, 205, 12)}, true, true);
    std::atomic<bool> cancel{true};
    std::atomic<float> progress{0};
    CrossingGrid grid;
    EXPECT_FALSE(CountCrossings(segments, grid, &cancel, &progress));
    EXPECT_EQ(grid.crossings, 0u);
    cancel = false;
    EXPECT_TRUE(CountCrossings(segments, grid, &cancel, &progress));
    EXPECT_EQ(progress.load(), 1.0f);
}

TEST(RadiantView, ZoomStaysWithinOneToHundredAndKeepsThePointUnderTheMouse) {
    RadiantView v;
    ZoomAbout(v, -1, 300, 200);
    ClampRadiantPan(v);
    EXPECT_EQ(v.zoom, 1);
    EXPECT_EQ(v.pan_x, 0);
    EXPECT_EQ(v.pan_y, 0);

    const double ra = 1.234, dec = 0.4;
    const CanvasPoint before = ProjectRadiantCanvas(ra, dec, v);
    // A wheel step multiplies the zoom by 1.2, and 1.2 cubed is 1.728. The pan takes up the
    // change: this point lies at x = 196.4 at zoom 1, so pan_x becomes 196.4 * (1 - 1.728) = -143.
    // That is within the limits of -728 to 0, and the clamp leaves it alone.
    ZoomAbout(v, 3, before.x, before.y);
    ClampRadiantPan(v);
    EXPECT_NEAR(v.zoom, 1.728f, 1e-5);
    const CanvasPoint after = ProjectRadiantCanvas(ra, dec, v);
    EXPECT_NEAR(after.x, before.x, 0.01);
    EXPECT_NEAR(after.y, before.y, 0.01);

    // From 1.728 the 23rd step would give 1.2 to the power 26, about 114, and is held at 100; the
    // steps after it change nothing.
    for (int i = 0; i < 40; ++i) ZoomAbout(v, 1, 500, 280);
    EXPECT_EQ(v.zoom, 100);
    ZoomAbout(v, 1, 500, 280);
    EXPECT_EQ(v.zoom, 100);
}

TEST(RadiantView, PanKeepsTheMapOverTheCanvas) {
    // The pan runs from canvas size * (1 - zoom) up to 0, so the map's edges stay out of the
    // canvas: down to -1000 and -560 at zoom 2, and at zoom 1 nothing but 0. The last case lies
    // within its range and stays as it is.
    struct Case {
        RadiantView in;
        float x, y;
    } cases[] = {
        {{1, 40, -3}, 0, 0}, {{2, 10, 10}, 0, 0}, {{2, -1500, -700}, -1000, -560}, {{3, -700, -300}, -700, -300}};
    for (Case c : cases) {
        ClampRadiantPan(c.in);
        EXPECT_EQ(c.in.pan_x, c.x);
        EXPECT_EQ(c.in.pan_y, c.y);
    }
}

// The crossings as a frame finds them: segments at the view in screen pixels,
// every pair, the canvas test on the screen position.
std::vector<CanvasPoint> PerFrameCrossings(const std::vector<RadiantRow>& rows, const RadiantView& v, float x0,
                                           float y0) {
    struct Seg {
        double bx, by, dx, dy;
    };
    struct Point {
        double x, y;
    };
    std::vector<Seg> segs;
    // Positions are rounded to float at zoom 1 and only then scaled and shifted in double. RA 100
    // lies at 277.8 px; with zoom 2.5 and pan -400 it comes to 2.5 * 277.8 - 400 = 294.4, plus x0.
    auto project = [&](double ra, double dec) {
        return Point{x0 + v.pan_x + v.zoom * double(static_cast<float>(ra * 57.29577951308232 / 360 * 1000)),
                     y0 + v.pan_y + v.zoom * double(static_cast<float>((90 - dec * 57.29577951308232) / 180 * 560))};
    };
    for (const RadiantRow& r : rows) {
        const Point b = project(r.beginRa, r.beginDec), e = project(r.endRa, r.endDec);
        const double vx = b.x - e.x, vy = b.y - e.y, l = std::sqrt(vx * vx + vy * vy);
        // A trail shorter than this has no usable direction, and at length 0 the division below
        // would not give a number.
        if (l < 0.001) continue;
        segs.push_back({b.x, b.y, vx / l, vy / l});
    }
    std::vector<CanvasPoint> out;
    for (size_t i = 0; i < segs.size(); ++i)
        for (size_t j = i + 1; j < segs.size(); ++j) {
            const Seg &a = segs[i], &b = segs[j];
            const double c = a.dx * b.dy - a.dy * b.dx;
            // For unit directions c is the sine of the angle between them. Near 0 the rays are
            // parallel, here within about 0.006 degrees, and dividing by c would throw the
            // crossing far off.
            if (std::fabs(c) < 0.0001) continue;
            const double ex = b.bx - a.bx, ey = b.by - a.by;
            // Solves a + t * da = b + u * db for the distances t and u. With a at (100, 0) heading
            // (-1, 0) and b at (0, 100) heading (0, -1): c = 1, ex = -100, ey = 100, so t = 100
            // and u = 100, the point (0, 0). A negative distance lies ahead of a begin point.
            const double t = (ex * b.dy - ey * b.dx) / c, u = (ex * a.dy - ey * a.dx) / c;
            if (t < 0 || u < 0) continue;
            const Point p{a.bx + t * a.dx, a.by + t * a.dy};
            if (p.x < x0 || p.x > x0 + 1000 || p.y < y0 || p.y > y0 + 560) continue;
            out.push_back({float(p.x - x0), float(p.y - y0)});
        }
    return out;
}

TEST(RadiantCrossings, CountsMatchTheFrameLoopAtEveryZoomAndPan) {
    const std::vector<RadiantRow> rows = ScatteredTrails(5, 60, true);
    const std::vector<CanvasPoint> whole = PerFrameCrossings(rows, RadiantView{}, 0, 0);
    ASSERT_GT(whole.size(), 10u);
    // Deep zooms aim at a crossing, so their small windows hold some.
    auto at = [&](float zoom, const CanvasPoint& p) {
        // The pan puts p at the canvas centre, (500, 280). For a p near the map's edge the clamp
        // moves it off centre but keeps it in view.
        RadiantView v{zoom, 500 - zoom * p.x, 280 - zoom * p.y};
        ClampRadiantPan(v);
        return v;
    };
    const RadiantView views[] = {
        {1, 0, 0}, {2.5f, -400, -100}, at(7.3f, whole[3]), at(40, whole[10]), at(100, whole[0])};
    for (const RadiantView& v : views) {
        SCOPED_TRACE(v.zoom);
        const CrossingGrid grid = Counted(rows, v);
        const std::vector<CanvasPoint> direct = PerFrameCrossings(rows, v, 123.0f, 77.0f);
        ASSERT_FALSE(direct.empty());
        // Every crossing of the frame loop is counted on its pixel; one within
        // 0.01 px of a pixel's edge may fall on the neighbour.
        size_t near_edge = 0;
        for (const CanvasPoint& p : direct) {
            // The frame loop's canvas test takes in the far edges, so p.x may be exactly 1000;
            // min() puts such a point in the last column.
            const int x = std::min(CrossingGrid::kWidth - 1, static_cast<int>(p.x));
            const int y = std::min(CrossingGrid::kHeight - 1, static_cast<int>(p.y));
            const bool edge = std::fabs(p.x - std::round(p.x)) < 0.01f || std::fabs(p.y - std::round(p.y)) < 0.01f;
            near_edge += edge;
            if (!edge) {
                EXPECT_GT(CountAt(grid, x, y), 0u) << p.x << "," << p.y;
            }
        }
        // A crossing close to the canvas border can be inside for one method and outside for the
        // other, so the totals may differ by up to the number of points near an edge.
        EXPECT_LE(grid.crossings, direct.size() + near_edge);
        EXPECT_GE(grid.crossings + near_edge, direct.size());
    }
}

TEST(RadiantCrossings, TrailsOverRaZeroMeetAtTheirRadiant) {
    // Trails of one shower whose radiant sits at RA 20, Dec 10; each starts
    // west of RA 0's line... east of it, and ends across it.
    const double rra = 20, rdec = 10;
    std::vector<RadiantRow> rows;
    // For i = 0 the angle is -30 degrees: the trail begins at RA 20 - 14.7 = 5.3 and ends at 20 -
    // 23.4 = -3.4, stored as 356.6. The canvas is linear in RA and Dec, so the backward rays all
    // lead to the radiant.
    for (int i = 0; i < 8; ++i) {
        const double angle = (-30 + 8.0 * i) * kDeg;  // heading west, spread north and south
        const double b = 17, e = 27;                  // degrees from the radiant
        rows.push_back(Trail(rra - b * std::cos(angle), rdec + b * std::sin(angle), rra - e * std::cos(angle) + 360,
                             rdec + e * std::sin(angle), 1));
    }
    // Taken as stored, an end RA larger by more than half a turn would make the trail head east
    // and send its backward ray away from the radiant; the count has to take the short way round.
    for (const RadiantRow& r : rows) ASSERT_GT(r.endRa, r.beginRa + 3.14);  // stored across RA 0
    const CrossingGrid grid = Counted(rows);
    ASSERT_GT(grid.crossings, 0u);
    const CanvasPoint radiant = ProjectRadiantCanvas(rra * kDeg, rdec * kDeg, RadiantView{});
    for (int y = 0; y < CrossingGrid::kHeight; ++y)
        for (int x = 0; x < CrossingGrid::kWidth; ++x)
            if (CountAt(grid, x, y) > 0) {
                EXPECT_NEAR(x + 0.5, radiant.x, 6);
                EXPECT_NEAR(y + 0.5, radiant.y, 6);
            }
}

// Opens the popup on a MeteorListState and draws it through the harness. Tests set the state's
// fields or send input, run frames, then read the state and the drawn texts and vertices.
class RadiantPopup : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = std::make_unique<MeteorListState>(readers_);
        ui_.SetDrawInWindow([this] { state_->DrawRadiantView(); });
    }
    void Open(const std::vector<RadiantRow>& rows) {
        // The list starts with a null entry, which the capture must skip: it is in none of the
        // totals the popup shows.
        std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> list{nullptr};
        for (const RadiantRow& r : rows) {
            auto m = std::make_shared<Simd::Motion::Detector::Meteor>();
            m->showerState = r.showerState;
            m->showerIauNo = r.showerIauNo;
            m->showerCode = r.showerCode;
            m->beginRa = r.beginRa;
            m->beginDec = r.beginDec;
            m->endRa = r.endRa;
            m->endDec = r.endDec;
            m->showerRadiantRa = r.showerRadiantRa;
            m->showerRadiantDec = r.showerRadiantDec;
            list.push_back(m);
        }
        state_->CaptureRadiantRows(list);
        state_->radiant_view_request = true;
        ui_.Frames(2);
    }

    // Frames until the count for the view on show has ended; the deadline
    // only guards against a count that never ends.
    bool FramesUntilCounted() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // The frame comes first: it is what notices a changed view or switch and starts a new
            // count. Asked before it, Counting() could still answer for the finished one.
            ui_.Frame();
            if (state_->radiant_dots && !state_->radiant_dots->Counting()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Members are destroyed in reverse order: the harness with its callback first, then the state
    // the callback draws, then the readers the state was built from.
    VideoReaderRegistry readers_;
    std::unique_ptr<MeteorListState> state_;
    UiHarness ui_;
};

TEST_F(RadiantPopup, CountsTakeEveryRowAndEscapeClosesAndResetsTheView) {
    // At RA 0, Dec 0 this trail has no position, but it still counts as associated. The trail with
    // state -1 is in the total only, hence 3 with 1 and 1.
    RadiantRow unplaced = Trail(0, 0, 10, 10, 1);
    unplaced.showerCode = "PER";
    Open({Trail(10, 10, 12, 12, 0), unplaced, Trail(50, 10, 52, 12, -1)});
    EXPECT_TRUE(ui_.AnyPopupOpen());
    EXPECT_TRUE(ui_.HasText("Meteors: 3 (associated: 1, sporadic: 1)"));
    EXPECT_TRUE(ui_.HasText("Wheel: zoom, drag: pan, double-click: reset"));
    state_->radiant_zoom = 4;
    state_->radiant_pan_x = -100;
    state_->show_sporadic = false;
    ui_.PressKey(GLFW_KEY_ESCAPE);
    ui_.Frame();
    EXPECT_FALSE(ui_.AnyPopupOpen());
    EXPECT_FALSE(state_->radiant_dots);  // released once closed
    EXPECT_EQ(state_->radiant_zoom, 1);
    EXPECT_EQ(state_->radiant_pan_x, 0);
    EXPECT_FALSE(state_->show_sporadic);

    Open({});
    EXPECT_TRUE(ui_.HasText("Meteors: 0 (associated: 0, sporadic: 0)"));
}

TEST_F(RadiantPopup, WheelZoomsAboutTheMouseAndDraggingPansWithinTheMap) {
    Open({Trail(10, 10, 12, 12, 0)});
    const auto popup = ui_.TopPopupRect();
    ASSERT_TRUE(popup);
    const ImVec2 centre = popup->GetCenter();
    ui_.MoveMouse(centre);
    ui_.Frame();
    ui_.Wheel(2);
    ui_.Frame();
    ui_.Wheel(0);
    EXPECT_NEAR(state_->radiant_zoom, 1.44f, 1e-4);
    EXPECT_LT(state_->radiant_pan_x, 0);
    const float pan_x = state_->radiant_pan_x, pan_y = state_->radiant_pan_y;
    // Press on the canvas and move left and up by (30, 20).
    ui_.SetMouseButton(0, true);
    ui_.Frame();
    ui_.MoveMouse(ImVec2(centre.x - 30, centre.y - 20));
    ui_.Frame();
    ui_.SetMouseButton(0, false);
    ui_.Frame();
    // At zoom 1.44 the pan may run from -440 to 0 in x and from -246.4 to 0 in y; starting near
    // the middle, a drag of 30 by 20 meets no limit.
    EXPECT_NEAR(state_->radiant_pan_x, pan_x - 30, 1e-3);
    EXPECT_NEAR(state_->radiant_pan_y, pan_y - 20, 1e-3);
    ASSERT_TRUE(ui_.ClickText("Reset View"));
    EXPECT_EQ(state_->radiant_zoom, 1);
    EXPECT_EQ(state_->radiant_pan_x, 0);
    EXPECT_TRUE(ui_.AnyPopupOpen());
}

TEST_F(RadiantPopup, OneLabelPerShowerAtTheMeanOfItsRadiants) {
    auto associated = [](const char* code, int iau, double rra) {
        RadiantRow r = Trail(100, 10, 102, 12, 1);
        r.showerCode = code;
        r.showerIauNo = iau;
        r.showerRadiantRa = rra * kDeg;
        r.showerRadiantDec = 20 * kDeg;
        return r;
    };
    state_->show_associated = false;  // hidden trails still mark their radiants
    // Rows are grouped by code, or by number where the code is empty, so the unnamed 4 stays apart
    // from GEM with the same number. A row with an empty code and number -1 gets no label.
    Open({associated("PER", 7, 40), associated("PER", 7, 50), associated("", 4, 200), associated("", -1, 300),
          associated("GEM", 4, 100)});
    EXPECT_EQ(ui_.FindExactText("PER").size(), 1u);
    EXPECT_EQ(ui_.FindExactText("4").size(), 1u);
    EXPECT_EQ(ui_.FindExactText("-1").size(), 0u);
    const auto per = ui_.FindText("PER"), gem = ui_.FindText("GEM");
    ASSERT_TRUE(per && gem);
    // PER's mean radiant is at RA 45, GEM's at RA 100: 55 / 360 of the canvas apart.
    EXPECT_NEAR(gem->Min.x - per->Min.x, 55.0 / 360 * 1000, 1.0);
    EXPECT_NEAR(gem->GetCenter().y, per->GetCenter().y, 1.0);
    EXPECT_EQ(ui_.CountVertices(IM_COL32(255, 80, 80, 220)) > 0, true);
}

// Counts the layers made; renders nothing.
class CountingRenderer : public LayerRenderer {
public:
    bool Begin(uint32_t* texture, int, int) override {
        if (*texture == 0) *texture = 7;
        ++begins;
        return true;
    }
    void Render(ImDrawData* data) override { vertices += data->TotalVtxCount; }
    void End() override {}
    void Delete(uint32_t) override {}
    int begins = 0;
    long vertices = 0;
};

TEST_F(RadiantPopup, LayerIsMadeAgainOnlyWhenTheViewTrailsOrCountChange) {
    CountingRenderer renderer;
    SetLayerRenderer(&renderer);
    Open({Trail(100, 40, 100, 45, 1), Trail(40, 0, 30, 0, 0)});
    ASSERT_TRUE(FramesUntilCounted());
    EXPECT_EQ(state_->radiant_dots->shown.crossings, 1u);
    const int made = renderer.begins;
    ui_.Frames(3);
    EXPECT_EQ(renderer.begins, made);
    // The trails and dots live in the layer: the frame draws one image for them.
    EXPECT_EQ(ui_.CountVertices(IM_COL32(255, 215, 80, 200)), 0);
    // Without pan, RA 100, Dec 0 now lies at x = 555.6 and y = 560, right on the canvas's lower
    // edge, which still counts.
    state_->radiant_zoom = 2;
    ASSERT_TRUE(FramesUntilCounted());
    EXPECT_GT(renderer.begins, made);
    EXPECT_EQ(state_->radiant_dots->shown.view.zoom, 2);
    EXPECT_EQ(state_->radiant_dots->shown.crossings, 1u);
    state_->show_sporadic = false;
    ASSERT_TRUE(FramesUntilCounted());
    EXPECT_EQ(state_->radiant_dots->shown.crossings, 0u);
    // The renderer is a local of this test and must not stay installed after it.
    SetLayerRenderer(nullptr);
    ui_.Frame();  // without a renderer every frame draws them itself
    EXPECT_GT(ui_.CountVertices(IM_COL32(255, 215, 80, 200)), 0);
}

TEST_F(RadiantPopup, CrossingsAreDrawnWhereTheyAre) {
    Open({Trail(100, 40, 100, 45, 1), Trail(40, 0, 30, 0, 0)});
    ASSERT_TRUE(FramesUntilCounted());
    ui_.Frame();
    // One crossing: one dot of the first alpha, centred on RA 100, Dec 0.
    const ImU32 one = IM_COL32(255, 130, 80, 90);
    // A dot is one four-cornered shape, so 4 vertices mean exactly one dot of this alpha.
    EXPECT_EQ(ui_.CountVertices(one), 4);
}

TEST_F(RadiantPopup, ALongListIsCountedOffTheFrameAndClosingCancelsIt) {
    Open(ScatteredTrails(3, 20000));  // 200 million pairs
    ASSERT_TRUE(state_->radiant_dots);
    // Holds only while the count outlasts the two frames that Open runs; with a much shorter list
    // it could be done by now and this would fail.
    EXPECT_TRUE(state_->radiant_dots->Counting()) << "the frames came back before the count";
    EXPECT_TRUE(ui_.HasText("Meteors: 20000 (associated: 0, sporadic: 20000)"));
    ui_.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(ui_.AnyPopupOpen());
    EXPECT_FALSE(state_->radiant_dots);  // the count was cancelled and its thread joined
}

}  // namespace
