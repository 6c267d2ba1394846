// What the Manual tab does with the canvas's clicks and with the keys:
// measuring, the matching states, moving an observation, nudging the pointing.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app_state.h"
#include "app/published_app_config.h"
#include "solve/star_matching.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "tests/support/star_field.h"
#include "tests/ui/pages/calibration/canvas_rig.h"

namespace {

// Input handling fed with a scripted canvas result per frame.
class Picking : public ::testing::Test {
protected:
    // Each frame hands click_ to HandleCanvasInput and then empties it, so a scripted click acts
    // once. The observations are 1 at (100, 50), 2 at (200, 100) and 3 at (300, 150), and the next
    // free id is 4.
    Picking() {
        ui_.SetDrawInWindow([this] {
            HandleCanvasInput(page_, click_);
            click_ = CanvasClick{};
        });
        ui_.MoveMouse(ImVec2(400, 400));
        CalibrationPageState& s = page_.session;
        s.width = 640;
        s.height = 480;
        s.catalog = GetBrightStarCatalog();
        for (int id = 1; id <= 3; ++id) AddObservation(id, 100.0 * id, 50.0 * id);
        s.next_obs_id = 4;
        ui_.Frame();  // the window exists, so the pointer hovers it from now on
    }

    // Leaves next_obs_id alone, so the caller has to keep it above the ids used here.
    void AddObservation(int id, double x, double y) {
        StarObservation obs;
        obs.id = id;
        obs.x = x;
        obs.y = y;
        page_.session.observations.push_back(obs);
    }

    // Puts the session straight into the state a click on an observation marker leaves: waiting
    // for a catalogue star for obs_id.
    void Waiting(int obs_id) {
        page_.session.match_mode = 1;
        page_.session.match_obs_id = page_.session.selected_obs_id = obs_id;
    }

    // Checks, rather than sets, the resting state: no matching in progress, and -1 for the
    // observation, the selection and the highlighted star.
    void Idle() {
        EXPECT_EQ(page_.session.match_mode, 0);
        EXPECT_EQ(page_.session.match_obs_id, -1);
        EXPECT_EQ(page_.session.selected_obs_id, -1);
        EXPECT_EQ(page_.session.highlight_cat_hr, -1);
    }

    void Send(const CanvasClick& click) {
        click_ = click;
        ui_.Frame();
    }

    // A click in image pixels that hits no marker, as the marker ids keep their defaults.
    static CanvasClick ImageClick(double x, double y) {
        CanvasClick c;
        c.clicked_in_image = true;
        c.click_x = x;
        c.click_y = y;
        return c;
    }

    // Takes a position in the catalogue, not an HR number.
    const CatalogStar& Catalogue(std::size_t i) const { return page_.session.catalog.stars[i]; }

