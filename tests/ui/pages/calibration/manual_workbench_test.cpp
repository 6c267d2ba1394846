// The Manual tab's frame: first frame, camera choice shared by the source
// combo and the Save Target row, view and reset buttons, windows, status
// line and the session texture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/camera_threads.h"
#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"
#include "tests/ui/pages/calibration/calibration_rig.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/session_texture.h"

namespace {

using calibration_rig::AddCamera;

// Fixture that draws the Manual tab through UiHarness. The page sits behind a unique_ptr so that a
// test can destroy or replace it while the harness lives on. The draw callback dereferences page_
// anew each frame, so a replacement shows up at once, but no frame may be drawn after page_ has
// been reset while shown_ is true.
class Workbench : public calibration_rig::CameraRig {
protected:
    UiHarness ui_{ImVec2(1280, 800)};
    std::unique_ptr<CalibrationPage> page_ = std::make_unique<CalibrationPage>();
    // Clearing this keeps frames running without drawing the page, which is how a test leaves the
    // tab and comes back.
    bool shown_ = true;

    void SetUp() override {
        CameraRig::SetUp();
        ui_.SetDrawInWindow([this] {
            if (shown_) DrawManualCalibration(*page_);
        });
    }
    void TearDown() override {
        page_.reset();  // before the harness hands texture calls back to the driver
        CameraRig::TearDown();
    }
    CalibrationPageState& S() { return page_->session; }
    ImU32 Disabled() const { return ImGui::GetColorU32(ImGuiCol_TextDisabled); }
    // Matches a whole text run, whereas HasText also accepts a part of one. The pointer refers to
    // an element of the harness's text list, so the tests read it before they draw another frame.
    const TextRun* Run(const std::string& text) const {
        for (const TextRun& run : ui_.Texts())
            if (run.Utf8() == text) return &run;
        return nullptr;
    }
    // ASSERT_TRUE ends only this helper, not the calling test. The dirty flag has to be set by
    // hand here, because SessionTexture uploads a changed image only when it is raised.
    void GiveImage(int w, int h) {
        ASSERT_TRUE(SetSessionImage(*page_, MakeFilledImage(w, h, ImageFormatBgr24, 9, 8, 7), nullptr));
        S().texture_dirty = true;
    }
};

TEST_F(Workbench, TheFirstFrameLoadsTheCatalogueOncePerRun) {
    // Rounded down because a time kept in whole seconds and taken within the same second would
    // otherwise be smaller than this reading.
    const double before = std::floor(UnixNow());
    ui_.Frame();
    EXPECT_EQ(S().status, "Catalog: 9096 stars");
    EXPECT_TRUE(S().catalog_loaded);
    EXPECT_EQ(S().catalog.count, 9096u);
    EXPECT_GE(S().obs_time_unix, before);
    EXPECT_EQ(S().solution.distortion.type, 4);
    EXPECT_TRUE(S().solution.distortion.equal_aspect);
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Catalog: 9096 stars"));

    // Leaving the tab and coming back does not repeat it.
    S().status = "later";
    // Neither value could survive a second load: the status would name the catalogue again and the
    // time would be the present one.
    S().obs_time_unix = 5.0;
    shown_ = false;
    ui_.Frames(2);
    shown_ = true;
    ui_.Frames(2);
    EXPECT_EQ(S().status, "later");
    EXPECT_EQ(S().obs_time_unix, 5.0);
}

TEST_F(Workbench, TheCameraChoiceFollowsTheRuntimeCameraList) {
    struct Case {
        const char* what;
        int cameras;
        int index;
        bool source_combo;
        const char* target;
        int target_id;
        bool disabled;
    };
    // An empty camera list greys the target text, but an index outside a filled list does not,
    // since there is still something to choose. The source combo is expected only in the rows with
    // several cameras.
    const Case cases[] = {
        {"no camera", 0, 0, false, "No camera selected", -1, true},
        {"one camera", 1, 0, false, "Cam1 (#11)", 11, false},
        {"index outside", 3, 5, true, "No camera selected", -1, false},
        {"second of three", 3, 1, true, "Cam2 (#12)", 12, false},
    };
    for (const Case& c : cases) {
        calibration_rig::Clear();
        for (int i = 1; i <= c.cameras; ++i) AddCamera(10 + i, "Cam" + std::to_string(i));
        S().camera_index = c.index;
        ui_.Frames(2);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TargetCameraId(c.index), c.target_id);
        const TextRun* target = Run(c.target);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->colour == Disabled(), c.disabled);
        // The source combo shows the camera's name alone, or "---".
        const std::string source_preview = c.index < c.cameras ? "Cam" + std::to_string(c.index + 1) : "---";
        // The exact run is needed as well, because "Cam2" is also part of the Save Target text
        // "Cam2 (#12)" and HasText alone would be true without a source combo.
        EXPECT_EQ(ui_.HasText(source_preview) && Run(source_preview) != nullptr, c.source_combo);
    }
}

