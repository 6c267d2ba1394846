// The "Catalog" and "Initial Guess" actions: stars around a pointing, the
// guess turned into a pointing and kept with the camera, the time update.
#include <GLFW/glfw3.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "app/log_exception.h"
#include "tests/ui/pages/calibration/solve_rig.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/initial_guess.h"

using namespace calibration_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using InitialGuess = SolveRig;

// A right ascension of exactly 0 counts as no guess, and a missing catalogue also refuses the
// load. In both cases the status says what is needed and the old star list stays.
TEST_F(InitialGuess, LoadFovStarsNeedsCatalogueAndARightAscension) {
    struct Case {
        double ra0_rad;
        bool catalogue;
        bool loads;
    };
    const Case cases[] = {
        {0.0, true, false},
        {1.0, false, false},
        {std::numeric_limits<double>::quiet_NaN(), true, true},  // NaN is not 0: it counts as a guess
        {1.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ra0_rad);
        CalibrationPageState& s = page->session;
        s.catalog_loaded = c.catalogue;
        // Three blank stars mark the old list: a refusal must leave all three, while a successful
        // load replaces them.
        s.catalog_stars.assign(3, CatalogStar{});
        s.solution.pointing.ra0_rad = c.ra0_rad;
        s.solution.pointing.dec0_rad = 0.5;
        LoadFovStars(s);
        if (!c.loads) {
            EXPECT_EQ(s.status, "Need catalog and initial RA/Dec guess");
            EXPECT_EQ(s.catalog_stars.size(), 3u);
            continue;
        }
        EXPECT_EQ(s.status, "FOV: " + std::to_string(s.catalog_stars.size()) + " stars loaded");
        // With NaN as the centre no distance can be compared, so only the status is checked for
        // that case.
        if (std::isnan(c.ra0_rad)) continue;
        ASSERT_FALSE(s.catalog_stars.empty());
        for (const CatalogStar& star : s.catalog_stars) {
            EXPECT_LE(star.vmag, s.max_catalog_mag);
            // The small extra term absorbs rounding for a star right at the edge of the circle.
            EXPECT_LE(AngularSeparation(star.ra_rad, star.dec_rad, 1.0, 0.5), 40.0 * astro::kDegToRad + 1e-12);
        }
    }
}

TEST_F(InitialGuess, ApplyPointsAtTheGuessAndKeepsItWithTheCamera) {
    CalibrationPageState& s = page->session;
    s.has_initial_guess = false;
    // An odd scale that no field of view produces here, so its survival shows that the scale was
    // left alone.
    s.solution.pointing.scale_x = s.solution.pointing.scale_y = 7.0;
    // An earlier fit's position angle must not survive the guess.
    s.solution.pointing.roll_rad = s.solution.pointing.pos_angle_ref_rad = 0.3;
    // Nor an AutoSolve fit's way of seeing places: the guess is made in the session's.
    s.solution.pointing.refraction = false;
    s.fov_horiz_deg = 90.0;
    s.az_deg = 0.0;
    s.el_deg = 45.0;
    ApplyInitialGuess(s);

    EXPECT_TRUE(s.has_initial_guess);
    EXPECT_EQ(s.status, "Guess applied: Az=0.0 El=45.0 → " + std::to_string(s.catalog_stars.size()) + " catalog stars");
    const SkyFitPointing& p = s.solution.pointing;
    // For a guess due north at 45 degrees the roll is a quarter turn, in place of the old 0.3;
    // both angles have to agree.
    EXPECT_NEAR(p.roll_rad, astro::kPi / 2.0, 1e-12);
    EXPECT_NEAR(p.pos_angle_ref_rad, astro::kPi / 2.0, 1e-12);
    EXPECT_EQ(p.scale_x, 7.0);  // no image: the scales stay
    ASSERT_GT(s.catalog_stars.size(), 100u);
    // The radius of 67.5 degrees is three quarters of the 90 degree field set above.
    for (const CatalogStar& star : s.catalog_stars)
        EXPECT_LE(AngularSeparation(star.ra_rad, star.dec_rad, p.ra0_rad, p.dec0_rad), 67.5 * astro::kDegToRad + 1e-12);
    // The centre lies where the guess says at the session's moment.
    double alt = 0.0;
    double az = 0.0;
    // The guess went from the horizon to right ascension and declination. Converting back with the
    // session's time, site and refraction has to give the typed 45 and 0 degrees again.
    J2000ToHorizontal(s.proj_ctx.jd, s.proj_ctx.lat_rad, s.proj_ctx.lon_rad, s.proj_ctx.refraction, p.ra0_rad,
                      p.dec0_rad, alt, az);
    EXPECT_NEAR(alt / astro::kDegToRad, 45.0, 1e-6);
    // North may come back as 0 or just under 360. The remainder maps 359.9999999 to -0.0000001, so
    // both pass.
    EXPECT_NEAR(std::remainder(az / astro::kDegToRad, 360.0), 0.0, 1e-6);
    // Checked first because the next line means something only if the session refracts: the
    // solution's flag was set to false above and must have been taken over from the session.
    ASSERT_TRUE(s.proj_ctx.refraction);
    EXPECT_TRUE(p.refraction);
    EXPECT_DOUBLE_EQ(p.alt_center_rad, alt);

    // The guess has to reach both the config in memory and the stored row; StoredCamera reads the
    // latter.
    EXPECT_EQ(TheAppConfig.cameras[0].fovHorizDeg, 90.0);
    EXPECT_EQ(TheAppConfig.cameras[0].elevationDeg, 45.0);
    const CameraConfig stored = StoredCamera();
    EXPECT_EQ(stored.fovHorizDeg, 90.0);
    EXPECT_EQ(stored.azimuthDeg, 0.0);
    EXPECT_EQ(stored.elevationDeg, 45.0);
}

