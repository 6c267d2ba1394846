// The Manual tab end to end: a camera's sky frame is captured and inherits
// the camera's stored calibration, the catalogue is drawn over the stars,
// a click measures a star, Enter pairs it with the highlighted catalogue
// star, the table lists the pair and the marker's menu deletes it.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "tests/ui/pages/calibration/calibration_rig.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/observation_time.h"

namespace {

class PickingFlow : public calibration_rig::CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        ui_.SetDrawInWindow([this] { DrawManualCalibration(*page_); });
    }
    void TearDown() override {
        page_.reset();
        CameraRig::TearDown();
    }
    CalibrationPageState& S() { return page_->session; }

    ImGuiWindow* CentreRegion() const {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(window->Name, "##sf_center")) return window;
        ADD_FAILURE() << "no centre region";
        return ImGui::GetCurrentContext()->Windows.front();
    }
    // Where the canvas starts: the top-left corner of the centre region.
    ImVec2 CanvasOrigin() const { return CentreRegion()->DC.CursorStartPos; }
    ImVec2 Screen(double x, double y) const {
        const ImVec2 origin = CanvasOrigin();
        const CalibrationPageState& s = page_->session;
        return ImVec2(origin.x + s.pan_x + s.zoom * static_cast<float>(x),
                      origin.y + s.pan_y + s.zoom * static_cast<float>(y));
    }

    // A named, bright star well inside the frame with no other drawn star near.
    const star_field::TruthStar* LoneBrightStar(const std::vector<star_field::TruthStar>& truth) const {
        const CatalogView catalog = GetBrightStarCatalog();
        for (const star_field::TruthStar& t : truth) {
            if (t.vmag > 3.5f || t.x < 300 || t.x > 1620 || t.y < 200 || t.y > 880) continue;
            const CatalogStar* star = nullptr;
            for (std::size_t i = 0; i < catalog.count; ++i)
                if (catalog.stars[i].hr == t.id) star = &catalog.stars[i];
            if (!star || star->name.empty()) continue;
            bool alone = true;
            for (const star_field::TruthStar& u : truth)
                if (&u != &t && std::hypot(u.x - t.x, u.y - t.y) < 60.0) alone = false;
            if (alone) return &t;
        }
        return nullptr;
    }

    UiHarness ui_{ImVec2(1600, 1000)};
    std::unique_ptr<CalibrationPage> page_ = std::make_unique<CalibrationPage>();
};

TEST_F(PickingFlow, ACapturedSkyIsMeasuredPairedListedAndDeleted) {
    const calibration_rig::SkyCamera rig = calibration_rig::AddSkyCamera(7, "Roof");
    ui_.Frames(2);
    CaptureLiveFrame(*page_);
    InheritActiveCalibration(S());
    ASSERT_EQ(S().width, 1920);
    const double moved =
        std::fmod((S().solution.pointing.ra0_rad - rig.sky.stored.pointing.ra0_rad) / astro::kDegToRad + 720.0, 360.0);
    EXPECT_NEAR(moved, 90.246 + calibration_rig::TurnSinceScene(rig.sky, S().timestamp_unix), 0.01);
    EXPECT_LE(S().proj_ctx.jd, 0.0);  // no date yet, so nothing is refracted
    ui_.Frames(3);

    // The catalogue markers sit on the stars the frame was drawn with.
    const CanvasCache& cache = page_->canvas;
    int compared = 0;
    for (const star_field::TruthStar& t : rig.sky.field.truth) {
        const auto at = cache.by_hr.find(t.id);
        if (at == cache.by_hr.end()) continue;
        const PlacedStar& placed = cache.placed[at->second];
        ASSERT_TRUE(placed.mapped);
        EXPECT_LT(std::hypot(placed.x - t.x, placed.y - t.y), 1.0) << t.id;
        ++compared;
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(CentreRegion()->ScrollMax.x, 0.0f);  // the canvas fills the region exactly
    EXPECT_EQ(CentreRegion()->ScrollMax.y, 0.0f);

    // A click a little off a star measures it.
    const star_field::TruthStar* target = LoneBrightStar(rig.sky.field.truth);
    ASSERT_NE(target, nullptr);
    ui_.Click(Screen(target->x + 2.0, target->y - 1.5));
    ASSERT_EQ(S().observations.size(), 1u);
    const StarObservation obs = S().observations[0];
    EXPECT_LT(std::hypot(obs.x - target->x, obs.y - target->y), 0.3);
    EXPECT_EQ(S().match_mode, 1);
    EXPECT_EQ(S().match_obs_id, obs.id);
    EXPECT_EQ(S().highlight_cat_hr, target->id);

    // Enter pairs it with the highlighted star, wherever the pointer is.
    ui_.MoveMouse(Screen(target->x + 150.0, target->y + 90.0));
    ui_.PressKey(GLFW_KEY_ENTER);
    ASSERT_EQ(S().matches.size(), 1u);
    EXPECT_EQ(S().matches[0].obs_id, obs.id);
    EXPECT_EQ(S().matches[0].cat_id, target->id);
    EXPECT_EQ(S().status, "Matched obs #" + std::to_string(obs.id) + " → BSC " + std::to_string(target->id));
    EXPECT_EQ(S().match_mode, 0);

    // The table lists the pair by the star's name.
    std::string name;
    for (const CatalogStar& star : S().catalog_stars)
        if (star.hr == target->id) name = star.name;
    S().show_matched_stars = true;
    ui_.Frames(2);
    EXPECT_TRUE(ui_.WindowDrawn("Matched Stars"));
    EXPECT_TRUE(ui_.HasText(name)) << name;
    EXPECT_TRUE(ui_.HasText("Obs: 1  Matches: 1"));
    S().show_matched_stars = false;
    ui_.Frames(2);

    // The observation's marker menu deletes it with its match.
    ui_.MoveMouse(Screen(obs.x, obs.y));
    ui_.Frame();
    ui_.SetMouseButton(1, true);
    ui_.Frame();
    ui_.SetMouseButton(1, false);
    ui_.Frames(2);
    ASSERT_TRUE(ui_.ClickText("删除星点"));
    EXPECT_TRUE(S().observations.empty());
    EXPECT_TRUE(S().matches.empty());
}

}  // namespace
