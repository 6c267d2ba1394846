// The camera configuration fragment: its exact text, when there is none, and
// when the cached text is rebuilt.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "astro/time_coords.h"
#include "ui/pages/calibration/config_fragment.h"

namespace {

// Fixture for the tests of BuildConfigFragment and UpdateConfigFragment. Both take a page state
// and a camera id, and the camera's values come from the global TheAppConfig, so every test starts
// from a fresh config with two cameras and a page state with a known pointing. Camera 7 is the one
// exported; tests then change one input at a time.
class ConfigFragment : public ::testing::Test {
protected:
    void SetUp() override {
        TheAppConfig = AppConfig();
        s = CalibrationPageState();
        // Camera 3 comes first in the list with another model text, so picking the camera by
        // position instead of by id would put "radial3" into the golden text.
        CameraConfig other;
        other.id = 3;
        other.calibModel = "radial3";
        CameraConfig camera;
        camera.id = 7;
        camera.activeCalibrationId = 12;
        camera.calibModel = "poly3+radial3 东";
        TheAppConfig.cameras = {other, camera};
        s.width = 1920;
        s.height = 1080;
        // These values are exact in binary and print short. Only the roll becomes long in the
        // export, because it is turned into degrees: 0.5 rad is 28.64788975654116.
        s.solution.pointing.ra0_rad = 1.0;
        s.solution.pointing.dec0_rad = 0.25;
        s.solution.pointing.roll_rad = 0.5;
        s.solution.pointing.scale_x = 60.0;
        s.solution.pointing.scale_y = 60.0;
        s.solution.rms_px = 0.375;
        // JSON has no NaN, so this field shows how it is written. NaN also differs from itself, so
        // a cache comparing with == would rebuild on each call.
        s.solution.mag_lev = std::numeric_limits<double>::quiet_NaN();
    }
    // The config is global and outlives the fixture; cameras left in it would be seen by later
    // tests in the same process.
    void TearDown() override { TheAppConfig = AppConfig(); }

    CalibrationPageState s;
};

// An unconverged session still exports; keys in byte order, whole numbers
// keep ".0", NaN is null, the model text passes unescaped; the session's
// own pointing is left as it was.
TEST_F(ConfigFragment, GoldenText) {
    // Two pointing values here are not those of the session: pos_angle_ref_rad repeats the roll
    // (0.5) and f_scale_px_per_deg repeats the scale (60.0), while both are 0.0 in the page state.
    const std::string expected = R"({
  "activeCalibrationId": 12,
  "calibCenterDec": 0.25,
  "calibCenterRa": 1.0,
  "calibEnabled": true,
  "calibModel": "poly3+radial3 东",
  "calibRmsPx": 0.375,
  "calibRollDeg": 28.64788975654116,
  "calibScaleX": 60.0,
  "calibScaleY": 60.0,
  "calibration": {
    "enabled": true,
    "solution": {
      "color_term": 0.0,
      "converged": false,
      "distortion": {
        "asymmetry_corr": false,
        "equal_aspect": true,
        "force_distortion_centre": false,
        "params": [],
        "params_fwd_x": [],
        "params_fwd_y": [],
        "params_rev_x": [],
        "params_rev_y": [],
        "type": 0
      },
      "gamma_est": 1.0,
      "inliers": 0,
      "mag_lev": null,
      "mag_lev_stddev": 0.0,
      "photom_valid": false,
      "pointing": {
        "alt_center_rad": 0.0,
        "az_center_rad": 0.0,
        "dec0_rad": 0.25,
        "f_scale_px_per_deg": 60.0,
        "hour_angle_ref_rad": 0.0,
        "pos_angle_ref_rad": 0.5,
        "ra0_rad": 1.0,
        "ref_time_unix": 0.0,
        "refraction": true,
        "roll_rad": 0.5,
        "rotation_from_horiz_rad": 0.0,
        "scale_x": 60.0,
        "scale_y": 60.0
      },
      "rms_arcsec": 0.0,
      "rms_px": 0.375,
      "total": 0,
      "vignetting_coeff": 0.001
    },
    "version": 1
  }
})";
    EXPECT_EQ(BuildConfigFragment(s, 7), expected);
    // The two derived values must land in a copy; writing them to the session would turn these
    // zeros into 0.5 and 60.0.
    EXPECT_EQ(s.solution.pointing.pos_angle_ref_rad, 0.0);
    EXPECT_EQ(s.solution.pointing.f_scale_px_per_deg, 0.0);
}