TEST_F(InitialGuess, ApplyWithAnImageSetsTheScaleFromTheFieldOfView) {
    UseSceneImage();
    CalibrationPageState& s = page->session;
    s.fov_horiz_deg = kFovDeg;
    s.az_deg = kAzDeg;
    s.el_deg = kElDeg;
    ApplyInitialGuess(s);
    // The scale is in arcseconds per pixel: the field in degrees times 3600, divided by the image
    // width. A field of 90 degrees would give 168.75. Both axes use the width, so pixels are
    // square.
    EXPECT_DOUBLE_EQ(s.solution.pointing.scale_x, kFovDeg * 3600.0 / 1920.0);
    EXPECT_DOUBLE_EQ(s.solution.pointing.scale_y, kFovDeg * 3600.0 / 1920.0);
    const SkyFitPointing& truth = Scene().config.solution.pointing;
    // The angles are those the scene was made with, so the guess must land on the scene's true
    // centre.
    EXPECT_LT(
        AngularSeparation(s.solution.pointing.ra0_rad, s.solution.pointing.dec0_rad, truth.ra0_rad, truth.dec0_rad),
        1e-6);
}

TEST_F(InitialGuess, AFailingCameraRowIsReportedAndTheStationRuns) {
    camera->ResetStopRequest();
    ASSERT_TRUE(camera->Start());
    {
        // The trigger makes each update of a camera row fail with a text the test can look for in
        // the status. The block closes this connection before the guess is applied.
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER camera_locked BEFORE UPDATE ON camera BEGIN SELECT RAISE(ABORT, 'camera row locked'); "
            "END");
    }
    CalibrationPageState& s = page->session;
    s.fov_horiz_deg = 33.0;
    ApplyInitialGuess(s);
    EXPECT_THAT(s.status, StartsWith("Camera row not saved: "));
    EXPECT_THAT(s.status, HasSubstr("camera row locked"));
    // The session takes the guess although the row was not saved; a database error costs only the
    // storing.
    EXPECT_TRUE(s.has_initial_guess);
    EXPECT_TRUE(camera->Running());
    // Trying the lock shows that the failed save gave the mutex back, and holding it guards the
    // read of the shared error text. It is released before StoredCamera reads the row.
    std::unique_lock<std::mutex> lock(DataBaseMutex, std::try_to_lock);
    ASSERT_TRUE(lock.owns_lock());
    EXPECT_THAT(LastDatabaseError, StartsWith("UpdateCamera: "));
    lock.unlock();
    // The row still has its old field of 70 degrees, not the 33 just applied.
    EXPECT_EQ(StoredCamera().fovHorizDeg, 70.0);
}

TEST_F(InitialGuess, TimeUpdateStartsThePairingOverAndKeepsThePointing) {
    UseSceneImage();
    CalibrationPageState& s = page->session;
    s.solution.pointing = Scene().config.solution.pointing;
    // Leftovers of an earlier pairing, with ids and a mode that differ from their starting values,
    // so each reset is visible.
    s.observations.resize(4);
    s.matches.resize(2);
    s.residuals.resize(2);
    s.next_obs_id = 9;
    s.selected_obs_id = s.match_obs_id = 3;
    s.match_mode = 1;
    // Kept for an exact comparison: the update may reload stars for the new time but not touch any
    // part of the fit.
    const SkyFitSolution before = s.solution;
    UpdateTimeOnly(s);
    EXPECT_TRUE(SameBits(s.solution, before));
    EXPECT_TRUE(s.observations.empty());
    EXPECT_TRUE(s.matches.empty());
    EXPECT_TRUE(s.residuals.empty());
    // Numbering starts again at 1 and a selection of -1 means none, so no id refers to a star that
    // was removed.
    EXPECT_EQ(s.next_obs_id, 1);
    EXPECT_EQ(s.selected_obs_id, -1);
    EXPECT_EQ(s.match_mode, 0);
    EXPECT_THAT(s.status,
                StartsWith("Time updated, " + std::to_string(s.catalog_stars.size()) + " catalog stars loaded, Roll="));
    // Every star the frame shows is offered.
    for (const star_field::TruthStar& t : Scene().field.truth) {
        // The scene's ids are matched against the catalogue's hr numbers, and one offered star
        // with that number is enough.
        bool offered = false;
        for (const CatalogStar& star : s.catalog_stars) offered = offered || star.hr == t.id;
        EXPECT_TRUE(offered) << t.id;
    }
}

