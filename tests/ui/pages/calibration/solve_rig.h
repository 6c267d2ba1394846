/*
 * Sets up a camera, a solver and a calibration page so that tests can run fits against a sky whose
 * true pointing is known. Scene renders the star frame from the site, moment and direction
 * constants, and SolveRig gives the page's session the same site and moment. UseSceneImage copies
 * the rendered frame into the page, UseSolver swaps the global backend for one with the options of
 * a case, and StoredCamera reads back what reached the database. SameBits compares whole solutions
 * exactly. The rig fills process globals, so TearDown has to release them.
 */
#pragma once
// The Manual tab's guess, solving and storage over the camera rig's temporary
// base folder and database, one fixture camera in RuntimeCameras and the
// fixture solver loaded through the real plug-in manager; plus a synthetic
// 1920x1080 field with a known pointing and a type-4 lens seen from the
// station at a known moment.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/camera_manager.h"
#include "app/published_app_config.h"
#include "astro/time_coords.h"
#include "capture/meteor_queue.h"
#include "imaging/image_helpers.h"
#include "catalog/bright_star_catalog.h"
#include "sfsolve_fixture.h"
#include "tests/app/camera_rig.h"
#include "tests/support/solve_frames.h"
#include "ui/pages/calibration/calibration_page.h"

