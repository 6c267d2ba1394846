// Observation time, the initial guess of a solved pointing, and the
// calibration a new image takes over from its camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/app_state.h"
#include "app/published_app_config.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "platform/wall_clock.h"
#include "tests/ui/pages/calibration/calibration_rig.h"
#include "ui/pages/calibration/observation_time.h"

namespace {

// NaN compares false with every number, so a check such as t <= 0 does not reject it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kT = 1.7e9;  // 2023-11-14

double Deg(double rad) {
    return rad / astro::kDegToRad;
}

TEST(ObservationTime, FirstPositiveTimeTakesTheFirstUsable) {
    struct Case {
        double a, b, c, expected;
    };
    // Infinity is greater than zero but still counts as unusable, so the fourth row falls through
    // to kT. When no argument is usable the result is 0.0, as in the second row.
    const Case cases[] = {
        {0.0, kNaN, kT, kT},   {-5.0, 0.0, 0.0, 0.0},      {kT, kT + 1, kT + 2, kT},
        {kInf, -kInf, kT, kT}, {kNaN, kT + 1, kT, kT + 1},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstPositiveTime(c.a, c.b, c.c), c.expected) << c.a << " " << c.b;
}

// Times a time_t cannot hold, or the calendar cannot express, give no
// local time instead of an undefined conversion.
TEST(ObservationTime, LocalTimeOnlyForTimesTheCalendarHolds) {
    // Zero and negative times are valid here, unlike in FirstPositiveTime. 9.3e18 is just above
    // the largest signed 64-bit value, about 9.22e18. 1e17 fits in 64 bits but lies some 3.2
    // billion years ahead, more than the int tm_year can hold.
    const struct {
        double t;
        bool usable;
    } cases[] = {{kT, true},      {0.0, true},   {-86400.0, true}, {1e30, false}, {-1e30, false},
                 {9.3e18, false}, {1e17, false}, {kNaN, false},    {kInf, false}, {-kInf, false}};
    for (const auto& c : cases) {
        std::tm local{};
        EXPECT_EQ(ToLocalTime(c.t, local), c.usable) << c.t;
    }
    std::tm local{};
    ASSERT_TRUE(ToLocalTime(kT, local));
    // tm_year counts from 1900, so 2023 gives 123. The date is in mid-November, so no time zone
    // can move it into another year.
    EXPECT_EQ(local.tm_year, 123);
}

TEST(ObservationTime, UnusableTimesNeverReachTheContext) {
    CalibrationPageState s;
    ProjectionContext ctx{0.0, 0.0, 0.0, true};
    // A rejected time must leave both outputs untouched, which the two zero checks below confirm.
    for (double t : {0.0, -1.0, kNaN, kInf}) EXPECT_FALSE(SetObservationTime(t, 23.0, 110.0, s, ctx));
    EXPECT_EQ(ctx.jd, 0.0);
    EXPECT_EQ(s.timestamp_unix, 0.0);

    ASSERT_TRUE(SetObservationTime(kT, 23.0, 110.0, s, ctx));
    EXPECT_EQ(s.timestamp_unix, kT);
    // 2440587.5 is the Julian date of the Unix epoch; 1.7e9 / 86400 is about 19675.926 days, which
    // gives about 2460263.426.
    EXPECT_DOUBLE_EQ(ctx.jd, kT / 86400.0 + 2440587.5);
    EXPECT_DOUBLE_EQ(ctx.lat_rad, 23.0 * 0.017453292519943295);
    EXPECT_DOUBLE_EQ(ctx.lon_rad, 110.0 * 0.017453292519943295);
    EXPECT_TRUE(ctx.refraction);
}

TEST(ObservationTime, RefreshPrefersTypedThenImageThenNow) {
    // Both coordinates are whole numbers, which a float holds exactly, so the comparison in double
    // below does not suffer from rounding.
    EditAppConfig([&](AppConfig& c) {
        c.station.latitude = 40.0f;
        c.station.longitude = -3.0f;
    });
    CalibrationPageState s;
    // The typed time wins over an image time 100 seconds later and is then written over it, so the
    // two cannot disagree afterwards.
    s.obs_time_unix = kT;
    s.timestamp_unix = kT + 100;
    EXPECT_EQ(RefreshObservationTime(s), kT);
    // Image time, observation time and the context's date now agree.
    EXPECT_EQ(s.timestamp_unix, kT);
    EXPECT_DOUBLE_EQ(s.proj_ctx.jd, UnixToJulianDate(kT));
    EXPECT_DOUBLE_EQ(s.proj_ctx.lat_rad, 40.0 * astro::kDegToRad);

    s.obs_time_unix = 0.0;
    s.timestamp_unix = kT + 100;
    EXPECT_EQ(RefreshObservationTime(s), kT + 100);
    EXPECT_EQ(s.obs_time_unix, kT + 100);

    // NaN and 0 are both unusable, which leaves the clock. The result is in whole seconds, hence
    // the rounded lower bound, and two seconds of slack allow for a slow run.
    s.obs_time_unix = kNaN;
    s.timestamp_unix = 0.0;
    const double before = std::floor(UnixNow());
    const double t = RefreshObservationTime(s);
    EXPECT_GE(t, before);
    EXPECT_LE(t, before + 2);
    EXPECT_EQ(t, std::floor(t));
}

ProjectionContext Site() {
    return ProjectionContext{45.0 * astro::kDegToRad, 10.0 * astro::kDegToRad, UnixToJulianDate(kT), false};
}

// The pointing that sits at (az, alt) over Site() at kT.
SkyFitSolution PointingAt(double az_deg, double alt_deg) {
    const ProjectionContext ctx = Site();
    SkyFitSolution solution;
    // Altitude is passed before azimuth here, the reverse of this helper's own parameters.
    // Refraction is off, as it is in Site(), so that converting back gives the same angles.
    HorizontalToJ2000(ctx.jd, ctx.lat_rad, ctx.lon_rad, false, alt_deg * astro::kDegToRad, az_deg * astro::kDegToRad,
                      solution.pointing.ra0_rad, solution.pointing.dec0_rad);
    solution.pointing.scale_x = 180.0;
    return solution;
}

TEST(InitialGuess, ASolvedPointingGivesTimeFieldAzimuthAndElevation) {
    InitialGuess g;
    ASSERT_TRUE(ToInitialGuess(PointingAt(135.0, 50.0), Site(), 1920, g));
    EXPECT_NEAR(g.obs_time_unix, kT, 1e-3);  // from the context's date
    // The scale is in arcseconds per pixel: 1920 * 180 / 3600 = 96 degrees across the image.
    EXPECT_DOUBLE_EQ(g.fov_horiz_deg, 1920 * 180.0 / 3600.0);
    EXPECT_NEAR(g.az_deg, 135.0, 1e-6);
    EXPECT_NEAR(g.el_deg, 50.0, 1e-6);

    // The pointing's own time comes first.
    SkyFitSolution timed = PointingAt(135.0, 50.0);
    // The right ascension stays fixed while the sky turns about 15 degrees in an hour, so the
    // azimuth must move away from 135 if this time is used instead of the context's date.
    timed.pointing.ref_time_unix = kT + 3600;
    ASSERT_TRUE(ToInitialGuess(timed, Site(), 1920, g));
    EXPECT_EQ(g.obs_time_unix, kT + 3600);
    EXPECT_GT(std::fabs(g.az_deg - 135.0), 1.0);
}

TEST(InitialGuess, DueNorthIsZeroNeverThreeSixtyOrNegative) {
    // After the round trip each of these may land slightly on either side of north, where a plain
    // wrap could give a negative angle or 360.
    for (double az : {0.0, 1e-12, -1e-12, 359.9999999999}) {
        InitialGuess g;
        ASSERT_TRUE(ToInitialGuess(PointingAt(az, 30.0), Site(), 100, g)) << az;
        EXPECT_GE(g.az_deg, 0.0) << az;
        EXPECT_LT(g.az_deg, 360.0) << az;
        // Adding 180 before the wrap moves north away from the seam: 0.0 and 359.9999999999 both
        // come out next to 180.
        EXPECT_NEAR(std::fmod(g.az_deg + 180.0, 360.0), 180.0, 1e-6) << az;
        // Negative zero passes the >= 0 check above, so its sign is tested separately.
        EXPECT_FALSE(std::signbit(g.az_deg)) << az;
    }
}

TEST(InitialGuess, UnusableInputsGiveNoGuess) {
    struct Case {
        const char* what;
        double scale_x;
        double lat;
        double jd;
        int width;
        double ra;
    };
    const double jd = UnixToJulianDate(kT);
    // Each row spoils one input and leaves the others usable, so the refusal can come only from
    // that one.
    const Case cases[] = {
        {"scale 0", 0.0, 0.7, jd, 100, 1.0},        {"scale NaN", kNaN, 0.7, jd, 100, 1.0},
        {"no latitude", 180.0, kNaN, jd, 100, 1.0}, {"no time", 180.0, 0.7, 0.0, 100, 1.0},
        {"no width", 180.0, 0.7, jd, 0, 1.0},       {"ra infinite", 180.0, 0.7, jd, 100, kInf},
    };
    for (const Case& c : cases) {
        SkyFitSolution solution;
        solution.pointing.ra0_rad = c.ra;
        solution.pointing.dec0_rad = 0.3;
        solution.pointing.scale_x = c.scale_x;
        // Distinct starting values would reveal a partly written guess; the field of view is the
        // second member and must still be 2.
        InitialGuess g{1, 2, 3, 4};
        EXPECT_FALSE(ToInitialGuess(solution, ProjectionContext{c.lat, 0.2, c.jd, true}, c.width, g)) << c.what;
        EXPECT_EQ(g.fov_horiz_deg, 2) << c.what;
    }

    CalibrationPageState s;
    s.width = 1920;
    s.solution.pointing.scale_x = 0.0;
    s.fov_horiz_deg = 77.0;
    EXPECT_FALSE(InitialGuessFromSolution(s));
    EXPECT_EQ(s.fov_horiz_deg, 77.0);
}

TEST(InitialGuess, FromSolutionFillsTheGuessFieldsAndTheContext) {
    // Set to the same place as Site(), because the session's context takes its position from the
    // station configuration when the time is refreshed.
    EditAppConfig([&](AppConfig& c) {
        c.station.latitude = 45.0f;
        c.station.longitude = 10.0f;
    });
    CalibrationPageState s;
    s.width = 1920;
    s.solution = PointingAt(200.0, 35.0);
    s.solution.pointing.ref_time_unix = kT;
    s.proj_ctx = Site();
    s.proj_ctx.refraction = false;
    ASSERT_TRUE(InitialGuessFromSolution(s));
    EXPECT_EQ(s.obs_time_unix, kT);
    EXPECT_EQ(s.timestamp_unix, kT);
    EXPECT_DOUBLE_EQ(s.fov_horiz_deg, 96.0);
    EXPECT_NEAR(s.az_deg, 200.0, 1e-4);
    EXPECT_NEAR(s.el_deg, 35.0, 1e-4);
    // Filling the guess fields does not raise this flag; inheriting a calibration does, and there
    // it blocks a second inheritance.
    EXPECT_FALSE(s.has_initial_guess);
}

class Inheritance : public calibration_rig::CameraRig {
protected:
    CalibrationPageState session_;
    void SetUp() override {
        CameraRig::SetUp();
        // No page is drawn in these tests, so the catalogue that the first frame would load is put
        // in by hand.
        session_.catalog = GetBrightStarCatalog();
        session_.catalog_loaded = true;
    }
};

TEST_F(Inheritance, ALiveFrameSixHoursLaterTurnsTheRightAscension) {
    const calibration_rig::InheritedSky sky = calibration_rig::MakeInheritedSky(kT);
    calibration_rig::AddCamera(7, "Roof");
    calibration_rig::EmbedCalibration(7, sky.stored);
    session_.timestamp_unix = kT;
    InheritActiveCalibration(session_);

    const SkyFitPointing& p = session_.solution.pointing;
    // The difference of two angles may be negative; adding two full turns before fmod brings it
    // into 0 to 360.
    const double moved = std::fmod(Deg(p.ra0_rad - sky.stored.pointing.ra0_rad) + 720.0, 360.0);
    // The sky turns about 15.041 degrees an hour, so six hours give 6 * 15.041 = 90.246.
    EXPECT_NEAR(moved, 90.246, 0.001);
    EXPECT_NEAR(p.ra0_rad, sky.config.solution.pointing.ra0_rad, 1e-9);
    EXPECT_GE(p.ra0_rad, 0.0);
    EXPECT_LT(p.ra0_rad, astro::kTwoPi);
    EXPECT_EQ(p.dec0_rad, sky.stored.pointing.dec0_rad);
    EXPECT_EQ(p.roll_rad, sky.stored.pointing.roll_rad);
    EXPECT_EQ(p.ref_time_unix, kT);
    EXPECT_EQ(session_.solution.distortion.params_rev_x, sky.stored.distortion.params_rev_x);
    // The solution was taken over and not fitted to this image, so it must not count as converged.
    EXPECT_FALSE(session_.solution.converged);
    EXPECT_TRUE(session_.has_initial_guess);
    EXPECT_FALSE(session_.catalog_stars.empty());
    EXPECT_EQ(session_.status, "Inherited active calibration (distortion + pointing, time-rotated)");
}

TEST_F(Inheritance, AnImageFileKeepsThePointingAsStored) {
    const calibration_rig::InheritedSky sky = calibration_rig::MakeInheritedSky(kT);
    calibration_rig::AddCamera(7, "Roof");
    calibration_rig::EmbedCalibration(7, sky.stored);
    // timestamp_unix is still 0, so the turn since the stored time cannot be computed and the
    // pointing is copied as it is.
    InheritActiveCalibration(session_);
    EXPECT_EQ(session_.solution.pointing.ra0_rad, sky.stored.pointing.ra0_rad);
    EXPECT_EQ(session_.solution.pointing.ref_time_unix, sky.stored.pointing.ref_time_unix);
    EXPECT_EQ(session_.status,
              "Inherited active calibration (image time unknown \u2014 pan overlay with A/D/W/S keys)");
}

TEST_F(Inheritance, NothingHappensWithoutACameraACalibrationOrWhenWorkHasBegun) {
    const calibration_rig::InheritedSky sky = calibration_rig::MakeInheritedSky(kT);
    calibration_rig::AddCamera(7, "Roof");
    calibration_rig::AddCamera(8, "Yard");
    calibration_rig::EmbedCalibration(7, sky.stored);
    SkyFitSolution flat = sky.stored;
    flat.pointing.scale_x = 0.0;
    calibration_rig::EmbedCalibration(8, flat);

    struct Case {
        const char* what;
        int camera_index;
        bool has_guess;
        bool matched;
    };
    // Two cameras exist, so index 2 is just past the end, and index 1 has a calibration with scale
    // 0. The last two rows use the good camera, but a guess or a match already present must not be
    // overwritten.
    const Case cases[] = {
        {"index outside", 2, false, false}, {"negative index", -1, false, false}, {"scale 0", 1, false, false},
        {"guess present", 0, true, false},  {"matches present", 0, false, true},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that nothing carries over from the one before.
        CalibrationPageState s = session_;
        s.camera_index = c.camera_index;
        s.has_initial_guess = c.has_guess;
        if (c.matched) s.matches.push_back(StarMatch{1, 424});
        s.status = "before";
        InheritActiveCalibration(s);
        EXPECT_EQ(s.status, "before") << c.what;
        // 1.0 is the default scale, which shows that the solution was not replaced.
        EXPECT_EQ(s.solution.pointing.scale_x, 1.0) << c.what;
        EXPECT_TRUE(s.catalog_stars.empty()) << c.what;
    }

    // The camera has left the configuration.
    TheAppConfig.cameras.clear();
    CalibrationPageState s = session_;
    // The runtime list still holds the camera at index 0, but without its configuration entry
    // there is no calibration to take over.
    InheritActiveCalibration(s);
    EXPECT_FALSE(s.has_initial_guess);
}

TEST_F(Inheritance, ASecondImageDoesNotInheritAgainUntilReset) {
    const calibration_rig::InheritedSky sky = calibration_rig::MakeInheritedSky(kT);
    calibration_rig::AddCamera(7, "Roof");
    calibration_rig::EmbedCalibration(7, sky.stored);
    session_.timestamp_unix = kT;
    InheritActiveCalibration(session_);
    const double first = session_.solution.pointing.ra0_rad;

    session_.timestamp_unix = kT + 3600;
    // The first call raised has_initial_guess, so the hour that has passed has no effect and the
    // right ascension stays exactly equal.
    InheritActiveCalibration(session_);
    EXPECT_EQ(session_.solution.pointing.ra0_rad, first);

    // The reset lowers the guess flag but keeps the image time of kT + 3600, so the next call
    // turns the pointing by one more hour, 15.041 degrees.
    session_.ResetSession();
    InheritActiveCalibration(session_);
    EXPECT_NEAR(Deg(session_.solution.pointing.ra0_rad - first), 15.041, 0.001);
}

}  // namespace
