// The Live page on the real window, in English and Chinese: two fixture
// cameras with today's counts and their picture, each camera window, a
// failed delete and a stalled camera.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/schema.h"
#include "tests/app/camera_rig.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/draw_main_window.h"
#include "ui/imgui_compat.h"
#include "ui/pages/live/camera_add.h"
#include "ui/pages/live/icons.h"
#include "ui/pages/live/live_page.h"
#include "ui/pages/page_states.h"
#include "ui/translation.h"
#include "ui/ui_host.h"
#include "ui/ui_language.h"

namespace {

// Takes screenshots of the Live page on a real window, once per language, and checks them together
// with the state behind them. The first test draws the list and the page from a state of its own;
// the second goes through the whole main window and the global page state. Files named in the
// device string steer the fixture cameras: one holds back the frames, the other makes the device
// appear taken. The waits give the cameras time to react between two pictures.
class LivePageScreens : public CameraRig, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        state_ = std::make_unique<LivePageState>();
    }
    // The reverse of SetUp: the page state goes before the rig that it was created on.
    void TearDown() override {
        state_.reset();
        CameraRig::TearDown();
    }

    std::shared_ptr<CamPlugin> Add(const std::string& name, const std::string& device, int meteors) {
        CameraConfig config;
        config.name = name;
        config.type = "ONESHOT";
        config.device = device;
        config.width = 320;
        config.height = 180;
        std::string why;
        // AddCamera writes the new id into the configuration passed to it, and the meteors below
        // are stored under that id.
        EXPECT_TRUE(AddCamera(config, "", &why)) << why;
        for (int i = 0; i < meteors; ++i) {
            Simd::Motion::Detector::Meteor meteor;
            meteor.camid = config.id;
            // Each meteor gets its own second in the recent past: three of them lie 10, 11 and 12
            // seconds back.
            meteor.eventTime = double(std::time(nullptr) - 10 - i);
            // The lock is taken for each insert, because the cameras are already running and the
            // database is shared.
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            DataBaseInstance->Storage().Insert(MeteorTable(), meteor);
        }
        // A successful add selects the new camera, so the selection is the one just added.
        return SelectedCamera;
    }

    // The main window's Live layout, with the requests raised on the first frame.
    std::function<void()> Page(bool add, bool edit, bool del) {
        // The flag is shared because std::function may copy the lambda. Every copy must see that
        // the first frame has passed, or the request would be raised again.
        auto first = std::make_shared<bool>(true);
        return [this, first, add, edit, del] {
            const float f = ImGui::GetFontSize();
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            // What the list asks for is dropped; only the arguments of Page open windows here.
            bool a = false, e = false, d = false;
            if (imgui_compat::BeginChild("##sidebar", ImVec2(14 * f, avail.y), false, 0))
                DrawCameraList(*state_, &a, &e, &d);
            // ImGui wants EndChild after every BeginChild, even one that returned false, so it
            // stands outside the condition.
            ImGui::EndChild();
            ImGui::SameLine(0, 0);
            if (imgui_compat::BeginChild("##content", ImVec2(avail.x - 14 * f, avail.y), false, 0))
                DrawLivePage(*state_, *first && add, *first && edit, *first && del);
            ImGui::EndChild();
            *first = false;
        };
    }

    std::unique_ptr<LivePageState> state_;
};