TEST_F(Workbench, SaveTargetAndSourceComboChooseTheSameCamera) {
    AddCamera(3, "Roof");
    AddCamera(8, "Yard");
    ui_.Frames(2);
    // A combo takes two clicks: the first, on its preview, opens the list and the second picks the
    // entry.
    ASSERT_TRUE(ui_.ClickText("Roof (#3)"));
    ASSERT_TRUE(ui_.ClickText("Yard (#8)"));
    EXPECT_EQ(S().camera_index, 1);
    ui_.Frame();
    EXPECT_NE(Run("Yard"), nullptr);  // the source combo's preview

    ASSERT_TRUE(ui_.ClickText("Yard"));
    ASSERT_TRUE(ui_.ClickText("Roof"));
    EXPECT_EQ(S().camera_index, 0);
    ui_.Frame();
    EXPECT_NE(Run("Roof (#3)"), nullptr);
}

TEST_F(Workbench, TheChosenCameraIsFollowedWhenTheCameraListChanges) {
    // The camera editor replaces a camera by appending the new object and
    // erasing the old one; removing a camera shifts those after it.
    const auto replace = [](int index) {
        // Copying the shared pointer keeps the old camera alive while the vector grows and shifts.
        // The new object has the same configuration and so the same id, which makes the id the
        // only thing that still identifies the camera.
        auto old = RuntimeCameras[static_cast<size_t>(index)];
        RuntimeCameras.push_back(std::make_shared<CamPlugin>(old->Config(), nullptr, StationCfg{}, nullptr, nullptr));
        RuntimeCameras.erase(RuntimeCameras.begin() + index);
    };
    const auto remove = [](int index) { RuntimeCameras.erase(RuntimeCameras.begin() + index); };
    struct Case {
        const char* what;
        std::function<void()> change;
        int index;
        int target_id;
        const char* target;
    };
    // The ids start as 11, 12, 13 with index 1 chosen. Replacing index 1 gives 11, 13, 12, so
    // camera 12 is now at index 2; replacing index 0 gives 12, 13, 11, so it is at index 0. Only
    // the removal of camera 12 itself ends the choice, with index -1.
    const Case cases[] = {
        {"chosen camera replaced", [&] { replace(1); }, 2, 12, "Cam2 (#12)"},
        {"camera before it replaced", [&] { replace(0); }, 0, 12, "Cam2 (#12)"},
        {"camera before it removed", [&] { remove(0); }, 0, 12, "Cam2 (#12)"},
        {"camera after it replaced", [&] { replace(2); }, 1, 12, "Cam2 (#12)"},
        {"chosen camera removed", [&] { remove(1); }, -1, -1, "No camera selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calibration_rig::Clear();
        for (int i = 1; i <= 3; ++i) AddCamera(10 + i, "Cam" + std::to_string(i));
        // A new page for each case, so that no camera remembered from the previous case takes
        // part.
        page_ = std::make_unique<CalibrationPage>();
        S().camera_index = 1;
        // The page must draw with the old list first, to learn which camera index 1 stands for
        // before the list changes.
        ui_.Frames(2);
        c.change();
        ui_.Frame();
        EXPECT_EQ(S().camera_index, c.index);
        EXPECT_EQ(TargetCameraId(S().camera_index), c.target_id);
        EXPECT_TRUE(ui_.HasText(c.target));
        // A choice made on the page afterwards still holds.
        ASSERT_TRUE(ui_.ClickText(c.target));
        // Camera 13 is at index 1 or 2 depending on the case, so the id is compared below and not
        // the index. The extra frames show that following the earlier camera does not undo the new
        // choice.
        ASSERT_TRUE(ui_.ClickText("Cam3 (#13)"));
        ui_.Frames(2);
        EXPECT_EQ(TargetCameraId(S().camera_index), 13);
    }
}

TEST_F(Workbench, ResetViewNeedsAnImageAndRefitsIt) {
    ui_.Frames(2);
    ASSERT_TRUE(ui_.ClickText("Reset View"));
    EXPECT_EQ(S().status, "Load an image first");
    EXPECT_FALSE(S().fit_view_request);

    GiveImage(64, 48);
    // Lowered first, so that only ResetView can be the one that raises it.
    S().fit_view_request = false;
    ResetView(*page_);
    EXPECT_TRUE(S().fit_view_request);
    EXPECT_EQ(S().status, "View reset");
}

TEST_F(Workbench, ResetSolutionKeepsImageViewCameraAndGuess) {
    AddCamera(3, "Roof");
    ui_.Frames(2);
    GiveImage(64, 48);
    CalibrationPageState& s = S();
    // Everything from here to the click is given a value other than its default, so that a field
    // wrongly kept and a field wrongly reset both show up.
    s.observations.push_back(StarObservation{4, 1.0, 2.0});
    s.matches.push_back(StarMatch{4, 424});
    s.residuals.resize(1);
    s.catalog_stars.resize(3);
    s.next_obs_id = 5;
    s.solution.pointing.ra0_rad = 2.0;
    s.solution.distortion.type = 1;
    s.proj_ctx = ProjectionContext{0.4, 0.5, 2460000.0, false};
    s.has_initial_guess = true;
    s.selected_obs_id = 4;
    s.match_mode = 1;
    s.match_obs_id = 4;
    s.zoom = 0.25f;
    s.pan_x = 30.0f;
    s.fov_horiz_deg = 62.5;
    s.az_deg = 120.0;
    s.el_deg = 70.0;
    s.obs_time_unix = 1.7e9;
    s.show_grid = false;

    ASSERT_TRUE(ui_.ClickText("Reset Solution"));
    EXPECT_EQ(s.status, "Solve state reset");
    EXPECT_TRUE(s.observations.empty() && s.matches.empty() && s.residuals.empty() && s.catalog_stars.empty());
    EXPECT_EQ(s.next_obs_id, 1);
    EXPECT_EQ(s.next_match_id, 1);
    EXPECT_EQ(s.solution.pointing.ra0_rad, 0.0);
    EXPECT_EQ(s.solution.pointing.scale_x, 1.0);
    EXPECT_EQ(s.solution.distortion.type, 4);
    // The context returns to its default of no date and refraction on; both were set to something
    // else above.
    EXPECT_EQ(s.proj_ctx.jd, 0.0);
    EXPECT_TRUE(s.proj_ctx.refraction);
    EXPECT_FALSE(s.has_initial_guess);
    EXPECT_EQ(s.selected_obs_id, -1);
    EXPECT_EQ(s.match_mode, 0);
    EXPECT_EQ(s.match_obs_id, -1);
    // Kept.
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(page_->image_rgb.width, 64u);
    EXPECT_EQ(s.zoom, 0.25f);
    EXPECT_EQ(s.pan_x, 30.0f);
    EXPECT_EQ(s.camera_index, 0);
    EXPECT_EQ(s.fov_horiz_deg, 62.5);
    EXPECT_EQ(s.az_deg, 120.0);
    EXPECT_EQ(s.el_deg, 70.0);
    EXPECT_EQ(s.obs_time_unix, 1.7e9);
    EXPECT_FALSE(s.show_grid);
    // The loaded catalogue outlasts the reset, although the session's own selection in
    // catalog_stars is emptied.
    EXPECT_TRUE(s.catalog_loaded);
}

TEST_F(Workbench, ViewButtonsOpenTheTableWindowAndTheSolutionPopup) {
    ui_.Frames(2);
    EXPECT_FALSE(ui_.WindowDrawn("Matched Stars"));
    ASSERT_TRUE(ui_.ClickText("View Matched Stars"));
    EXPECT_TRUE(S().show_matched_stars);
    EXPECT_TRUE(ui_.WindowDrawn("Matched Stars"));
    EXPECT_TRUE(ui_.HasText("Delete Sel"));
    S().show_matched_stars = false;  // it would cover the left panel
    ui_.Frame();

    ASSERT_TRUE(ui_.ClickText("View Solution"));
    EXPECT_TRUE(S().solution_popup_open);
    // The request flag is used up within the frames of the click, while solution_popup_open stays
    // set for as long as the popup is shown.
    EXPECT_FALSE(S().open_solution_popup);
    EXPECT_TRUE(ui_.AnyPopupOpen());
}

TEST_F(Workbench, TheStatusLineCountsAndShowsTheZoom) {
    S().observations.resize(2);
    S().matches.resize(1);
    S().zoom = 0.5f;
    ui_.Frames(2);
    EXPECT_TRUE(ui_.HasText("Obs: 2  Matches: 1  Zoom: 50%"));
    const TextRun* label = Run("Calibration");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->colour, Disabled());
}