    UiHarness ui_{ImVec2(800, 800)};
    CalibrationPage page_;
    CanvasClick click_;
};

TEST_F(Picking, ObservationMarkerStartsMatchingAndASecondOneIsIgnored) {
    CanvasClick on_obs;
    on_obs.clicked_obs_id = 2;
    Send(on_obs);
    EXPECT_EQ(page_.session.match_mode, 1);
    EXPECT_EQ(page_.session.match_obs_id, 2);
    EXPECT_EQ(page_.session.selected_obs_id, 2);
    EXPECT_EQ(page_.session.status, "Click a catalog star to match with obs #2");
    // While observation 2 waits for its star, a click on marker 3 must not take over the match.
    on_obs.clicked_obs_id = 3;
    Send(on_obs);
    EXPECT_EQ(page_.session.match_obs_id, 2);
    EXPECT_EQ(page_.session.selected_obs_id, 2);
}

TEST_F(Picking, CatalogueMarkerMakesTheMatchAndReplacesAnEarlierOne) {
    CalibrationPageState& s = page_.session;
    s.catalog_stars.push_back(Catalogue(10));
    // Observation 2 already has a match, placed first. Replacing removes it and appends the new
    // one, so the order turns from 2, 1 into 1, 2.
    s.matches.push_back(MakeStarMatch(2, 999, 1.0));
    s.matches.push_back(MakeStarMatch(1, 998, 1.0));
    Waiting(2);
    CanvasClick on_star;
    on_star.clicked_cat_id = Catalogue(10).hr;
    Send(on_star);
    Idle();
    ASSERT_EQ(s.matches.size(), 2u);
    EXPECT_EQ(s.matches[0].obs_id, 1);
    EXPECT_EQ(s.matches[1].obs_id, 2);
    EXPECT_EQ(s.matches[1].cat_id, Catalogue(10).hr);
    EXPECT_EQ(s.status, "Matched obs #2 → BSC " + std::to_string(Catalogue(10).hr));
    // The star was already in the session, so it must not be added a second time.
    EXPECT_EQ(s.catalog_stars.size(), 1u);
}

TEST_F(Picking, ReplacingAMatchDropsTheResidualsOfTheOldPairing) {
    // Residuals line up with matches by position; a replaced match would
    // otherwise store each residual against the wrong pair.
    struct Case {
        const char* what;
        int obs_id;
        bool kept;
    };
    const Case cases[] = {
        {"observation already matched", 1, false},
        {"observation without a match", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CalibrationPageState& s = page_.session;
        // Replacing the match of observation 1 would leave the list as 2, 1, and the 0.5 px
        // residual of observation 1 would then stand at observation 2's place. Matching
        // observation 3 appends a pair, so the two old residuals still line up and stay.
        s.matches = {MakeStarMatch(1, Catalogue(1).hr, 1.0), MakeStarMatch(2, Catalogue(2).hr, 1.0)};
        s.residuals.assign(2, StarResidual{});
        s.residuals[0].radial_err_px = 0.5;
        s.residuals[1].radial_err_px = 7.0;
        Waiting(c.obs_id);
        CanvasClick on_star;
        on_star.clicked_cat_id = Catalogue(30).hr;
        Send(on_star);
        ASSERT_EQ(s.matches.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(s.residuals.size(), c.kept ? 2u : 0u);
    }
}

// The session starts with no catalogue stars, so the record has to come from the full catalogue,
// found by its HR number.
TEST_F(Picking, MatchingAStarOutsideTheSessionCopiesItFromTheCatalogue) {
    CalibrationPageState& s = page_.session;
    Waiting(1);
    CanvasClick on_star;
    on_star.clicked_cat_id = Catalogue(40).hr;
    Send(on_star);
    ASSERT_EQ(s.catalog_stars.size(), 1u);
    EXPECT_EQ(s.catalog_stars[0].hr, Catalogue(40).hr);
    EXPECT_EQ(s.catalog_stars[0].name, Catalogue(40).name);
    // An HR the catalogue lacks still pairs, with nothing copied.
    Waiting(3);
    on_star.clicked_cat_id = 987654;
    Send(on_star);
    EXPECT_EQ(s.catalog_stars.size(), 1u);
    EXPECT_EQ(s.matches.back().cat_id, 987654);
}

TEST_F(Picking, EnterKeysMatchTheHighlightedStarWhereverThePointerIs) {
    CalibrationPageState& s = page_.session;
    for (const int key : {GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER, GLFW_KEY_SPACE}) {
        s.matches.clear();
        Waiting(1);
        s.highlight_cat_hr = Catalogue(5).hr;
        // The pointer is moved outside the window, so the keys cannot depend on hovering the
        // canvas.
        ui_.MoveMouse(ImVec2(-100, -100));
        ui_.PressKey(key);
        ASSERT_EQ(s.matches.size(), 1u) << key;
        EXPECT_EQ(s.matches[0].cat_id, Catalogue(5).hr);
        Idle();
    }
    Waiting(1);
    // With no star highlighted Enter has nothing to match: the session keeps waiting, and the one
    // match left from the last pass stays alone.
    s.highlight_cat_hr = -1;
    ui_.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(s.match_mode, 1);
    EXPECT_EQ(s.matches.size(), 1u);
}

// The click that cancels must not also measure a star, so the number of observations stays at 3.
TEST_F(Picking, PlainClickWhileWaitingCancels) {
    Waiting(1);
    Send(ImageClick(5, 5));
    Idle();
    EXPECT_EQ(page_.session.status, "Match cancelled");
    EXPECT_EQ(page_.session.observations.size(), 3u);
}

TEST_F(Picking, EscapeClearsTheSelectionAndSwallowsTheClickOfItsFrame) {
    CalibrationPageState& s = page_.session;
    Waiting(2);
    ui_.PressKey(GLFW_KEY_ESCAPE);
    Idle();
    EXPECT_EQ(s.status, "Selection cleared");

    // Nothing selected: no message, and the click of the same frame is dropped.
    s.status = "before";
    // The click is set by hand instead of through Send, so that it lands in the same frame as the
    // key.
    click_ = CanvasClick{};
    click_.clicked_obs_id = 3;
    ui_.SetKey(GLFW_KEY_ESCAPE, true);
    ui_.Frame();
    ui_.SetKey(GLFW_KEY_ESCAPE, false);
    // This frame lets ImGui see the key released; without it the next key-down would not count as
    // a new press.
    ui_.Frame();
    Idle();
    EXPECT_EQ(s.status, "before");

    // A deletion chosen from a marker's menu in that frame still happens.
    click_ = CanvasClick{};
    click_.delete_obs_id = 3;
    ui_.SetKey(GLFW_KEY_ESCAPE, true);
    ui_.Frame();
    ui_.SetKey(GLFW_KEY_ESCAPE, false);
    ASSERT_EQ(s.observations.size(), 2u);
    EXPECT_EQ(s.observations.back().id, 2);
}

TEST_F(Picking, ClickOnTheImageMeasuresTheStarNearIt) {
    star_field::StarFieldConfig config;
    config.width = 160;
    config.height = 120;
    config.noise_sigma = 0.0;
    std::vector<star_field::TruthStar> stars(1);
    stars[0].x = 80.3;
    stars[0].y = 60.6;
    stars[0].flux = 20000.0;
    page_.image_gray = star_field::PaintStars(config, stars);
    CalibrationPageState& s = page_.session;

    // The click is 5.7 px right of and 4.6 px above the star, about 7.3 px away, yet the measured
    // position must land within 0.1 px of the star's centre and not at the click.
    Send(ImageClick(86.0, 56.0));
    ASSERT_EQ(s.observations.size(), 4u);
    const StarObservation& obs = s.observations.back();
    EXPECT_EQ(obs.id, 4);
    EXPECT_EQ(s.next_obs_id, 5);
    EXPECT_NEAR(obs.x, 80.3, 0.1);
    EXPECT_NEAR(obs.y, 60.6, 0.1);
    EXPECT_TRUE(obs.manual);
    EXPECT_EQ(obs.mag, 99.0);
    // A newly measured star goes straight into matching, just as if its marker had been clicked.
    EXPECT_EQ(s.match_mode, 1);
    EXPECT_EQ(s.match_obs_id, 4);
    EXPECT_EQ(s.selected_obs_id, 4);
    // rfind with position 0 tests for a prefix, which leaves the SNR value open.
    EXPECT_EQ(s.status.rfind("Star #4 at (80.3,60.6) SNR=", 0), 0u) << s.status;

    // Back to the resting state first, since a click while waiting would cancel the match instead
    // of measuring.
    s.match_mode = 0;
    s.match_obs_id = s.selected_obs_id = -1;
    // A frame with no stars painted: the failed measurement must use up no id and start no
    // matching.
    page_.image_gray = star_field::PaintStars(config, {});
    Send(ImageClick(20.0, 20.0));
    EXPECT_EQ(s.observations.size(), 4u);
    EXPECT_EQ(s.next_obs_id, 5);
    EXPECT_EQ(s.status, "No star detected — click closer to a bright star");
    EXPECT_EQ(s.match_mode, 0);
}

TEST_F(Picking, KeysMoveTheSelectedObservationAndStopAtTheEdges) {
    CalibrationPageState& s = page_.session;
    s.observations[0].x = 0.2;
    s.observations[0].y = 478.8;
    s.selected_obs_id = 1;
    // Each row starts where the one before ended. A key moves 0.5 px, or 0.1 px with Shift: 0.2
    // becomes 0.7, then 0.8, then 0.3, and the next step left stops at 0. Downwards 478.9 + 0.5
    // stops at 479, the last row of a 480 px image.
    const struct {
        int key;
        bool shift;
        double x, y;
    } steps[] = {
        {GLFW_KEY_RIGHT, false, 0.7, 478.8}, {GLFW_KEY_D, true, 0.8, 478.8},    {GLFW_KEY_LEFT, false, 0.3, 478.8},
        {GLFW_KEY_A, false, 0.0, 478.8},     {GLFW_KEY_DOWN, true, 0.0, 478.9}, {GLFW_KEY_S, false, 0.0, 479.0},
        {GLFW_KEY_UP, false, 0.0, 478.5},    {GLFW_KEY_W, true, 0.0, 478.4},
    };
    for (const auto& step : steps) {
        ui_.SetShift(step.shift);
        ui_.PressKey(step.key);
        EXPECT_NEAR(s.observations[0].x, step.x, 1e-9) << step.key;
        EXPECT_NEAR(s.observations[0].y, step.y, 1e-9) << step.key;
    }
    ui_.SetShift(false);
    EXPECT_EQ(s.status, "Obs #1 moved to (0.0, 478.4)");

    // A pair pressed together cancels out.
    const double x = s.observations[0].x;
    ui_.SetKey(GLFW_KEY_A, true);
    ui_.SetKey(GLFW_KEY_D, true);
    ui_.Frame();
    ui_.SetKey(GLFW_KEY_A, false);
    ui_.SetKey(GLFW_KEY_D, false);
    ui_.Frame();
    EXPECT_EQ(s.observations[0].x, x);
}

// Adds a station, a time and a first pointing, so that the keys have something to turn. PointAt
// and AltAz convert between the horizontal angles the tests speak of and the equatorial centre the
// session stores, both for latitude 40 and longitude 116 degrees as in the station.
class Nudging : public Picking {
protected:
    void SetUp() override {
        EditAppConfig([&](AppConfig& c) {
            c.station.latitude = 40.0f;
            c.station.longitude = 116.0f;
        });
        CalibrationPageState& s = page_.session;
        s.has_initial_guess = true;
        s.proj_ctx =
            ProjectionContext{40.0 * astro::kDegToRad, 116.0 * astro::kDegToRad, astro::kJ2000 + 9500.25, false};
        // Comes after proj_ctx, because the conversion takes its sidereal angle from the date
        // stored there.
        PointAt(30.0, 120.0);
        s.solution.pointing.scale_x = s.solution.pointing.scale_y = 150.0;
    }

    double Lst() const { return LocalSiderealAngle(page_.session.proj_ctx.jd, 116.0 * astro::kDegToRad); }

    // Sets the centre only; roll, scale and reference time stay as they are.
    void PointAt(double alt_deg, double az_deg) {
        SkyFitPointing& p = page_.session.solution.pointing;
        HorizontalToEquatorial(alt_deg * astro::kDegToRad, az_deg * astro::kDegToRad, 40.0 * astro::kDegToRad, Lst(),
                               p.ra0_rad, p.dec0_rad);
    }

    void AltAz(double& alt_deg, double& az_deg) const {
        const SkyFitPointing& p = page_.session.solution.pointing;
        double alt = 0.0, az = 0.0;
        EquatorialToHorizontal(p.ra0_rad, p.dec0_rad, 40.0 * astro::kDegToRad, Lst(), alt, az);
        alt_deg = alt / astro::kDegToRad;
        // Azimuth is folded into -180 to 180 degrees, so 200 reads as -160. Expected values must
        // be given in that range.
        az_deg = std::remainder(az / astro::kDegToRad, 360.0);
    }
};

TEST_F(Nudging, PointingKeysTurnAzimuthAltitudeRollAndScale) {
    // A reference, so it shows the pointing after each key press.
    const SkyFitPointing& p = page_.session.solution.pointing;
    double alt = 0.0, az = 0.0;
    ui_.PressKey(GLFW_KEY_A);
    AltAz(alt, az);
    EXPECT_NEAR(az, 120.5, 1e-6);
    EXPECT_NEAR(alt, 30.0, 1e-6);
    // Turning the centre also stamps the pointing with the session's date: 9500.25 days after
    // J2000 is 820821600 s, and J2000 itself is 946728000 s after the Unix epoch, together
    // 1767549600.
    EXPECT_EQ(p.ref_time_unix, 9500.25 * 86400.0 + (astro::kJ2000 - astro::kUnixEpochJd) * 86400.0);
    ui_.PressKey(GLFW_KEY_W);
    AltAz(alt, az);
    // W lowers the altitude by the 0.5 degree step, from 30 to 29.5, and S raises it.
    EXPECT_NEAR(alt, 29.5, 1e-6);
    ui_.PressKey(GLFW_KEY_E);
    EXPECT_NEAR(p.roll_rad, 0.5 * astro::kDegToRad, 1e-12);
    // Both roll angles have to move together.
    EXPECT_EQ(p.pos_angle_ref_rad, p.roll_rad);
    ui_.PressKey(GLFW_KEY_C);
    EXPECT_DOUBLE_EQ(p.scale_x, 150.0 * 1.005);
    EXPECT_DOUBLE_EQ(p.scale_y, p.scale_x);
    EXPECT_EQ(page_.session.status.rfind("Pointing: RA ", 0), 0u);
    // 150 * 1.005 comes out just under 150.75 as a double, so one decimal shows 150.7 and not
    // 150.8.
    EXPECT_NE(page_.session.status.find("scale 150.7\"/px | step 0.50 deg"), std::string::npos) << page_.session.status;

    // A and D together leave the pointing.
    const SkyFitPointing before = p;
    ui_.SetKey(GLFW_KEY_A, true);
    ui_.SetKey(GLFW_KEY_D, true);
    ui_.Frame();
    ui_.SetKey(GLFW_KEY_A, false);
    ui_.SetKey(GLFW_KEY_D, false);
    EXPECT_EQ(p.ra0_rad, before.ra0_rad);
    EXPECT_EQ(p.dec0_rad, before.dec0_rad);
}

TEST_F(Nudging, AltitudeStopsAtEightyNineAndAHalfDegrees) {
    PointAt(89.5, 200.0);
    // S would raise the altitude to 90 degrees, where azimuth has no meaning, so the step is held
    // at 89.5.
    ui_.PressKey(GLFW_KEY_S);
    double alt = 0.0, az = 0.0;
    AltAz(alt, az);
    EXPECT_NEAR(alt, 89.5, 1e-6);
}

TEST_F(Nudging, StepHalvesDownToAHundredthAndDoublesUpToFive) {
    CalibrationPageState& s = page_.session;
    // From 0.5 the step goes 0.25, 0.125, 0.0625, 0.03125, 0.015625 and then stops at 0.01, so the
    // last two presses change nothing.
    for (int i = 0; i < 8; ++i) ui_.PressKey(GLFW_KEY_MINUS);
    EXPECT_FLOAT_EQ(s.nudge_step_deg, 0.01f);
    // Doubling from 0.01 reaches 2.56 after eight presses; the ninth would give 5.12 and stops at
    // 5, where the rest leave it.
    for (int i = 0; i < 12; ++i) ui_.PressKey(GLFW_KEY_EQUAL);
    EXPECT_FLOAT_EQ(s.nudge_step_deg, 5.0f);
    EXPECT_NE(s.status.find("step 5.00 deg"), std::string::npos);
}

TEST_F(Nudging, WithAnObservationSelectedWasdMoveItWhileQezcTurnThePointing) {
    CalibrationPageState& s = page_.session;
    s.selected_obs_id = 2;
    const SkyFitPointing before = s.solution.pointing;
    ui_.PressKey(GLFW_KEY_D);
    ui_.PressKey(GLFW_KEY_S);
    // Observation 2 started at (200, 100) and moves by the 0.5 px step, not by the pointing's step
    // in degrees.
    EXPECT_DOUBLE_EQ(s.observations[1].x, 200.5);
    EXPECT_DOUBLE_EQ(s.observations[1].y, 100.5);
    EXPECT_EQ(s.solution.pointing.ra0_rad, before.ra0_rad);
    EXPECT_EQ(s.solution.pointing.dec0_rad, before.dec0_rad);
    ui_.PressKey(GLFW_KEY_Q);
    ui_.PressKey(GLFW_KEY_Z);
    // Q and Z undo the direction of E and C: roll goes from 0 to -0.5 degrees and the scale is
    // multiplied by 0.995.
    EXPECT_NEAR(s.solution.pointing.roll_rad, -0.5 * astro::kDegToRad, 1e-12);
    EXPECT_DOUBLE_EQ(s.solution.pointing.scale_x, 150.0 * 0.995);
}

TEST_F(Nudging, NoPointingOrNoScaleLeavesTheKeysIdle) {
    CalibrationPageState& s = page_.session;
    // The first pass has a scale but no guess, the second a guess but a zero scale_x. Either one
    // alone must stop the keys, including the one that changes the step.
    for (const bool guess : {false, true}) {
        s.has_initial_guess = guess;
        s.solution.pointing.scale_x = guess ? 0.0 : 150.0;
        // Taken after the scale is changed, so the comparison covers the key presses alone.
        const SkyFitPointing before = s.solution.pointing;
        for (const int key : {GLFW_KEY_A, GLFW_KEY_W, GLFW_KEY_Q, GLFW_KEY_C, GLFW_KEY_MINUS}) ui_.PressKey(key);
        EXPECT_EQ(s.solution.pointing.ra0_rad, before.ra0_rad);
        EXPECT_EQ(s.solution.pointing.roll_rad, before.roll_rad);
        EXPECT_EQ(s.solution.pointing.scale_y, before.scale_y);
        EXPECT_FLOAT_EQ(s.nudge_step_deg, 0.5f);
    }
}

}  // namespace
