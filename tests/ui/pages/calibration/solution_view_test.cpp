// The "Solution" popup's content drawn headless: the result lines a solution
// gives, the distortion summary, and the fragment tab's cache and clipboard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "tests/ui/pages/calibration/calibration_rig.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/config_fragment.h"
#include "ui/pages/calibration/solution_view.h"

namespace {

// Draws the solution view in a test window and checks the text each frame shows. A test changes
// page.session, runs a frame through ui, then looks for lines that must or must not be there; the
// view follows the session on the next draw, so there is no reload step. The fragment tests also
// click the tab's buttons and compare the clipboard with a fragment built directly from the same
// session. The camera lists are globals, so they are cleared before and after a test.
class SolutionView : public ::testing::Test {
protected:
    void SetUp() override {
        calibration_rig::Clear();
        calibration_rig::AddCamera(4, "East");
        // The empty entry makes runtime indices and configuration records differ: West is entry 2
        // here but TheAppConfig.cameras[1]. A lookup that mixed the two up would miss it.
        RuntimeCameras.push_back(nullptr);
        calibration_rig::AddCamera(9, "West");
        for (CameraConfig& camera : TheAppConfig.cameras) camera.calibModel = "radial3";
        CalibrationPageState& s = page.session;
        s.width = 1920;
        s.height = 1080;
        s.camera_index = 0;
        s.solution.converged = true;
        s.solution.rms_px = 0.42;
        s.solution.pointing.scale_x = 60.0;
        s.solution.pointing.scale_y = 60.0;
        ui.SetDrawInWindow([this] { DrawSolutionView(page, ImGui::GetFontSize()); });
    }
    void TearDown() override { calibration_rig::Clear(); }

    // ASSERT_TRUE returns from this helper alone, so the helper has to stay void and the calling
    // test runs on after a failed click.
    void OpenFragmentTab() {
        ui.Frames(2);  // a tab bar lays its tabs out on its second frame
        ASSERT_TRUE(ui.ClickText("Config Fragment"));
    }

