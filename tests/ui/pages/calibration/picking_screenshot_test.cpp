// The Manual tab on the real window, in English and Chinese: a captured sky
// with catalogue markers, measured stars, match vectors, the grid, the
// matching guide of a waiting star and the "Matched Stars" window.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>

#include "solve/star_matching.h"
#include "astro/time_coords.h"
#include "tests/ui/pages/calibration/calibration_rig.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/observation_time.h"

namespace {

class ManualTabScreenshots : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { calibration_rig::Clear(); }
    void TearDown() override { calibration_rig::Clear(); }
};

// After the tab's first frame: the camera's frame with its inherited
// calibration turned a little off, eight measured stars, six of them paired
// and one waiting for its catalogue star.
void PrepareSession(CalibrationPage& page, const calibration_rig::SkyCamera& rig) {
    CaptureLiveFrame(page);
    InheritActiveCalibration(page.session);
    CalibrationPageState& s = page.session;
    s.solution.pointing.roll_rad += 1.2 * astro::kDegToRad;
    s.solution.pointing.ra0_rad += 0.8 * astro::kDegToRad;
    s.max_catalog_mag = 5.0f;
    int taken = 0;
    for (const star_field::TruthStar& t : rig.sky.field.truth) {
        if (t.vmag > 3.8f || t.x < 100 || t.x > 1820 || t.y < 80 || t.y > 1000) continue;
        StarObservation obs;
        obs.id = s.next_obs_id++;
        obs.x = t.x;
        obs.y = t.y;
        obs.fwhm = 2.8;
        obs.snr = t.snr;
        obs.flux = t.flux;
        s.observations.push_back(obs);
        if (taken < 6) s.matches.push_back(MakeStarMatch(obs.id, t.id, 1.0));
        if (++taken == 8) break;
    }
    s.match_mode = 1;
    s.match_obs_id = s.selected_obs_id = s.observations.back().id;
    s.show_matched_stars = true;
}

TEST_P(ManualTabScreenshots, FieldMarkersVectorsGridGuideAndTable) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    const calibration_rig::SkyCamera rig = calibration_rig::AddSkyCamera(7, "Roof");
    auto page = std::make_unique<CalibrationPage>();
    bool prepared = false;
    const Screenshot shot = window.Take("calibration_manual_tab", language, [&] {
        // The guide runs to the pointer; put it beside the waiting star.
        if (prepared) {
            const StarObservation& waiting = page->session.observations.back();
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
                if (!std::strstr(w->Name, "##sf_center")) continue;
                const CalibrationPageState& s = page->session;
                ImGui::GetIO().MousePos =
                    ImVec2(w->DC.CursorStartPos.x + s.pan_x + s.zoom * static_cast<float>(waiting.x) + 90.0f,
                           w->DC.CursorStartPos.y + s.pan_y + s.zoom * static_cast<float>(waiting.y) + 60.0f);
            }
        }
        DrawManualCalibration(*page);
        if (!prepared) {
            prepared = true;
            PrepareSession(*page, rig);
        }
    });
    EXPECT_TRUE(LooksRight(shot));
    EXPECT_GT(CountPixelsNear(shot, 64, 220, 255, 30), 50);   // observation squares
    EXPECT_GT(CountPixelsNear(shot, 100, 220, 100, 40), 20);  // match vectors
    EXPECT_EQ(page->session.matches.size(), 6u);
    page.reset();  // its texture goes while the GL context is current
}

INSTANTIATE_TEST_SUITE_P(Languages, ManualTabScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

}  // namespace
