// The calibration canvas: view (fit, wheel, clamp), clicks, marker sizes,
// the catalogue's retention margin, the grid, and the kept sky geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "astro/calibration_store.h"
#include "events/sky_geometry.h"
#include "records/app_config.h"
#include "solve/star_matching.h"
#include "catalog/bright_star_catalog.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"
#include "tests/ui/pages/calibration/canvas_rig.h"
#include "ui/pages/calibration/canvas_grid.h"
#include "ui/pages/calibration/canvas_markers.h"

namespace {

using Canvas = CanvasRig;

TEST_F(Canvas, WithoutImageShowsOnlyTheNoticeAndLeavesOutputsUnset) {
    // A preset highlight that must still be there afterwards: without an image the canvas leaves
    // it alone instead of resetting it to -1.
    page_.session.highlight_cat_hr = 7;
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("No image loaded."));
    EXPECT_FALSE(frames_.back().result);
    EXPECT_EQ(frames_.back().click.click_x, -1.0);
    EXPECT_EQ(frames_.back().click.clicked_obs_id, -1);
    EXPECT_EQ(page_.session.highlight_cat_hr, 7);
}

TEST_F(Canvas, FitRequestCentresTheImageOnceTheCanvasHasASize) {
    struct Case {
        int width, height;
        ImVec2 canvas;
        float zoom, pan_x, pan_y;
        bool served;
    };
    // The zoom is the smaller of the two side ratios, and the pan splits the space left over. For
    // 1280 x 960, min(0.5, 0.667) is 0.5, the height becomes 480 and pan_y is (640 - 480) / 2 =
    // 80. For 20000 x 100 the ratio 0.032 is raised to the lower limit 0.05, so the image is 1000
    // wide and pan_x is -180.
    const Case cases[] = {
        {1280, 960, {640, 640}, 0.5f, 0.0f, 80.0f, true},
        {100, 50, {640, 640}, 6.4f, 0.0f, 160.0f, true},
        {20000, 100, {640, 640}, 0.05f, -180.0f, 317.5f, true},
        {1280, 960, {0, 0}, 1.0f, 0.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        page_.session.zoom = 1.0f;
        page_.session.pan_x = page_.session.pan_y = 0.0f;
        SetImage(c.width, c.height);
        canvas_ = c.canvas;
        page_.session.fit_view_request = true;
        ui_.Frame();
        EXPECT_FLOAT_EQ(page_.session.zoom, c.zoom);
        EXPECT_FLOAT_EQ(page_.session.pan_x, c.pan_x);
        EXPECT_FLOAT_EQ(page_.session.pan_y, c.pan_y);
        // A canvas without a size leaves the request standing, so a later frame can serve it.
        EXPECT_EQ(page_.session.fit_view_request, !c.served);
    }
}

TEST_F(Canvas, WheelZoomsAboutTheImagePointUnderThePointer) {
    SetImage(640, 480);
    // Screen() needs the origin that the draw callback records, so a frame has to be drawn before
    // the pointer is placed.
    ui_.Frame();
    ui_.MoveMouse(Screen(100, 50));
    ui_.Frame();
    ui_.Wheel(1.0f);
    ui_.Frame();
    // Sets the wheel back to rest, so that the next frame does not zoom again.
    ui_.Wheel(0.0f);
    EXPECT_FLOAT_EQ(page_.session.zoom, 1.1f);
    // Checked on the zooming frame itself and again on the next one, so the hover position must
    // already use the new zoom and pan.
    EXPECT_NEAR(frames_.back().click.hover_x, 100.0, 1e-3);
    EXPECT_NEAR(frames_.back().click.hover_y, 50.0, 1e-3);
    ui_.Frame();
    EXPECT_NEAR(frames_.back().click.hover_x, 100.0, 1e-3);
    EXPECT_NEAR(frames_.back().click.hover_y, 50.0, 1e-3);
}

TEST_F(Canvas, WheelOverTheMarginScalesAboutTheImageCorner) {
    SetImage(200, 100);
    page_.session.pan_x = page_.session.pan_y = 200.0f;
    ui_.MoveMouse(ImVec2(origin_.x + 20, origin_.y + 20));
    ui_.Frame();
    ui_.Wheel(-3.0f);
    ui_.Frame();
    ui_.Wheel(0.0f);
    // Three notches down give 0.9, the same factor as one notch would: the direction of the wheel
    // counts, not the amount. The pan is unchanged because the pointer is off the image, which
    // then scales about its top left corner.
    EXPECT_FLOAT_EQ(page_.session.zoom, 0.9f);
    EXPECT_FLOAT_EQ(page_.session.pan_x, 200.0f);
    EXPECT_FLOAT_EQ(page_.session.pan_y, 200.0f);
    EXPECT_EQ(frames_.back().click.hover_x, -1.0);
}

TEST_F(Canvas, ZoomStaysWithinItsLimits) {
    // One step would overshoot in each case: 19.5 * 1.1 is 21.45 and is held at 20, and 0.052 *
    // 0.9 is 0.0468 and is held at 0.05. Starting on a limit must leave the zoom there.
    const struct {
        float from, wheel, to;
    } cases[] = {{19.5f, 1.0f, 20.0f}, {0.052f, -1.0f, 0.05f}, {20.0f, 5.0f, 20.0f}, {0.05f, -1.0f, 0.05f}};
    SetImage(64, 64);
    ui_.Frame();
    for (const auto& c : cases) {
        page_.session.zoom = c.from;
        page_.session.pan_x = page_.session.pan_y = 0.0f;
        // One pixel in from the corner still lies on the image at the smallest zoom, where 64
        // pixels shrink to 3.2.
        ui_.MoveMouse(ImVec2(origin_.x + 1, origin_.y + 1));
        ui_.Wheel(c.wheel);
        ui_.Frame();
        ui_.Wheel(0.0f);
        EXPECT_FLOAT_EQ(page_.session.zoom, c.to) << c.from;
    }
}

TEST_F(Canvas, LeftClicksReportImageCoordinatesAndWhetherTheyHitTheImage) {
    SetImage(400, 300);
    page_.session.pan_x = 100.0f;
    page_.session.pan_y = 50.0f;
    page_.session.zoom = 2.0f;
    ui_.Frame();
    // Image coordinates are (offset - pan) / zoom: (300 - 100) / 2 = 100 and (250 - 50) / 2 = 100.
    // The second click gives (20 - 100) / 2 = -40, which is off the image, yet its coordinates are
    // still reported; only the return value and clicked_in_image tell the two kinds apart.
    const struct {
        ImVec2 offset;
        double x, y;
        bool inside;
    } cases[] = {{{300, 250}, 100, 100, true}, {{20, 10}, -40, -20, false}, {{600, 100}, 250, 25, true}};
    for (const auto& c : cases) {
        bool result = false;
        const CanvasClick click = PressAt(ImVec2(origin_.x + c.offset.x, origin_.y + c.offset.y), 0, &result);
        EXPECT_EQ(result, c.inside) << c.x;
        EXPECT_EQ(click.clicked_in_image, c.inside);
        EXPECT_NEAR(click.click_x, c.x, 1e-4);
        EXPECT_NEAR(click.click_y, c.y, 1e-4);
    }
}

TEST(CanvasMarkers, CatalogueRadiusFollowsMagnitudeWithinItsLimits) {
    // A star at the faintest magnitude gets the smallest radius, 3, and one six magnitudes
    // brighter reaches the cap of 24. Matching raises the floor to 10 to give a larger target, so
    // the magnitude 5 star goes from 4.98 to 10.
    const struct {
        float faintest, vmag;
        bool matching;
        float radius;
    } cases[] = {
        {6.0f, 6.0f, false, 3.0f},  {6.0f, 6.0f, true, 10.0f},  {6.0f, 5.0f, false, 4.98f}, {6.0f, 4.0f, false, 7.9f},
        {6.0f, 1.0f, false, 21.9f}, {6.0f, 0.0f, false, 24.0f}, {6.0f, 3.0f, true, 11.6f},  {6.0f, 5.0f, true, 10.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CatalogMarkerRadius(c.faintest, c.vmag, c.matching), c.radius, 0.06) << c.vmag << c.matching;
}

TEST(CanvasMarkers, ObservationSquareFollowsFwhmAndZoomWithinItsLimits) {
    // Half the FWHM in screen pixels, held between 5 and 25: 20 * 2 / 2 is 20, 4 / 2 is raised to
    // 5, and 100 / 2 is cut to 25. Without a measured width the half size is 6 at either zoom.
    const struct {
        double fwhm;
        float zoom;
        float half;
    } cases[] = {{0.0, 1.0f, 6.0f}, {0.0, 8.0f, 6.0f}, {4.0, 1.0f, 5.0f}, {20.0, 2.0f, 20.0f}, {100.0, 1.0f, 25.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ObservationHalfSize(c.fwhm, c.zoom), c.half) << c.fwhm;
}

// A session over a 1920x1080 field 60 degrees wide through a lens.
class SkyCanvas : public CanvasRig {
protected:
    void SetUp() override {
        config_ = star_field::SixtyDegreeFrame(80.0, 10.0, 15.0);
        CalibrationPageState& s = page_.session;
        SetImage(1920, 1080);
        s.solution = config_.solution;
        s.has_initial_guess = true;
        s.catalog = GetBrightStarCatalog();
        // A 45 degree radius reaches past the corners of the frame, which lie roughly 34 degrees
        // from its centre, so stars just outside the image are in the list too.
        s.catalog_stars = SelectCatalogStars(s.catalog, config_.solution.pointing.ra0_rad,
                                             config_.solution.pointing.dec0_rad, 45.0 * astro::kDegToRad, 6.5f);
        canvas_ = ImVec2(880, 600);
        // Served by the first frame a test draws. Until then zoom and pan hold their defaults, so
        // Screen() and the marker positions are not yet those of the fitted view.
        s.fit_view_request = true;
    }

    // The sky position of image point (x, y) under the session's frame pointing.
    CatalogStar StarAt(int hr, double x, double y) const {
        const SkyFitPointing frame = FramePointing(page_.session);
        CatalogStar star;
        star.hr = hr;
        star.vmag = 3.0f;
        // Goes through the pointing alone, about the image centre (960, 540), and leaves the lens
        // out. A star lands back on (x, y) only if the session's distortion has been cleared.
        frame.PixelToSky(x, y, 960.0, 540.0, star.ra_rad, star.dec_rad);
        return star;
    }

    star_field::StarFieldConfig config_;
};

TEST_F(SkyCanvas, StarsUpToFiftyPixelsBeyondTheImageKeepAMarker) {
    CalibrationPageState& s = page_.session;
    s.solution.distortion = SkyFitDistortion{};
    // The margin is inclusive: star 3 lies exactly 50 beyond both edges (1920 + 50, 1080 + 50) and
    // stays, while star 4 at 1971 is one pixel too far. Star 1 is 40 out and stays, star 2 is 60
    // out and goes.
    s.catalog_stars = {StarAt(1, -40.0, 500.0), StarAt(2, -60.0, 500.0), StarAt(3, 1970.0, 1130.0),
                       StarAt(4, 1971.0, 300.0)};
    std::vector<CanvasStar> stars;
    float faintest = 0.0f;
    ProjectCanvasStars(s, FramePointing(s), ImVec2(0, 0), stars, faintest);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_EQ(stars[0].hr, 1);
    EXPECT_EQ(stars[1].hr, 3);
    EXPECT_NEAR(stars[0].screen_x, -40.0f * s.zoom, 1e-3);
    EXPECT_FLOAT_EQ(faintest, 3.0f);

    // All the test stars have magnitude 3, so a limit of 2 removes them. The second call must also
    // replace the earlier results: the list becomes empty and the faintest magnitude falls back to
    // -99.
    s.max_catalog_mag = 2.0f;
    ProjectCanvasStars(s, FramePointing(s), ImVec2(0, 0), stars, faintest);
    EXPECT_TRUE(stars.empty());
    EXPECT_FLOAT_EQ(faintest, -99.0f);
}

TEST_F(SkyCanvas, CatalogueMarkersLieOnTheStarsTheFieldWasDrawnWith) {
    ui_.Frames(2);
    const std::vector<star_field::TruthStar> truth = star_field::ProjectCatalog(config_, page_.session.catalog);
    ASSERT_GT(truth.size(), 100u);
    const CanvasCache& cache = page_.canvas;
    int compared = 0;
    for (const star_field::TruthStar& t : truth) {
        // by_hr gives a star's index in placed. A star that was drawn but is not in the cache is
        // passed over, so the count after the loop is what keeps the test from succeeding with
        // nothing compared.
        const auto at = cache.by_hr.find(t.id);
        if (at == cache.by_hr.end()) continue;
        ASSERT_TRUE(cache.placed[at->second].mapped);
        EXPECT_NEAR(cache.placed[at->second].x, t.x, 1e-6) << t.id;
        EXPECT_NEAR(cache.placed[at->second].y, t.y, 1e-6) << t.id;
        ++compared;
    }
    EXPECT_GT(compared, 100);
}

// What the canvas keeps equals what a fresh projection gives, after each
// input that moves the stars changes.
TEST_F(SkyCanvas, KeptGeometryEqualsRecomputingAfterEveryInputChange) {
    CalibrationPageState& s = page_.session;
    // Draws a frame so that the canvas can notice the change, then projects again from the same
    // session and the origin of that frame. The comparison is exact, because equal inputs through
    // the same functions must give the same bits; a tolerance could hide a small stale offset.
    const auto expect_fresh = [&](const char* what) {
        SCOPED_TRACE(what);
        ui_.Frame();
        std::vector<CanvasStar> fresh;
        float faintest = 0.0f;
        ProjectCanvasStars(s, FramePointing(s), origin_, fresh, faintest);
        const std::vector<CanvasStar>& kept = page_.canvas.canvas_stars;
        ASSERT_FALSE(fresh.empty());
        ASSERT_EQ(kept.size(), fresh.size());
        EXPECT_EQ(page_.canvas.faintest, faintest);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].hr, fresh[i].hr);
            EXPECT_EQ(kept[i].screen_x, fresh[i].screen_x);
            EXPECT_EQ(kept[i].screen_y, fresh[i].screen_y);
        }
        std::vector<GridPoint> grid;
        BuildGridPoints(s, FramePointing(s), grid);
        ASSERT_EQ(page_.canvas.grid.size(), grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) {
            ASSERT_EQ(page_.canvas.grid[i].valid, grid[i].valid) << i;
            // The coordinates of a grid point mean something only when it is valid, so invalid
            // ones are compared by their flag alone.
            if (grid[i].valid) {
                ASSERT_EQ(page_.canvas.grid[i].x, grid[i].x) << i;
            }
        }
    };
    expect_fresh("first frame");
    // The first frame has already served the fit request, so these edits are not overwritten by
    // it.
    s.pan_x += 33.0f;
    s.zoom *= 1.5f;
    expect_fresh("view");
    s.solution.pointing.roll_rad += 0.05;
    expect_fresh("pointing");
    // Changes a single late coefficient, so watching just the first few terms would leave the kept
    // positions stale.
    s.solution.distortion.params_rev_x[10] *= 3.0;
    expect_fresh("distortion");
    s.proj_ctx = ProjectionContext{0.8, 0.2, astro::kJ2000 + 9000.3, true};
    expect_fresh("context");
    s.max_catalog_mag = 4.0f;
    expect_fresh("magnitude limit");
    s.catalog_stars.erase(s.catalog_stars.begin() + 3);
    // Moves a star in place in addition to the removal above: the kept positions have to follow
    // the contents of the list as well as its length.
    s.catalog_stars[5].ra_rad += 0.01;
    expect_fresh("catalogue stars");
    // Only the session's size changes; the picture in image_rgb stays 1920 x 1080. The projection
    // has to follow the session's numbers.
    s.width = 1600;
    s.height = 900;
    expect_fresh("image size");
}

