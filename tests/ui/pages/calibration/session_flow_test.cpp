// One session from guess to stored calibration on the synthetic frame: the
// guess, 15 measured pairs, both fits, "Save to DB", "Load from DB..." and
// "Export JSON...", each through its own button where one is drawn.
#include <GLFW/glfw3.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "solve/star_matching.h"
#include "solve/star_measurement.h"
#include "tests/ui/pages/calibration/solve_rig.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/initial_guess.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/session_sources.h"
#include "ui/pages/calibration/solving.h"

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
            bool offered = false;
            for (const CatalogStar& star : s.catalog_stars) offered = offered || star.hr == t.id;
            if (Cell(taken, t) || !offered) continue;
            StarObservation o;
            o.id = s.next_obs_id;
            if (!MeasureStarAt(page->image_gray, t.x + 0.6, t.y - 0.5, 8, o, 1.0f)) continue;
            ASSERT_NEAR(o.x, t.x, 0.3);
            ASSERT_NEAR(o.y, t.y, 0.3);
            Cell(taken, t) = true;
            ++s.next_obs_id;
            s.observations.push_back(o);
            s.matches.push_back(MakeStarMatch(o.id, t.id, 1.0));
        }
        ASSERT_EQ(s.matches.size(), 15u);
    }

    // How far from the truth the image's centre pixel looks on the sky
    // under `solution`, degrees.
    static double CentreErrorDeg(const SkyFitSolution& solution) {
        double ra = 0.0;
        double dec = 0.0;
        double true_ra = 0.0;
        double true_dec = 0.0;
        CentreOnSky(solution, ra, dec);
        CentreOnSky(Scene().config.solution, true_ra, true_dec);
        return AngularSeparation(ra, dec, true_ra, true_dec) / astro::kDegToRad;
    }

    static void CentreOnSky(const SkyFitSolution& solution, double& ra, double& dec) {
        const double cx = Scene().config.width / 2.0;
        const double cy = Scene().config.height / 2.0;
        double dx = 0.0;
        double dy = 0.0;
        solution.distortion.Undistort(cx, cy, dx, dy);
        solution.pointing.PixelToSky(cx + dx, cy + dy, cx, cy, ra, dec);
    }

    // The cell of a 5 x 3 grid over the frame that `t` lies in.
    static bool& Cell(bool (&taken)[3][5], const star_field::TruthStar& t) {
        const int col = std::min(4, static_cast<int>(t.x / (Scene().config.width / 5.0)));
        const int row = std::min(2, static_cast<int>(t.y / (Scene().config.height / 3.0)));
        return taken[row][col];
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
    EXPECT_LT(CentreErrorDeg(s.solution), 0.05);
    EXPECT_TRUE(s.open_solution_popup);

    // The camera's automatic recalibration, which a saved calibration restarts.
    const SkyFitSolverPluginEntry* solver = FindPluginEntry(Plugins->skyfit_solver, "DEFAULT");
    auto recalibration = std::make_shared<EventRecalibrationService>(
        *CalibrationState, Calibrations, TheAppConfig.station, TheAppConfig.cameras, *solver, "{}");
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

namespace {

// The same session driven through the whole Manual tab: buttons, canvas
// clicks and keys.
class ManualTabFlow : public SessionFlow {
protected:
    void SetUp() override {
        SessionFlow::SetUp();
        ui.SetDrawInWindow([this] {
            content_origin = ImGui::GetCursorScreenPos();
            DrawManualCalibration(*page);
        });
        ui.Frame();
    }
    void TearDown() override {
        page.reset();  // its texture goes before the harness
        SessionFlow::TearDown();
    }

    // Where image pixel (x, y) is on the screen: the canvas sits right of
    // the 16 em left panel.
    ImVec2 Screen(double x, double y) const {
        const CalibrationPageState& s = page->session;
        const float em = ImGui::GetFontSize();
        return ImVec2(content_origin.x + 16.0f * em + s.pan_x + s.zoom * static_cast<float>(x),
                      content_origin.y + s.pan_y + s.zoom * static_cast<float>(y));
    }

    // Clicks each of 15 stars spread over the frame and pairs it with Enter.
    void ClickAndPairAcrossTheFrame() {
        CalibrationPageState& s = page->session;
        bool taken[3][5] = {};
        for (const star_field::TruthStar& t : Scene().field.truth) {
            if (Cell(taken, t) || t.x < 40 || t.y < 40 || t.x > 1880 || t.y > 1040) continue;
            const std::size_t observations = s.observations.size();
            ui.Click(Screen(t.x, t.y));
            ASSERT_EQ(s.observations.size(), observations + 1) << s.status;
            EXPECT_NEAR(s.observations.back().x, t.x, 0.3);
            EXPECT_NEAR(s.observations.back().y, t.y, 0.3);
            ui.PressKey(GLFW_KEY_ENTER);
            ASSERT_FALSE(s.matches.empty()) << s.status;
            ASSERT_EQ(s.matches.back().obs_id, s.observations.back().id);
            EXPECT_EQ(s.matches.back().cat_id, t.id);
            Cell(taken, t) = true;
        }
        ASSERT_EQ(s.matches.size(), 15u);
    }

    UiHarness ui{ImVec2(1700, 1500)};
    ImVec2 content_origin;
};

TEST_F(ManualTabFlow, ImageGuessClickedPairsFitsStorageAndSessionFiles) {
    CalibrationPageState& s = page->session;
    const std::string picture = BaseFolder + "/sky.png";
    ASSERT_TRUE(SaveImageFile(picture, Scene().field.image, ImageFileTypeFromPath(picture), 90));
    ScriptedFileDialog dialogs;
    dialogs.Answer({picture});
    ASSERT_TRUE(ui.ClickText("Open File..."));
    ASSERT_EQ(s.status, "Loaded: " + picture);
    ui.Frames(2);  // the view fits the image

    ASSERT_TRUE(ui.ClickText("Initial Guess"));
    s.obs_time_unix = kMoment;
    s.fov_horiz_deg = kFovDeg;
    s.az_deg = kAzDeg;
    s.el_deg = kElDeg;
    ASSERT_TRUE(ui.ClickText("Apply & Load Stars"));
    ASSERT_THAT(s.status, StartsWith("Guess applied: "));
    EXPECT_EQ(StoredCamera().fovHorizDeg, kFovDeg);
    ASSERT_TRUE(ui.ClickText("Initial Guess"));  // closed again
    ui.Frame();

    ClickAndPairAcrossTheFrame();
    ASSERT_TRUE(ui.ClickText("Solve Pointing"));
    ASSERT_THAT(s.status, StartsWith("Pointing OK! "));
    ASSERT_TRUE(ui.ClickText("Solve Distortion"));
    ASSERT_THAT(s.status, StartsWith("Distortion OK! "));
    EXPECT_LT(s.solution.rms_px, 0.5);
    EXPECT_LT(CentreErrorDeg(s.solution), 0.05);
    ui.Frame();
    EXPECT_TRUE(s.solution_popup_open);
    EXPECT_TRUE(ui.WindowDrawn("Solution"));
    s.solution_popup_open = false;
    ui.Frames(2);

    ASSERT_TRUE(ui.ClickText("Save to DB"));
    ASSERT_EQ(s.status, "Saved calibration");
    const int saved_id = TheAppConfig.cameras[0].activeCalibrationId;
    ASSERT_GE(saved_id, 0);

    const std::string exported = BaseFolder + "/session.json";
    dialogs.Answer({exported});
    ASSERT_TRUE(ui.ClickText("Export JSON..."));
    ASSERT_EQ(s.status, "Exported");
    const CalibrationPageState at_export = s;

    // Work after the export, then the stored calibration back.
    s.ResetSession();
    ASSERT_TRUE(ui.ClickText("Load from DB..."));
    ASSERT_TRUE(ui.ClickText("#" + std::to_string(saved_id) + " RMS="));
    EXPECT_EQ(s.status, "Loaded calibration #" + std::to_string(saved_id));
    EXPECT_NEAR(s.solution.pointing.ra0_rad, at_export.solution.pointing.ra0_rad, 1e-9);
    EXPECT_EQ(s.matches.size(), 15u);

    // The session file brings back the session, not the view, AutoSolve's
    // folder and remembered fields, or the windows.
    s.observations.resize(2);
    s.matches.clear();
    s.residuals.clear();
    s.solution = SkyFitSolution{};
    s.fov_horiz_deg = 12.0;
    s.max_catalog_mag = 3.0f;
    s.zoom = 2.5f;
    s.pan_x = 17.0f;
    std::snprintf(s.index_dir, sizeof(s.index_dir), "%s", "/indexes");
    s.fov_by_camera[camera_.id] = 61.5;
    s.show_grid = false;
    dialogs.Answer({exported});
    ASSERT_TRUE(ui.ClickText("Import JSON..."));
    ASSERT_EQ(s.status, "Imported debug session");
    EXPECT_EQ(s.observations.size(), at_export.observations.size());
    EXPECT_EQ(s.matches.size(), at_export.matches.size());
    EXPECT_EQ(s.residuals.size(), at_export.residuals.size());
    EXPECT_EQ(s.catalog_stars.size(), at_export.catalog_stars.size());
    EXPECT_NEAR(s.solution.pointing.ra0_rad, at_export.solution.pointing.ra0_rad, 1e-12);
    EXPECT_NEAR(s.solution.rms_px, at_export.solution.rms_px, 1e-12);
    EXPECT_EQ(s.solution.distortion.params_rev_x.size(), at_export.solution.distortion.params_rev_x.size());
    EXPECT_EQ(s.fov_horiz_deg, at_export.fov_horiz_deg);
    EXPECT_EQ(s.max_catalog_mag, at_export.max_catalog_mag);
    EXPECT_EQ(s.next_obs_id, at_export.next_obs_id);
    EXPECT_EQ(s.source, picture);
    EXPECT_EQ(s.camera_index, 0);
    EXPECT_EQ(s.selected_obs_id, -1);
    EXPECT_EQ(s.match_mode, 0);
    EXPECT_STREQ(s.index_dir, "/indexes");
    EXPECT_EQ(s.fov_by_camera.at(camera_.id), 61.5);
    EXPECT_FALSE(s.show_grid);
    EXPECT_TRUE(s.fit_view_request || s.zoom != 2.5f);  // the view is refitted, not taken from the file
}

}  // namespace