// The exported centre's horizon is the one of the way the solution was
// fitted: an AutoSolve fit on true places under a refracting session has none.
TEST_F(ConfigFragment, HorizonValuesFollowTheSolutionsRefraction) {
    // The session refracts in both passes, so the pass with false tells the solution's own flag
    // from the session's.
    s.proj_ctx = ProjectionContext{0.7, 0.2, 2461000.5, true};
    for (const bool refraction : {false, true}) {
        SCOPED_TRACE(refraction);
        s.solution.pointing.refraction = refraction;
        const nlohmann::json pointing =
            nlohmann::json::parse(BuildConfigFragment(s, 7)).at("calibration").at("solution").at("pointing");
        double alt = 0.0;
        double az = 0.0;
        // Expected values come from the same conversion, at the fixture's centre (1.0, 0.25) and
        // with the loop's flag. An export using the session's flag would agree in the second pass
        // and fail in the first.
        J2000ToHorizontal(s.proj_ctx.jd, s.proj_ctx.lat_rad, s.proj_ctx.lon_rad, refraction, 1.0, 0.25, alt, az);
        EXPECT_EQ(pointing.at("refraction").get<bool>(), refraction);
        EXPECT_DOUBLE_EQ(pointing.at("alt_center_rad").get<double>(), alt);
        EXPECT_DOUBLE_EQ(pointing.at("az_center_rad").get<double>(), az);
    }
}

// Each case breaks one requirement and keeps the others valid; the result is then an empty string,
// not a fragment with gaps.
TEST_F(ConfigFragment, NothingToExport) {
    struct Case {
        const char* what;
        int camera_id;
        int width;
        int height;
    };
    for (const Case& c : {Case{"no camera", -1, 1920, 1080}, Case{"unknown camera", 4, 1920, 1080},
                          Case{"no image width", 7, 0, 1080}, Case{"no image height", 7, 1920, 0}}) {
        s.width = c.width;
        s.height = c.height;
        EXPECT_EQ(BuildConfigFragment(s, c.camera_id), "") << c.what;
    }
}

// The cached text follows every input it was built from, not only the RMS,
// and stays put while nothing changed (a NaN included).
TEST_F(ConfigFragment, CacheRebuildsWhenAnInputChanges) {
    // The id is passed by reference so that a case can switch the camera as well as alter the
    // state or the global config.
    struct Case {
        const char* what;
        std::function<void(CalibrationPageState&, int&)> change;
        bool rebuilds;
    };
    // Adding 1e-12 to 0.375 does change the double, whose neighbours there are about 5.6e-17
    // apart, yet a comparison with a tolerance of 1e-9 would miss it. Index 1 in the config is
    // camera 7, the one being exported.
    const std::vector<Case> cases = {
        {"nothing", [](CalibrationPageState&, int&) {}, false},
        {"rms below 1e-9", [](CalibrationPageState& s, int&) { s.solution.rms_px += 1e-12; }, true},
        {"centre, same rms", [](CalibrationPageState& s, int&) { s.solution.pointing.ra0_rad += 0.01; }, true},
        {"distortion", [](CalibrationPageState& s, int&) { s.solution.distortion.type = 1; }, true},
        {"image size", [](CalibrationPageState& s, int&) { s.width = 1280; }, true},
        {"site", [](CalibrationPageState& s, int&) { s.proj_ctx.lat_rad = 0.7; }, true},
        {"time", [](CalibrationPageState& s, int&) { s.proj_ctx.jd = 2461000.5; }, true},
        {"camera", [](CalibrationPageState&, int& id) { id = 3; }, true},
        {"active calibration", [](CalibrationPageState&, int&) { TheAppConfig.cameras[1].activeCalibrationId = 13; },
         true},
        {"model text", [](CalibrationPageState&, int&) { TheAppConfig.cameras[1].calibModel = "radial5"; }, true},
    };
    for (const Case& c : cases) {
        // Called by hand because the framework runs it once per test, not per case; without it,
        // changes to the state and the global config would pile up.
        SetUp();
        FragmentCache cache;
        int camera_id = 7;
        // The first call fills the cache and the second must find nothing to do. Only then does a
        // rebuild after the change prove that the change caused it.
        ASSERT_TRUE(UpdateConfigFragment(cache, s, camera_id, false));
        ASSERT_FALSE(UpdateConfigFragment(cache, s, camera_id, false)) << c.what;
        c.change(s, camera_id);
        EXPECT_EQ(UpdateConfigFragment(cache, s, camera_id, false), c.rebuilds) << c.what;
        // Compared with a fresh build in the unchanged case too, so a cache that wrongly keeps old
        // text fails here even if its return value looks right.
        EXPECT_EQ(cache.text, BuildConfigFragment(s, camera_id)) << c.what;
        EXPECT_EQ(cache.camera_id, camera_id) << c.what;
        EXPECT_EQ(cache.rms_px, s.solution.rms_px) << c.what;
    }
}

// An empty fragment is asked again on the next call; a forced one always.
TEST_F(ConfigFragment, EmptyTextIsRebuiltAndRefreshForces) {
    FragmentCache cache;
    s.width = 0;
    // True means that a build ran, not that there is text: the width of 0 makes the result empty.
    EXPECT_TRUE(UpdateConfigFragment(cache, s, 7, false));
    EXPECT_EQ(cache.text, "");
    s.width = 1920;
    EXPECT_TRUE(UpdateConfigFragment(cache, s, 7, false));
    EXPECT_NE(cache.text, "");
    // No input changed since the previous call, so only the last argument can cause this rebuild.
    EXPECT_TRUE(UpdateConfigFragment(cache, s, 7, true));
}

}  // namespace