TEST_F(Workbench, TheSessionTextureIsUploadedOncePerImageAndFreedWithThePage) {
    // Without an image there is nothing to upload, and the null texture id is returned.
    EXPECT_EQ(SessionTexture(*page_), ImTextureID{});
    GiveImage(64, 48);
    const ImTextureID first = SessionTexture(*page_);
    EXPECT_NE(first, ImTextureID{});
    // The first call lowered the dirty flag, so this one returns the same texture and the upload
    // count stays at 1.
    EXPECT_EQ(SessionTexture(*page_), first);
    ASSERT_EQ(ui_.TextureCalls().images.size(), 1u);
    // GiveImage fills in the order blue 9, green 8, red 7, so a first byte of 7 proves that the
    // channels were swapped for the upload.
    EXPECT_EQ(ui_.TextureCalls().images[0].rgb[0], 7);  // red first

    GiveImage(64, 48);
    EXPECT_EQ(SessionTexture(*page_), first);  // same size: updated in place
    ASSERT_EQ(ui_.TextureCalls().images.size(), 2u);
    EXPECT_TRUE(ui_.TextureCalls().images[1].sub_image);

    // Copied out first, because the session that holds it is destroyed with the page.
    const uint32_t name = S().texture_id;
    page_.reset();
    EXPECT_EQ(ui_.TextureCalls().deleted, std::vector<uint32_t>{name});
}

}  // namespace

namespace {

TEST_F(Workbench, EveryTextOfTheFrameHasAChineseTranslation) {
    ui_.SetLanguage(1);
    AddCamera(3, "Roof");
    AddCamera(8, "Yard");
    // With two cameras, index 7 selects none, which brings the "No camera selected" text into the
    // frame. The photometry flag and the open table likewise add texts that are drawn only under
    // those conditions.
    S().camera_index = 7;
    S().observations.push_back(StarObservation{1, 2.0, 3.0});
    S().solution.photom_valid = true;
    S().show_matched_stars = true;
    ui_.ClearTrMisses();
    ui_.Frames(2);
    // The streamed front() is evaluated only when the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(ui_.TrMisses().empty()) << ui_.TrMisses().front();
    EXPECT_TRUE(ui_.HasText("未选择相机"));
}

}  // namespace