TEST_P(LivePageScreens, CamerasWindowsAndStates) {
    const int language = GetParam();
    const std::string hold = dir_ / "hold";
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    const std::shared_ptr<CamPlugin> roof = Add("Roof", "bars;hold=" + hold, 3);
    Add("Garden", "bars", 1);
    // Adding Garden moved the selection, and the pictures are meant to show Roof, whose frames the
    // hold file controls.
    SelectedCamera = roof;
    // Time for a first frame to arrive before the picture is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const Screenshot overview = window.Take("live_page", language, Page(false, false, false));
    EXPECT_TRUE(LooksRight(overview));
    EXPECT_GT(CountPixelsNear(overview, 255, 0, 0), 1000) << "the fixture's red bar";
    // Garden has one meteor of its own, so a count that mixed the cameras would give 4.
    EXPECT_EQ(state_->today.counts[roof->Config().id], 3);

    std::ofstream(hold).put('x');
    // The pause has to outlast the time without frames after which the page treats a camera as
    // stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const Screenshot stalled = window.Take("live_stalled", language, Page(false, false, false));
    EXPECT_TRUE(LooksRight(stalled));
    // A dimmed red is no longer close to 255, 0, 0, so not one pixel may match.
    EXPECT_EQ(CountPixelsNear(stalled, 255, 0, 0), 0) << "the picture is dimmed";
    // Frames flow again from here, and the short wait lets one arrive, so the windows below are
    // shown over a live picture.
    std::filesystem::remove(hold);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_TRUE(LooksRight(window.Take("live_add_camera", language, Page(true, false, false))));
    EXPECT_TRUE(LooksRight(window.Take("live_camera_settings", language, Page(false, true, false))));
    EXPECT_TRUE(LooksRight(window.Take("live_delete_camera", language, Page(false, false, true))));

    // The failure is staged and no camera is deleted. The first frame opens the window, the error
    // is set once after it, and later frames draw the window with its reason.
    auto failed_delete = Page(false, false, true);
    bool opened = false;
    EXPECT_TRUE(LooksRight(window.Take("live_delete_failed", language, [&] {
        failed_delete();
        if (!opened) state_->windows.deleteError = "camera_invalidation_persistence_failed";
        opened = true;
    })));
}

// The device is taken during an apply that fails: the old camera is retried
// and shows as one that runs, and the editor shows the settings it kept.
TEST_P(LivePageScreens, FailedApplyUnderARetriedCamera) {
    const int language = GetParam();
    const std::string gate = dir_ / "busy";
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    AppRunning = true;
    // The header counts as the station's host does.
    SetUiHost({.detecting_camera_count =
                   [] {
                       // Goes by Detecting(), which stays true for a camera being retried, so the
                       // header goes on counting it.
                       return static_cast<int>(std::count_if(RuntimeCameras.begin(), RuntimeCameras.end(),
                                                             [](const auto& c) { return c && c->Detecting(); }));
                   },
               .font_scale = nullptr});
    CurrentPage = Page::kLive;
    // This test uses the global page state, so it is reset here and again at the end to keep the
    // two language runs apart.
    PageState.live.Reset();
    const std::shared_ptr<CamPlugin> roof = Add("Roof", "bars;gate=" + gate, 0);
    const auto draw = [] { DrawMainWindow(); };
    window.Take("live_before_failed_apply", language, draw);
    // Created after a picture of the running camera, so the device is lost only for the apply that
    // follows.
    std::ofstream(gate) << "the device is taken now";
    const int saved = UiLanguage;
    // IconLabel gives the text in the current language, so the language is switched just long
    // enough to build the label that will be on the screen.
    UiLanguage = language;
    const std::string edit = IconLabel(kIconGear, "Edit");
    UiLanguage = saved;
    ASSERT_TRUE(window.ClickText(edit, language, draw));
    PageState.live.windows.edit.edited.device = "fail-start";
    // This OK applies the settings and fails; the second one further down closes the error and
    // uncovers the editor.
    ASSERT_TRUE(window.ClickText(TextIn(language, "OK"), language, draw));
    EXPECT_TRUE(roof->Reconnecting());
    EXPECT_TRUE(roof->Detecting());
    EXPECT_TRUE(LooksRight(window.Take("live_apply_failed", language, draw)));
    ASSERT_TRUE(window.ClickText(TextIn(language, "OK"), language, draw));
    EXPECT_EQ(PageState.live.windows.edit.edited.device, "bars;gate=" + gate);
    EXPECT_TRUE(LooksRight(window.Take("live_apply_failed_editor", language, draw)));
    std::filesystem::remove(gate);
    PageState.live.Reset();
    // Takes the counting function out again so that it does not outlive the test.
    SetUiHost({});
}

INSTANTIATE_TEST_SUITE_P(Languages, LivePageScreens, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? std::string("zh") : std::string("en"); });

}  // namespace
