// One session from guess to stored calibration on the synthetic frame: the
// guess, 15 measured pairs, both fits, "Save to DB", "Load from DB..." and
// "Export JSON...", each through its own button where one is drawn.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "astro/solve/star_matching.h"
#include "astro/solve/star_measurement.h"
#include "tests/ui/calibration/solve_rig.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/calibration/initial_guess.h"
#include "ui/calibration/session_sources.h"
#include "ui/calibration/solving.h"

using namespace calibration_test;
using ::testing::StartsWith;

namespace {

class SessionFlow : public SolveRig {
protected:
    // Measures one star in each cell of a 5 x 3 grid over the frame (the
    // brightest there that the guess offers), a little off where it was
    // drawn as a click would be, and pairs it with its catalogue star.
    void MeasureAndPairAcrossTheFrame() {
        CalibrationPageState& s = page->session;
        bool taken[3][5] = {};
        for (const star_field::TruthStar& t : Scene().field.truth) {
            const int col = std::min(4, static_cast<int>(t.x / (Scene().config.width / 5.0)));
            const int row = std::min(2, static_cast<int>(t.y / (Scene().config.height / 3.0)));
            bool offered = false;
            for (const CatalogStar& star : s.catalog_stars) offered = offered || star.hr == t.id;
            if (taken[row][col] || !offered) continue;
            StarObservation o;
            o.id = s.next_obs_id;
            if (!MeasureStarAt(page->image_gray, t.x + 0.6, t.y - 0.5, 8, o, 1.0f)) continue;
            ASSERT_NEAR(o.x, t.x, 0.3);
            ASSERT_NEAR(o.y, t.y, 0.3);
            taken[row][col] = true;
            ++s.next_obs_id;
            s.observations.push_back(o);
            s.matches.push_back(MakeStarMatch(o.id, t.id, 1.0));
        }
        ASSERT_EQ(s.matches.size(), 15u);
    }

    // Where the image's centre pixel looks on the sky under `solution`.
    static void CentreOnSky(const SkyFitSolution& solution, double& ra, double& dec) {
        const double cx = Scene().config.width / 2.0;
        const double cy = Scene().config.height / 2.0;
        double dx = 0.0;
        double dy = 0.0;
        solution.distortion.Undistort(cx, cy, dx, dy);
        solution.pointing.PixelToSky(cx + dx, cy + dy, cx, cy, ra, dec);
    }
};

TEST_F(SessionFlow, GuessPairsSolveStoreReloadAndExport) {
    UseSceneImage();
    CalibrationPageState& s = page->session;
    s.source = BaseFolder + "/sky.png";
    ASSERT_TRUE(SaveImageFile(s.source, page->image_gray, ImageFileTypeFromPath(s.source), 90));
    s.src_type = 1;

    s.fov_horiz_deg = kFovDeg * 1.02;
    s.az_deg = kAzDeg + 0.4;
    s.el_deg = kElDeg - 0.3;
    ApplyInitialGuess(s);
    ASSERT_THAT(s.status, StartsWith("Guess applied: "));
    EXPECT_DOUBLE_EQ(StoredCamera().azimuthDeg, kAzDeg + 0.4);

    MeasureAndPairAcrossTheFrame();
    SolvePointing(s, SolverBackend.get());
    ASSERT_THAT(s.status, StartsWith("Pointing OK! "));
    SolveDistortion(s, SolverBackend.get());
    ASSERT_THAT(s.status, StartsWith("Distortion OK! "));
    EXPECT_LT(s.solution.rms_px, 0.5);
    double ra = 0.0;
    double dec = 0.0;
    double true_ra = 0.0;
    double true_dec = 0.0;
    CentreOnSky(s.solution, ra, dec);
    CentreOnSky(Scene().config.solution, true_ra, true_dec);
    EXPECT_LT(AngularSeparation(ra, dec, true_ra, true_dec) / astro::kDegToRad, 0.05);
    EXPECT_TRUE(s.open_solution_popup);

    // The camera's automatic recalibration, which a saved calibration restarts.
    const SkyFitSolverPluginEntry* solver = FindPluginEntry(Plugins->skyfit_solver, "DEFAULT");
    auto recalibration = std::make_shared<EventRecalibrationService>(
        *CalibrationState, *Calibrations, TheAppConfig.station, TheAppConfig.cameras, *solver, "{}");
    std::string error;
    ASSERT_TRUE(recalibration->Start(&error)) << error;
    ReplaceRecalibrationService(recalibration);
    ASSERT_LT(recalibration->GetCameraStatus(camera_.id).base_calibration_id, 0);

    UiHarness ui;
    ui.SetDrawInWindow([this] { DrawSessionStorage(*page, camera_.id); });
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Save to DB"));
    ASSERT_EQ(s.status, "Saved calibration");
    const int saved_id = TheAppConfig.cameras[0].activeCalibrationId;
    ASSERT_GE(saved_id, 0);
    EXPECT_EQ(recalibration->GetCameraStatus(camera_.id).base_calibration_id, saved_id);
    TakeRecalibrationService();
    recalibration->Stop(1000);
    const SkyFitSolution solved = s.solution;

    s.ResetSession();
    ASSERT_TRUE(ui.ClickText("Load from DB..."));
    ASSERT_TRUE(ui.ClickText("#" + std::to_string(saved_id) + " RMS="));
    EXPECT_EQ(s.status, "Loaded calibration #" + std::to_string(saved_id));
    EXPECT_NEAR(s.solution.pointing.ra0_rad, solved.pointing.ra0_rad, 1e-9);
    EXPECT_NEAR(s.solution.pointing.dec0_rad, solved.pointing.dec0_rad, 1e-9);
    EXPECT_EQ(s.solution.distortion.type, 4);
    EXPECT_EQ(s.matches.size(), 15u);
    EXPECT_TRUE(s.has_initial_guess);

    ScriptedFileDialog dialogs;
    const std::string exported = BaseFolder + "/session.json";
    dialogs.Answer({exported});
    ASSERT_TRUE(ui.ClickText("Export JSON..."));
    EXPECT_EQ(s.status, "Exported");
    EXPECT_TRUE(std::filesystem::exists(exported));
}

}  // namespace
