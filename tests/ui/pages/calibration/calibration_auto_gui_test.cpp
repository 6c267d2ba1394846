// The Automatic tab with a night's candidates and the "Solution" popup's two
// tabs on the real window, in English and Chinese.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "tests/ui/pages/calibration/recalibration_night.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/solution_view.h"
#include "ui/translation.h"

namespace {

// A fitted session as "Solve Distortion" leaves it.
void FillSession(CalibrationPageState& s) {
    s.width = 1920;
    s.height = 1080;
    s.camera_index = 0;
    // These values are written in directly rather than derived from a site or a clock, so the
    // screenshots do not depend on when the test runs.
    s.proj_ctx = ProjectionContext{0.6981, 2.0420, 2461023.75, true};
    SkyFitSolution& sol = s.solution;
    sol.converged = true;
    sol.rms_px = 0.412;
    // Agrees with the pixel figure at the mean of the two scales below: 0.412 px times about 120
    // arcseconds per pixel is 49.4.
    sol.rms_arcsec = 49.4;
    sol.inliers = 15;
    sol.total = 15;
    sol.pointing.ra0_rad = 1.3;
    sol.pointing.dec0_rad = 0.62;
    sol.pointing.roll_rad = 0.05;
    sol.pointing.scale_x = 120.1;
    sol.pointing.scale_y = 119.8;
    sol.distortion.type = 4;
    sol.distortion.params_rev_x = {0.5, 1.2e-3, -3.4e-4, 2.2e-5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    sol.distortion.params_rev_y = {0.5, -8.0e-4, 1.1e-4, 4.0e-6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The forward terms are a copy of the reverse ones, not their inverse, so this session suits
    // display and not mapping a point there and back.
    sol.distortion.params_fwd_x = sol.distortion.params_rev_x;
    sol.distortion.params_fwd_y = sol.distortion.params_rev_y;
    sol.photom_valid = true;
    sol.mag_lev = 7.12;
    sol.mag_lev_stddev = 0.18;
    sol.color_term = -0.041;
    sol.gamma_est = 1.02;
    // Fifteen entries, to agree with the inlier and total counts above. Neither offset exceeds 0.3
    // px, so a residual stays below 0.43 px, or about 51 arcseconds at 120 per pixel.
    for (int i = 0; i < 15; ++i) {
        const double dx = 0.3 * std::sin(i * 1.7);
        const double dy = 0.3 * std::cos(i * 2.3);
        s.residuals.push_back(StarResidual{dx, dy, std::hypot(dx, dy), 120.0 * std::hypot(dx, dy)});
    }
}

// The workbench's "Solution" popup, with `tab` selected.
void DrawSolutionPopup(CalibrationPage& page, const char* tab) {
    const float em = ImGui::GetFontSize();
    const char* title = Tr("Solution");
    // Opened only while closed, so the function can be called on every frame. ImGui derives the
    // popup's ID from the title, which is translated, so the ID can change with the language.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowSize(ImVec2(30 * em, 24 * em));
    bool open = true;
    // ImGui wants EndPopup only after a Begin that returned true, hence the return without it.
    if (!ImGui::BeginPopupModal(title, &open)) return;
    // The tab bar exists only once DrawSolutionView has drawn it, so the first frame finds none
    // and the choice is made from a later frame on. Labels are compared after translation, and
    // ImGui applies NextSelectedTabId when it next lays out the bar.
    if (ImGuiTabBar* bar = GImGui->TabBars.GetByKey(ImGui::GetCurrentWindow()->GetID("##sf_solution_tabs")))
        for (ImGuiTabItem& item : bar->Tabs)
            if (std::strcmp(bar->GetTabName(&item), Tr(tab)) == 0) bar->NextSelectedTabId = item.ID;
    DrawSolutionView(page, em);
    ImGui::EndPopup();
}

using CalibrationAutoScreenshots = RecalibrationNightTest;

TEST_F(CalibrationAutoScreenshots, AutomaticTabAndSolution) {
    CameraConfig east = AddRecalCamera();
    east.name = "East";
    MakeService({east});
    ASSERT_GE(MakePending(east, 5), 0);

    calibration_rig::AddCamera(east.id, "East");
    // AddCamera appends, so index 0 is East only while the configured list was empty before it.
    // The configuration has to name the calibration that the service holds as active.
    TheAppConfig.cameras[0].activeCalibrationId = recal->GetCameraStatus(east.id).active_calibration_id;
    TheAppConfig.cameras[0].calibModel = "poly3+radial3";
    RecalibrationServiceCalls calls(*recal);

    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    // The page is new for each language, so no popup, session or fragment text carries over from
    // the pass before.
    for (int language : {0, 1}) {
        const char* suffix = language ? "zh" : "en";
        CalibrationPage page;
        page.automatic.service = &calls;
        FillSession(page.session);
        const Screenshot automatic =
            window.Take(std::string("calibration_automatic"), language, [&] { DrawCalibrationPage(page); });
        EXPECT_TRUE(LooksRight(automatic)) << suffix;
        const Screenshot results =
            window.Take("calibration_solution_results", language, [&] { DrawSolutionPopup(page, "Results"); });
        EXPECT_TRUE(LooksRight(results)) << suffix;
        const Screenshot fragment =
            window.Take("calibration_solution_fragment", language, [&] { DrawSolutionPopup(page, "Config Fragment"); });
        EXPECT_TRUE(LooksRight(fragment)) << suffix;
        // As the page began this pass without any text, drawing the popup must have produced it.
        EXPECT_FALSE(page.fragment.text.empty());
    }
}

}  // namespace