    CalibrationPage page;
    UiHarness ui{ImVec2(900, 700)};
};

TEST_F(SolutionView, ResultLinesOfAConvergedSolution) {
    page.session.solution.photom_valid = true;
    ui.Frame();
    EXPECT_TRUE(ui.HasText("Converged"));
    // At 60 arcseconds per pixel, 1920 px give 1920 * 60 / 3600 = 32 degrees and 1080 px give 18.
    EXPECT_TRUE(ui.HasText("FOV: 32.00 x 18.00 deg"));
    EXPECT_FALSE(ui.HasText("Az:")) << "no observation time, no horizontal line";
    EXPECT_TRUE(ui.HasText("Distortion: None"));

    page.session.proj_ctx = ProjectionContext{0.7, 2.0, 2461000.5, true};
    ui.Frame();
    EXPECT_TRUE(ui.HasText("Az:"));
    EXPECT_TRUE(ui.HasText("El:"));

    // A null line means the estimate must stay hidden. 0.1 and 5.0 are hidden although
    // photom_valid is set, while 1.0 is printed with three decimals.
    struct Gamma {
        double value;
        const char* line;
    };
    for (const Gamma& g : {Gamma{0.1, nullptr}, Gamma{5.0, nullptr}, Gamma{1.0, "Gamma est: 1.000"}}) {
        page.session.solution.gamma_est = g.value;
        ui.Frame();
        if (g.line)
            EXPECT_TRUE(ui.HasText(g.line)) << g.value;
        else
            EXPECT_FALSE(ui.HasText("Gamma est")) << g.value;
    }
    EXPECT_TRUE(ui.TrMisses().empty());
}

// The scale and RMS from SetUp are still in the session, so the converged flag alone has to hide
// the result lines.
TEST_F(SolutionView, UnconvergedShowsOnlyTheHint) {
    page.session.solution.converged = false;
    ui.Frame();
    EXPECT_TRUE(ui.HasText("No solution yet. Add matches and click Solve."));
    EXPECT_FALSE(ui.HasText("Converged"));
    EXPECT_FALSE(ui.HasText("FOV:"));
}

// The summary follows the model the session holds; a damaged model (too few
// polynomial terms) gives no distortion line rather than a padded one.
TEST_F(SolutionView, DistortionSummary) {
    // Term 0 is printed as the centre and terms 1 to 3 follow on the Rev line: 3.5 becomes x=3.50
    // and 2e-3 becomes 2.00e-03.
    const std::vector<double> rev13 = {3.5, 2e-3, -4e-4, 5e-5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        SkyFitDistortion distortion;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    };
    SkyFitDistortion poly4;
    poly4.type = 4;
    poly4.params_rev_x = rev13;
    poly4.params_rev_y = rev13;
    SkyFitDistortion poly4_both = poly4;
    poly4_both.params_fwd_x = rev13;
    poly4_both.params_fwd_y = rev13;
    SkyFitDistortion poly3_short;
    poly3_short.type = 3;
    // With 11 terms in x and 12 in y the model is too short to summarise, so even its name must be
    // missing.
    poly3_short.params_rev_x.assign(11, 0.5);
    poly3_short.params_rev_y.assign(12, 0.5);
    SkyFitDistortion radial5;
    radial5.type = 2;
    radial5.equal_aspect = false;
    radial5.params_fwd_x = {0.5, 0.25, 1e-3, 2e-4};
    radial5.params_rev_x = {0.5, 0.25, 1e-3, 2e-4};
    SkyFitDistortion unknown;
    // DistortionModelName answers None for an out-of-range type such as 6, but the summary has to
    // drop the line altogether here.
    unknown.type = 7;
    const std::vector<Case> cases = {
        {"poly3+radial3, reverse only",
         poly4,
         {"Distortion: Poly3+Radial3", "Rev center: x=3.50 y=3.50", "Rev X: 2.00e-03 -4.00e-04 5.00e-05", "Rev Y:"},
         {"Fwd center"}},
        {"poly3+radial3, both sides", poly4_both, {"Distortion: Poly3+Radial3", "Fwd center: x=3.50 y=3.50"}, {}},
        {"poly3+radial with 11 terms", poly3_short, {}, {"Distortion", "Rev center"}},
        {"radial5",
         radial5,
         {"Distortion: Radial5-Odd", "Flags: equal=off asym=off force_centre=off", "Fwd params: 5.000e-01 2.500e-01"},
         {"Rev center"}},
        {"unknown type", unknown, {}, {"Distortion"}},
    };
    for (const Case& c : cases) {
        page.session.solution.distortion = c.distortion;
        ui.Frame();
        for (const char* text : c.shown) EXPECT_TRUE(ui.HasText(text)) << c.what << ": " << text;
        for (const char* text : c.absent) EXPECT_FALSE(ui.HasText(text)) << c.what << ": " << text;
        // A draw that padded a short list in place would show up here: the 11 terms of poly3_short
        // must still be 11.
        EXPECT_EQ(page.session.solution.distortion.params_rev_x, c.distortion.params_rev_x) << "session untouched";
    }
    // The loop ended on the unknown type, so the radial model is put back before its reverse side
    // is checked.
    page.session.solution.distortion = radial5;
    ui.Frame();
    EXPECT_TRUE(ui.HasText("Rev count:"));
}

TEST_F(SolutionView, ResidualTableOnlyWithResiduals) {
    ui.Frame();
    EXPECT_FALSE(ui.HasText("RESIDUALS"));
    // The third value is the length of the first two: 0.25 * 0.25 + 1.5 * 1.5 = 2.3125, whose root
    // is about 1.52.
    page.session.residuals = {StarResidual{0.25, -1.5, 1.52, 91.0}, StarResidual{2.0, 0.0, 2.0, 120.0}};
    ui.Frame();
    EXPECT_TRUE(ui.HasText("RESIDUALS"));
    EXPECT_TRUE(ui.HasText("-1.50"));
    EXPECT_TRUE(ui.HasText("1.52"));
}

TEST_F(SolutionView, FragmentTabCopiesTheCurrentFragment) {
    OpenFragmentTab();
    ASSERT_TRUE(ui.ClickText("Copy to Clipboard"));
    // The session holds a list index, here 0, while the fragment is built for the camera's id,
    // here 4.
    EXPECT_EQ(ui.Clipboard(), BuildConfigFragment(page.session, 4));
    EXPECT_NE(ui.Clipboard().find("\"calibModel\": \"radial3\""), std::string::npos);

    // Another camera chosen on the workbench, then a new image: each is in
    // the text copied next, without pressing "Refresh".
    page.session.camera_index = 2;
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Copy to Clipboard"));
    EXPECT_EQ(ui.Clipboard(), BuildConfigFragment(page.session, 9));
    page.session.width = 1280;
    // Camera 9 stays chosen, so a cache that watched the camera alone would hand out the old text
    // here.
    page.session.proj_ctx.jd = 2461000.5;
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Copy to Clipboard"));
    EXPECT_EQ(ui.Clipboard(), BuildConfigFragment(page.session, 9));

    // A camera record changed behind the page is picked up by "Refresh" too.
    TheAppConfig.cameras[1].calibModel = "poly3+radial5";
    ASSERT_TRUE(ui.ClickText("Refresh"));
    // The cached text is read directly, since nothing has been copied to the clipboard after the
    // refresh.
    EXPECT_NE(page.fragment.text.find("poly3+radial5"), std::string::npos);
}

TEST_F(SolutionView, NoFragmentWithoutTargetCameraOrImage) {
    struct Case {
        const char* what;
        int camera_index;
        int width;
    };
    // Entry 5 lies past the three runtime entries and entry 1 is the null one. The last case has a
    // valid camera but zero width, so each condition is tested alone.
    for (const Case& c : {Case{"index past the list", 5, 1920}, Case{"empty entry", 1, 1920}, Case{"no image", 0, 0}}) {
        page.session.camera_index = c.camera_index;
        page.session.width = c.width;
        OpenFragmentTab();
        ui.Frame();
        EXPECT_TRUE(ui.HasText("No solvable parameters to export.")) << c.what;
        EXPECT_FALSE(ui.HasText("Copy to Clipboard")) << c.what;
    }
}

// The model type is the index into names; the types just outside 0 to 5 fall back to None.
TEST(DistortionModelName, DisplayNames) {
    const std::vector<std::string> names = {"None",         "Radial3-Odd",   "Radial5-Odd",
                                            "Poly3+Radial", "Poly3+Radial3", "Poly3+Radial5"};
    for (int type = 0; type < 6; ++type) EXPECT_EQ(solution_view::DistortionModelName(type), names[type]);
    EXPECT_STREQ(solution_view::DistortionModelName(-1), "None");
    EXPECT_STREQ(solution_view::DistortionModelName(6), "None");
}

}  // namespace