TEST_F(InitialGuess, TheCameraGuessIsTakenUntilAGuessIsApplied) {
    CalibrationPageState& s = page->session;
    GuessSection guess;
    // The first call finds a camera id it has not seen, copies that camera's stored guess and
    // remembers the id, so later calls for the same camera copy nothing.
    TakeCameraGuess(guess, s);
    EXPECT_EQ(guess.last_camera_id, camera_.id);
    EXPECT_EQ(s.fov_horiz_deg, 70.0);
    EXPECT_EQ(s.az_deg, 10.0);
    EXPECT_EQ(s.el_deg, 80.0);

    s.fov_horiz_deg = 50.0;
    TakeCameraGuess(guess, s);  // same camera: the typed value stays
    EXPECT_EQ(s.fov_horiz_deg, 50.0);

    s.camera_index = 4;  // outside the list: no camera
    TakeCameraGuess(guess, s);
    EXPECT_EQ(guess.last_camera_id, -1);
    // Going from no camera back to the first is a change of id, which would normally copy 70
    // degrees again. The applied guess prevents that: the id is updated, but the field stays at
    // 50.
    s.has_initial_guess = true;
    s.camera_index = 0;
    TakeCameraGuess(guess, s);
    EXPECT_EQ(guess.last_camera_id, camera_.id);
    EXPECT_EQ(s.fov_horiz_deg, 50.0);
}

TEST_F(InitialGuess, TheClockIsClampedAndTheTimeUpdateWaitsForAPointing) {
    UiHarness ui;
    ui.SetTimeZone("UTC");
    ui.SetDrawInWindow([this] { DrawInitialGuessSection(*page); });
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Initial Guess"));
    CalibrationPageState& s = page->session;
    EXPECT_EQ(s.fov_horiz_deg, 70.0);  // the camera's stored guess
    // kMoment is 2023-11-14 22:13:20 UTC; each field is typed over and left.
    const char* typed[][2] = {{"22", "25"}, {"13", "61"}, {"20", "61"}};
    for (const auto& field : typed) {
        ASSERT_TRUE(ui.ClickText(field[0])) << field[0];
        ui.TypeText(field[1]);
        ui.Frame();
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame();
    }
    // 1699920000 is midnight UTC of that day, 80000 seconds before 22:13:20; 86399 is the last
    // second of a day.
    EXPECT_EQ(s.obs_time_unix, 1699920000.0 + 86399.0);  // 23:59:59 that day

    s.status = "before";
    ASSERT_TRUE(ui.ClickText("Update Time Only (Verify)"));
    EXPECT_EQ(s.status, "before");  // no guess and no fit yet
    // A converged fit is enough without an applied guess. The frame after it lets the section draw
    // with the new flag before the click.
    s.solution.converged = true;
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Update Time Only (Verify)"));
    EXPECT_THAT(s.status, StartsWith("Time updated, "));
}

// A time out of every calendar (1e30 from an imported session) shows "--"
// and is never written back; "Now" still replaces it.
TEST_F(InitialGuess, AnUnusableTimeShowsDashesAndIsKept) {
    UiHarness ui;
    ui.SetTimeZone("UTC");
    ui.SetDrawInWindow([this] { DrawInitialGuessSection(*page); });
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Initial Guess"));
    CalibrationPageState& s = page->session;
    // Both values are finite numbers, so a test for NaN or infinity would not catch them; it is
    // the calendar conversion that has no date for them.
    for (double t : {1e30, 1e17}) {
        s.obs_time_unix = t;
        // Drawing more than once gives the time fields a chance to write back what they show,
        // which must not happen.
        ui.Frames(2);
        EXPECT_TRUE(ui.HasText("--")) << t;
        // Calendar years are counted from 1900 in the C library, so an empty broken-down time
        // would show that year.
        EXPECT_FALSE(ui.HasText("1900")) << t;
        EXPECT_EQ(s.obs_time_unix, t);
    }
    ASSERT_TRUE(ui.ClickText("Now"));
    // The bounds accept a present time in seconds and rule out both the old values and a time in
    // milliseconds.
    EXPECT_GT(s.obs_time_unix, 1.7e9);
    EXPECT_LT(s.obs_time_unix, 1e12);
}

}  // namespace