TEST(CanvasGrid, StepFollowsTheFieldWidth) {
    // The step grows with the width so that the number of lines stays moderate: 30 degrees at 5
    // and 60 at 10 both give six intervals. The extremes end at 15 degrees for the whole sky and
    // at 0.1 for a tiny field.
    const struct {
        double two_r, step;
    } cases[] = {{30.0, 5.0}, {0.2, 0.1}, {180.0, 15.0}, {3.0, 0.5}, {9.0, 1.0}, {60.0, 10.0}, {0.001, 0.1}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(GridStepDeg(c.two_r), c.step) << c.two_r;
}

TEST(CanvasGrid, ATypedFieldOfNineThousandDegreesGivesABoundedGrid) {
    CalibrationPageState s;
    s.width = 1920;
    s.height = 1080;
    s.solution.pointing.ra0_rad = 1.0;
    s.solution.pointing.dec0_rad = 0.3;
    // Works out to 16875 arcseconds per pixel. The radius must be cut to 180 degrees, the whole
    // sphere, or the number of grid points would grow with whatever width was typed.
    s.solution.pointing.scale_x = s.solution.pointing.scale_y = 9000.0 * 3600.0 / 1920.0;
    const SkyFitPointing frame = FramePointing(s);
    EXPECT_DOUBLE_EQ(GridRadiusDeg(s, frame), 180.0);
    std::vector<GridPoint> points;
    BuildGridPoints(s, frame, points);
    EXPECT_GT(points.size(), 0u);
    EXPECT_LT(points.size(), 80000u);
}

TEST(CanvasGrid, NoGridWithoutAFinitePositiveScale) {
    for (const double scale : {0.0, -3.0, std::nan(""), HUGE_VAL}) {
        CalibrationPageState s;
        s.width = 640;
        s.height = 480;
        SkyFitPointing frame;
        frame.scale_x = frame.scale_y = scale;
        // Starts with three points, so an empty result shows that the builder clears its output
        // even when it rejects the scale.
        std::vector<GridPoint> points(3);
        BuildGridPoints(s, frame, points);
        EXPECT_TRUE(points.empty()) << scale;
    }
}

TEST_F(SkyCanvas, OverlaysNeedAPointing) {
    CalibrationPageState& s = page_.session;
    s.has_initial_guess = false;
    s.observations.push_back(StarObservation{});
    s.observations.back().id = 1;
    // The match refers to a star that is in the list and the observation exists, so the missing
    // pointing is the one thing that can keep the overlays away.
    s.matches.push_back(MakeStarMatch(1, s.catalog_stars.front().hr, 1.0));
    s.match_mode = 1;
    s.match_obs_id = 1;
    ui_.Frames(2);
    EXPECT_TRUE(page_.canvas.canvas_stars.empty());
    EXPECT_EQ(s.highlight_cat_hr, -1);
    EXPECT_TRUE(ui_.HasText("click catalog star"));

    // Nothing else changes, so the markers, the highlighted star and the Enter hint must come back
    // from this flag alone.
    s.has_initial_guess = true;
    ui_.Frames(2);
    EXPECT_FALSE(page_.canvas.canvas_stars.empty());
    EXPECT_GE(s.highlight_cat_hr, 0);
    EXPECT_TRUE(ui_.HasText("Enter = match highlighted star"));
}

TEST_F(SkyCanvas, ResidualLinesOnlyWithMatchesOnAndAConvergedSolution) {
    CalibrationPageState& s = page_.session;
    const CatalogStar& star = s.catalog_stars.front();
    StarObservation obs;
    obs.id = 1;
    obs.x = 900.0;
    obs.y = 500.0;
    s.observations.push_back(obs);
    s.matches.push_back(MakeStarMatch(1, star.hr, 1.0));
    // The lines are told apart by vertex colour, so these values must equal the ones the canvas
    // draws with, alpha included.
    const ImU32 residual = IM_COL32(255, 100, 100, 180);
    const ImU32 vector = IM_COL32(100, 220, 100, 220);
    // The match vector depends on show_matches alone. The residual line needs show_matches,
    // show_residuals and a converged solution together, and each of the last three cases switches
    // one of them off.
    const struct {
        bool matches, residuals, converged;
        bool vector_drawn, residual_drawn;
    } cases[] = {{true, true, true, true, true},
                 {true, true, false, true, false},
                 {false, true, true, false, false},
                 {true, false, true, true, false}};
    for (const auto& c : cases) {
        s.show_matches = c.matches;
        s.show_residuals = c.residuals;
        s.solution.converged = c.converged;
        ui_.Frames(2);
        EXPECT_EQ(ui_.CountVertices(vector) > 0, c.vector_drawn);
        EXPECT_EQ(ui_.CountVertices(residual) > 0, c.residual_drawn);
    }
}

// A marked star inside the canvas with no other marker within 30 px.
const CanvasStar* LoneStar(const std::vector<CanvasStar>& stars, ImVec2 min, ImVec2 max) {
    for (const CanvasStar& a : stars) {
        // Keeps 40 pixels from the edges, so the small offsets the tests add to the position still
        // fall inside the canvas.
        if (a.screen_x < min.x + 40 || a.screen_x > max.x - 40 || a.screen_y < min.y + 40 || a.screen_y > max.y - 40)
            continue;
        bool alone = true;
        for (const CanvasStar& b : stars) {
            const float dx = a.screen_x - b.screen_x;
            const float dy = a.screen_y - b.screen_y;
            // Compares addresses to leave out the star itself; 900 is 30 pixels squared.
            if (&a != &b && dx * dx + dy * dy < 900.0f) alone = false;
        }
        // Points into the caller's vector, so it holds only until the canvas rebuilds that list.
        // Copy what is needed before drawing another frame.
        if (alone) return &a;
    }
    return nullptr;
}

TEST_F(SkyCanvas, MarkerClicksAreReportedApartFromPlainClicks) {
    CalibrationPageState& s = page_.session;
    ui_.Frames(2);
    const ImVec2 max(origin_.x + canvas_.x, origin_.y + canvas_.y);
    const CanvasStar* lone = LoneStar(page_.canvas.canvas_stars, origin_, max);
    ASSERT_NE(lone, nullptr);
    // Copied now because the frames drawn below may replace the list that lone points into.
    const int hr = lone->hr;
    const ImVec2 star(lone->screen_x, lone->screen_y);

    // Outside matching mode the star's marker is no item: a plain click.
    bool result = false;
    CanvasClick click = PressAt(ImVec2(star.x + 1, star.y), 0, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(click.clicked_cat_id, -1);

    // An observation's marker takes the click.
    StarObservation obs;
    obs.id = 5;
    obs.x = 300.0;
    obs.y = 300.0;
    s.observations.push_back(obs);
    ui_.Frame();
    click = PressAt(Screen(300.0, 300.0), 0, &result);
    // The canvas returns true for a plain click on the image and false when a marker took it, so
    // one press is never handled both as a new point and as a selection.
    EXPECT_FALSE(result);
    EXPECT_EQ(click.clicked_obs_id, 5);

    // While it waits, the catalogue marker takes the click.
    s.match_mode = 1;
    s.match_obs_id = 5;
    ui_.Frame();
    click = PressAt(ImVec2(star.x + 2, star.y + 2), 0, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(click.clicked_cat_id, hr);
}

TEST_F(SkyCanvas, RightClicksCancelMatchingExceptOnAnObservationWhoseMenuDeletesIt) {
    CalibrationPageState& s = page_.session;
    StarObservation obs;
    obs.id = 9;
    obs.x = 700.0;
    obs.y = 400.0;
    s.observations.push_back(obs);
    s.match_mode = 1;
    s.match_obs_id = 9;
    s.show_catalog = false;  // no star marker over the observation's
    ui_.Frames(2);

    // Button 1 is the right one. On an observation it opens the menu, and must neither end
    // matching nor begin a pan.
    PressAt(Screen(700.0, 400.0), 1);
    ui_.Frame();
    EXPECT_EQ(s.match_mode, 1);
    EXPECT_FALSE(s.panning);
    EXPECT_TRUE(ui_.AnyPopupOpen());
    ASSERT_TRUE(ui_.HasText("删除星点"));
    ASSERT_TRUE(ui_.ClickText("删除星点"));
    bool deleted = false;
    // A click output lives for a single frame and ClickText may draw several, so all the recorded
    // frames are searched.
    for (const Frame& f : frames_) deleted |= f.click.delete_obs_id == 9;
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(ui_.HasText("删除星点"));

    ui_.MoveMouse(Screen(100.0, 100.0));
    ui_.Frame();
    // Away from any observation, one right press does two things: it ends matching and clears the
    // waiting id, and it starts a pan that lasts until the button is released.
    ui_.SetMouseButton(1, true);
    ui_.Frame();
    EXPECT_EQ(s.match_mode, 0);
    EXPECT_EQ(s.match_obs_id, -1);
    EXPECT_TRUE(s.panning);
    const float pan_x = s.pan_x;
    ui_.MoveMouse(ImVec2(Screen(100.0, 100.0).x + 30.0f, Screen(100.0, 100.0).y));
    ui_.Frame();
    // The pan follows the pointer in screen pixels, whatever the zoom: 30 to the right adds 30.
    EXPECT_FLOAT_EQ(s.pan_x, pan_x + 30.0f);
    ui_.SetMouseButton(1, false);
    ui_.Frame();
    EXPECT_FALSE(s.panning);
}

TEST_F(SkyCanvas, ObservationsOffLeavesNoMarkerToClick) {
    CalibrationPageState& s = page_.session;
    StarObservation obs;
    obs.id = 3;
    obs.x = 500.0;
    obs.y = 500.0;
    s.observations.push_back(obs);
    s.show_observations = false;
    ui_.Frames(2);
    // The observation's id is its label, so the label has to vanish along with the marker.
    EXPECT_FALSE(ui_.HasText("3"));
    bool result = false;
    const CanvasClick click = PressAt(Screen(500.0, 500.0), 0, &result);
    // With the marker hidden, the same spot counts as bare image and the press is a plain click.
    EXPECT_TRUE(result);
    EXPECT_EQ(click.clicked_obs_id, -1);
}

TEST_F(SkyCanvas, MatchingGuideHasAnArrowheadOnlyBeyondTwentyPixels) {
    CalibrationPageState& s = page_.session;
    StarObservation obs;
    obs.id = 4;
    obs.x = 960.0;
    obs.y = 540.0;
    s.observations.push_back(obs);
    s.match_mode = 1;
    s.match_obs_id = 4;
    ui_.Frames(2);
    // Arrowhead and line differ only in alpha, 220 against 200, which is what lets the vertex
    // count separate them.
    const ImU32 head = IM_COL32(255, 180, 60, 220);
    const ImU32 guide = IM_COL32(255, 180, 60, 200);
    const ImVec2 at = Screen(960.0, 540.0);
    // The limit is strict: at exactly 20 pixels there is still no arrowhead, at 21 there is one.
    // The line itself is drawn at every distance.
    for (const float distance : {15.0f, 20.0f, 21.0f, 80.0f}) {
        ui_.MoveMouse(ImVec2(at.x, at.y + distance));
        ui_.Frame();
        EXPECT_GT(ui_.CountVertices(guide), 0) << distance;
        EXPECT_EQ(ui_.CountVertices(head) > 0, distance > 20.0f) << distance;
    }
}

TEST_F(SkyCanvas, TooltipsNameTheStarAndTheObservation) {
    CalibrationPageState& s = page_.session;
    ui_.Frames(2);
    const ImVec2 max(origin_.x + canvas_.x, origin_.y + canvas_.y);
    const CanvasStar* lone = LoneStar(page_.canvas.canvas_stars, origin_, max);
    ASSERT_NE(lone, nullptr);
    const int hr = lone->hr;
    ui_.MoveMouse(ImVec2(lone->screen_x + 1, lone->screen_y + 1));
    ui_.Frames(2);
    EXPECT_TRUE(ui_.HasText("BSC " + std::to_string(hr))) << hr;

    // A magnitude of 99 stands for none, so no "Mag" text may appear. 4.25 is exact in binary and
    // lies midway between two one-decimal values; rounding to even shows it as 4.2, not 4.3.
    const struct {
        double mag;
        bool matched;
        const char* shown;
        const char* absent;
    } cases[] = {{99.0, false, "Unmatched", "Mag"}, {4.25, true, "Mag 4.2", "Unmatched"}};
    for (const auto& c : cases) {
        s.observations.clear();
        s.matches.clear();
        StarObservation obs;
        obs.id = 12;
        obs.x = 20.0;
        obs.y = 1040.0;
        obs.mag = c.mag;
        s.observations.push_back(obs);
        if (c.matched) s.matches.push_back(MakeStarMatch(12, 77, 1.0));
        ui_.MoveMouse(Screen(20.0, 1040.0));
        ui_.Frames(3);
        EXPECT_TRUE(ui_.HasText("Obs #12")) << c.mag;
        EXPECT_TRUE(ui_.HasText(c.shown)) << c.mag;
        EXPECT_FALSE(ui_.HasText(c.absent)) << c.mag;
    }
}

TEST_F(SkyCanvas, ObservationColourShowsWaitingBeforeSelected) {
    CalibrationPageState& s = page_.session;
    s.show_catalog = false;
    for (int id = 1; id <= 2; ++id) {
        StarObservation obs;
        obs.id = id;
        obs.x = 400.0 * id;
        obs.y = 300.0;
        s.observations.push_back(obs);
    }
    const ImU32 waiting = IM_COL32(255, 120, 40, 255);
    const ImU32 selected = IM_COL32(255, 200, 64, 255);
    const ImU32 plain = IM_COL32(64, 220, 255, 255);
    // In the first case observation 1 is both waiting and selected and must show the waiting
    // colour alone, while observation 2 stays plain. In the third, 2 waits and 1 is selected, so
    // no plain marker is left.
    const struct {
        int mode, match_id, selected_id;
        bool waiting_drawn, selected_drawn, plain_drawn;
    } cases[] = {{1, 1, 1, true, false, true}, {0, -1, 1, false, true, true}, {1, 2, 1, true, true, false}};
    // Parks the pointer away from both observations, so hovering plays no part in the colours.
    ui_.MoveMouse(ImVec2(5, 5));
    for (const auto& c : cases) {
        s.match_mode = c.mode;
        s.match_obs_id = c.match_id;
        s.selected_obs_id = c.selected_id;
        ui_.Frames(2);
        EXPECT_EQ(ui_.CountVertices(waiting) > 0, c.waiting_drawn) << c.match_id;
        EXPECT_EQ(ui_.CountVertices(selected) > 0, c.selected_drawn) << c.match_id;
        EXPECT_EQ(ui_.CountVertices(plain) > 0, c.plain_drawn) << c.match_id;
    }
}

}  // namespace

// A camera low over the horizon, its solution fitted either on refracted
// places or on true ones (AutoSolve's), shown by a session that refracts (as
// after AutoSolve) at the calibration's moment or hours later: each catalogue
// marker lies on the pixel the saver maps to that star, turned pointing and all.
TEST(CanvasMarkers, MarkersLieWhereTheSaverMapsTheSameStars) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    constexpr double kFitTime = 1768500000.0;
    AppConfig config;
    config.station.latitude = 45.0f;
    config.station.longitude = 10.0f;
    const Image event_image(kWidth, kHeight, ImageFormatGray8);
    // Covers both kinds of fit, each at the moment of the fit and two hours later, when the sky
    // has turned by about 30 degrees.
    const struct {
        bool fitted_refracted;
        double hours_later;
    } cases[] = {{true, 0.0}, {false, 0.0}, {true, 2.0}, {false, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "refracted " << c.fitted_refracted << ", hours " << c.hours_later);
        const ProjectionContext fit = SiteContext(45.0, 10.0, kFitTime, c.fitted_refracted);
        CalibrationPageState s;
        s.width = kWidth;
        s.height = kHeight;
        s.solution = star_field::AimedCamera(fit, 15.0, 200.0, kFitTime, kWidth, kHeight);
        s.solution.pointing.refraction = c.fitted_refracted;
        s.solution.distortion = SkyFitDistortion{};  // its two ways are not exact inverses
        const double shown_at = kFitTime + c.hours_later * 3600.0;
        // Refraction is on here whichever way the solution was fitted, so the pointing's own
        // refraction flag has to account for the difference.
        s.proj_ctx = SiteContext(45.0, 10.0, shown_at, true);

        CalibrationStore store;
        CalibrationSnapshot snapshot;
        // Must equal the meteor's camid below, since that is how the event finds its calibration
        // in the store.
        snapshot.camera_id = 3;
        snapshot.width = kWidth;
        snapshot.height = kHeight;
        snapshot.solution = s.solution;
        store.Put(snapshot);

        const SkyFitPointing frame = FramePointing(s);
        // The bottom corners are a few degrees above the horizon.
        for (const auto& [px, py] :
             {std::pair{320, 240}, std::pair{20, 460}, std::pair{620, 460}, std::pair{600, 30}}) {
            Simd::Motion::Detector::Meteor meteor;
            meteor.camid = 3;
            meteor.eventTime = shown_at;
            // Beginning and end are the same pixel, so beginRa and beginDec are simply the sky
            // direction the saver gives to that pixel.
            meteor.beginX = meteor.endX = px;
            meteor.beginY = meteor.endY = py;
            ASSERT_TRUE(ComputeEventSkyGeometry(meteor, &store, &config, event_image));
            double x = 0.0;
            double y = 0.0;
            // Takes the saver's direction back through the canvas. Pixel to sky on one path and
            // sky to pixel on the other must close to 0.02 px, so a turn or refraction applied on
            // one side only would show up here.
            ASSERT_TRUE(CanvasSkyToImage(frame, s, meteor.beginRa, meteor.beginDec, x, y));
            EXPECT_NEAR(x, px, 0.02) << px << "," << py;
            EXPECT_NEAR(y, py, 0.02) << px << "," << py;
        }
    }
}