namespace calibration_test {

constexpr double kLatDeg = 40.0;
constexpr double kLonDeg = 116.0;
constexpr double kMoment = 1700000000.0;  // unix seconds of the synthetic frame
constexpr double kAzDeg = 150.0;          // where the frame's centre lies
constexpr double kElDeg = 55.0;
constexpr double kFovDeg = 60.0;

// Angles go in as radians and the time as a Julian date: 1700000000 / 86400 + 2440587.5 is about
// 2460263.426.
inline ProjectionContext SiteContext() {
    return ProjectionContext{kLatDeg * astro::kDegToRad, kLonDeg * astro::kDegToRad, UnixToJulianDate(kMoment), true};
}

// The config keeps the true pointing and lens that a fit should recover; the field keeps the
// rendered pixels and the list of drawn stars.
struct SkyScene {
    star_field::StarFieldConfig config;
    star_field::StarField field;
};

// Rendered once per process.
inline const SkyScene& Scene() {
    // A local static is initialised once even if several threads arrive together, and as the
    // function is inline, test files linked into one program share the scene.
    static const SkyScene scene = [] {
        SkyScene s;
        const ProjectionContext ctx = SiteContext();
        s.config = star_field::SixtyDegreeFrame(0.0, 0.0, 0.0);
        SkyFitPointing& p = s.config.solution.pointing;
        // Elevation is passed before azimuth. The direction is converted for the moment in ctx, so
        // the same constants at another time would give another sky position.
        HorizontalToJ2000(ctx.jd, ctx.lat_rad, ctx.lon_rad, true, kElDeg * astro::kDegToRad, kAzDeg * astro::kDegToRad,
                          p.ra0_rad, p.dec0_rad);
        p.roll_rad = p.pos_angle_ref_rad = astro::kPi / 2.0 + 0.004;
        p.ref_time_unix = kMoment;
        // (960, 540) is the middle of the 1920x1080 frame. The centre, roll and reference time are
        // set before this call, and rendering waits until the pointing is final.
        p.Normalize(&ctx, 960.0, 540.0, &s.config.solution.distortion);
        s.config.projection = ctx;
        s.field = star_field::RenderStarField(s.config, GetBrightStarCatalog());
        return s;
    }();
    return scene;
}

// Every field of the two solutions has the same bits.
inline bool SameBits(const SkyFitSolution& a, const SkyFitSolution& b) {
    auto same_list = [](const std::vector<double>& x, const std::vector<double>& y) {
        // Sizes are compared first so that memcmp stays inside both lists. Empty lists skip it
        // because data() may be null then, which memcmp does not accept even for zero bytes.
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
    };
    // Unlike ==, this finds a NaN equal to its own copy and tells 0.0 from -0.0.
    auto same_double = [](double x, double y) { return std::memcmp(&x, &y, sizeof(double)) == 0; };
    const SkyFitDistortion& da = a.distortion;
    const SkyFitDistortion& db = b.distortion;
    // A field added to the solution or the distortion must be added here too, or tests will not
    // notice that it changed.
    return SamePointingBits(a.pointing, b.pointing) && da.type == db.type && same_list(da.params, db.params) &&
           same_list(da.params_fwd_x, db.params_fwd_x) && same_list(da.params_fwd_y, db.params_fwd_y) &&
           same_list(da.params_rev_x, db.params_rev_x) && same_list(da.params_rev_y, db.params_rev_y) &&
           da.equal_aspect == db.equal_aspect && da.force_distortion_centre == db.force_distortion_centre &&
           da.asymmetry_corr == db.asymmetry_corr && same_double(a.rms_px, b.rms_px) &&
           same_double(a.rms_arcsec, b.rms_arcsec) && a.inliers == b.inliers && a.total == b.total &&
           a.converged == b.converged && same_double(a.mag_lev, b.mag_lev) &&
           same_double(a.vignetting_coeff, b.vignetting_coeff) && same_double(a.mag_lev_stddev, b.mag_lev_stddev) &&
           same_double(a.gamma_est, b.gamma_est) && same_double(a.color_term, b.color_term) &&
           a.photom_valid == b.photom_valid;
}

class SolveRig : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        TheAppConfig.station.latitude = static_cast<float>(kLatDeg);
        TheAppConfig.station.longitude = static_cast<float>(kLonDeg);
        // Loading comes before UseSolver and MakeCamPlugin, which both need an entry looked up in
        // Plugins.
        Plugins->LoadDirectory(SfsolveFixtureDir());
        UseSolver("");
        camera_.name = "Roof";
        camera_.type = "ONESHOT";
        camera_.device = "bgr";
        camera_.width = 1920;
        camera_.height = 1080;
        // These three angles differ from the scene's 60, 150 and 55 degrees, so a value taken from
        // the camera record cannot pass for one fitted to the sky.
        camera_.fovHorizDeg = 70.0;
        camera_.azimuthDeg = 10.0;
        camera_.elevationDeg = 80.0;
        camera_.auto_recalibration.enabled = true;
        {
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            DataBaseInstance->InsertCamera(camera_);
        }
        TheAppConfig.cameras.push_back(camera_);
        PublishAppConfig();
        camera = MakeCamPlugin(camera_, &GlobalMeteorQueue(), TheAppConfig.station,
                               FindPluginEntry(Plugins->camera, "ONESHOT"), &Plugins->detector);
        RuntimeCameras.push_back(camera);
        page = std::make_unique<CalibrationPage>();
        CalibrationPageState& s = page->session;
        s.catalog = GetBrightStarCatalog();
        s.catalog_loaded = s.catalog.count > 0;
        SetSessionDistortionModel(s.solution);
        s.obs_time_unix = kMoment;
        // The context holds kMoment as a Julian date, so it has to change together with
        // obs_time_unix.
        s.proj_ctx = SiteContext();
    }

    void TearDown() override {
        // The service is stopped before the page, camera and solver go away, and the backend goes
        // before the base rig because it was created from a plug-in entry.
        if (auto recalibration = TakeRecalibrationService()) recalibration->Stop(1000);
        page.reset();
        camera.reset();
        SolverBackend.reset();
        CameraRig::TearDown();
    }

    // A fresh backend over the fixture solver configured with `options`.
    void UseSolver(const std::string& options) {
        const SkyFitSolverPluginEntry* entry = FindPluginEntry(Plugins->skyfit_solver, "DEFAULT");
        ASSERT_NE(entry, nullptr);
        // Assigning destroys the previous backend, so a pointer taken earlier with
        // SolverBackend.get() must not be used after this.
        SolverBackend = std::make_unique<SkyFitSolverBackend>();
        ASSERT_TRUE(SolverBackend->Create(*entry)) << SolverBackend->last_error;
        ASSERT_TRUE(SolverBackend->Configure(options)) << SolverBackend->last_error;
    }

    // The synthetic frame's size and gray pixels as the session's image.
    void UseSceneImage() {
        page->session.width = Scene().config.width;
        page->session.height = Scene().config.height;
        // The scene is shared by the tests of the process, so the page gets its own pixels.
        page->image_gray = CopyImage(Scene().field.image);
    }

    // The camera row as stored, read through a second connection.
    CameraConfig StoredCamera() {
        DataBase reopened(BaseFolder + "/vt.db");
        AppConfig stored;
        reopened.LoadConfigRows(stored);
        for (const CameraConfig& c : stored.cameras)
            if (c.id == camera_.id) return c;
        // ASSERT macros need a void function, so a missing row is recorded as a failure and an
        // empty record is returned.
        ADD_FAILURE() << "no row for the camera";
        return {};
    }

    // The configuration record; the member without the underscore is the live plug-in built from
    // it and also held by RuntimeCameras.
    CameraConfig camera_;
    std::shared_ptr<CamPlugin> camera;
    std::unique_ptr<CalibrationPage> page;
};

}  // namespace calibration_test
