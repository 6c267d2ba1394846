// Event clips and source videos played in the previews through the real
// video-reader plug-in: play, step, pause and the end of the clip on the
// History list, no controls for an unsaved meteor, and the File Detection
// page's source preview.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <optional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/published_app_config.h"
#include "app/database_access.h"
#include "store/database.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/file_detection/file_results.h"
#include "ui/meteor_list/meteor_detail.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/meteor_list_view.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The tests search the drawn text for these two icon strings to tell whether the button offers
// play or pause.
constexpr const char* kPlay = "\xef\x81\x8b";
constexpr const char* kPause = "\xef\x81\x8c";

// Each test starts with two generated events that share one short clip and a state built on the
// loaded readers. Selecting a meteor and installing the draw callback are left to the test.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLibavPlugins(plugins_);
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, so database_ may
        // be empty there; reset() on an empty optional does nothing.
        ASSERT_FALSE(plugins_.video_reader.empty());
        database_.emplace(fs::path(dir_.path()));
        db_ = database_->get();
        std::vector<GeneratedEvent> events(2);
        events[0].event_time = 1.7e9;
        events[1].event_time = 1.7e9 + 60;
        list_ = GenerateEvents(*db_, dir_.path(), events);
        clip_ = (fs::path(dir_.path()) / "clip.mp4").string();
        // Ten frames of 160 by 120. The width differs from the event picture's 64, so
        // preview_width tells the tests which of the two is on show.
        MakeH264(clip_, 160, 120, 10);
        for (auto& m : list_) m->video = clip_;
        state_ = std::make_unique<MeteorListState>(plugins_.video_reader);
        ui_.SetFrameStep(0.05f);  // one clip frame (25 fps) per UI frame
    }
    void TearDown() override { database_.reset(); }
    void ShowHistory() {
        // The callback reads state_ and list_ afresh on every frame, so a test may change them
        // between frames, but state_ must not be null while it is installed.
        ui_.SetDrawInWindow([this] { DrawMeteorList(*state_, list_, kHistoryList); });
        ui_.Frames(2);
    }

    // Members are destroyed in reverse order, so state_, which is built from
    // plugins_.video_reader, goes before the plug-ins. Keep plugins_ declared ahead of it.
    PluginManager plugins_;
    UiHarness ui_;
    TempDir dir_;
    std::optional<TempDatabase> database_;
    // Borrowed from database_, so it dangles once TearDown has reset that.
    DataBase* db_ = nullptr;
    MeteorList list_;
    std::string clip_;
    std::unique_ptr<MeteorListState> state_;
};

TEST_F(PlaybackTest, PlayStepAndTheEndOfTheClip) {
    state_->SelectMeteor(list_[0], 0);
    ShowHistory();
    ASSERT_EQ(state_->preview_width, 64);  // the picture
    ASSERT_TRUE(ui_.HasText(kPlay));

    ui_.PressKey(GLFW_KEY_PERIOD);  // one frame, paused
    ui_.Frame();
    EXPECT_FALSE(state_->playing);
    EXPECT_TRUE(state_->video_reader->IsOpen());
    EXPECT_EQ(state_->preview_width, 160);

    ui_.PressKey(GLFW_KEY_P);  // plays from the start
    EXPECT_TRUE(state_->playing);
    EXPECT_TRUE(ui_.HasText(kPause));
    ui_.PressKey(GLFW_KEY_ESCAPE);  // back to the picture, the reader closed
    EXPECT_FALSE(state_->playing);
    EXPECT_FALSE(state_->video_reader->IsOpen());
    EXPECT_EQ(state_->preview_width, 64);

    ui_.PressKey(GLFW_KEY_P);
    // Twenty frames of 0.05 s are 1 s of UI time, while ten clip frames at 25 fps last 0.4 s.
    // Playback has to end by itself and leave the same state as Escape did.
    ui_.Frames(20);  // past the clip's 10 frames
    EXPECT_FALSE(state_->playing);
    EXPECT_FALSE(state_->video_reader->IsOpen());
    EXPECT_EQ(state_->preview_width, 64);
}

TEST_F(PlaybackTest, OnlyAReaderOfTheConfiguredTypeOffersPlay) {
    // Kept so that the second half can configure a type that is really loaded. SetUp has checked
    // that the map is not empty, so begin() can be dereferenced.
    const std::string loaded = plugins_.video_reader.begin()->first;
    EditAppConfig([&](AppConfig& c) { c.video_reader_type = "NOT_LOADED"; });
    state_->SelectMeteor(list_[0], 0);
    ShowHistory();
    EXPECT_FALSE(ui_.HasText(kPlay));
    EXPECT_TRUE(ui_.HasText("Playback off: video reader 'NOT_LOADED' is not loaded"));
    ui_.SetLanguage(1);
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("播放已关闭: 视频读取插件 'NOT_LOADED' 未加载"));
    ui_.SetLanguage(0);
    ui_.PressKey(GLFW_KEY_P);
    ui_.PressKey(GLFW_KEY_PERIOD);
    EXPECT_FALSE(state_->playing);
    EXPECT_FALSE(state_->video_reader->IsOpen());
    // The direct call is refused as well, so the refusal does not rest on the hidden button or the
    // key handling alone.
    EXPECT_FALSE(PlayPreviewVideo(*state_));

    // The meteor is not selected again: the new type has to take effect on the next frame.
    EditAppConfig([&](AppConfig& c) { c.video_reader_type = loaded; });
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText(kPlay));
    EXPECT_FALSE(ui_.HasText("Playback off"));
    ui_.PressKey(GLFW_KEY_P);
    EXPECT_TRUE(state_->playing);
    // The configuration is not part of the fixture, so the type must not stay set for later tests.
    // The body uses only EXPECT checks, so a failed one still gets here.
    EditAppConfig([&](AppConfig& c) { c.video_reader_type.clear(); });
}

TEST_F(PlaybackTest, KeysTypedIntoATextFieldLeaveThePreviewAlone) {
    char text[32] = "";
    bool focus = false;
    ui_.SetFrameStep(0.001f);  // the clip stays on its first frames meanwhile
    state_->SelectMeteor(list_[0], 0);
    ui_.SetDrawInWindow([&] {
        // SetKeyboardFocusHere aims at the next widget, so it has to come before InputText. The
        // flag is cleared at once because asking on every frame would take the focus back after
        // Escape.
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##year", text, sizeof text);
        DrawMeteorList(*state_, list_, kHistoryList);
    });
    ui_.Frames(2);
    ui_.PressKey(GLFW_KEY_P);
    ASSERT_TRUE(state_->playing);
    focus = true;
    ui_.Frames(3);  // focused in the second, wanting text from the third
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui_.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(state_->playing) << "Escape left the field, not the video";

    StopPreviewVideo(*state_);
    focus = true;
    ui_.Frames(3);  // focused in the second, wanting text from the third
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui_.PressKey(GLFW_KEY_P);
    ui_.PressKey(GLFW_KEY_PERIOD);
    EXPECT_FALSE(state_->playing);
    EXPECT_FALSE(state_->video_reader->IsOpen());
}

TEST_F(PlaybackTest, UnsavedMeteorHasNoControls) {
    // The video path still names the playable clip from SetUp, so it is the id of -1 that has to
    // remove the controls.
    list_[1]->id = -1;
    state_->SelectMeteor(list_[1], 1);
    ShowHistory();
    EXPECT_GT(state_->preview_width, 0);
    EXPECT_FALSE(ui_.HasText(kPlay));
    ui_.PressKey(GLFW_KEY_P);
    EXPECT_FALSE(state_->playing);
    EXPECT_FALSE(state_->video_reader->IsOpen());
}

TEST_F(PlaybackTest, FileWithoutMeteorsPlaysItsSourceVideo) {
    FileDetectionPageState page;
    page.initialised = true;
    // state_ is null from here on, so the ShowHistory callback cannot be used in this test; the
    // empty one below draws no list.
    page.list = std::move(state_);
    page.rows = {FileResultRow{clip_, "clip.mp4", {}}, FileResultRow{clip_ + ".gone", "gone", {}}};
    ui_.SetDrawInWindow([] {});
    ui_.Frame();
    const auto entries = FlattenFileResults(page.rows);
    // The selection still moves to row 1, although there is nothing to play.
    ActivateFileResultEntry(page, page.rows, entries[1]);  // a missing file plays nothing
    EXPECT_FALSE(page.list->playing);
    EXPECT_EQ(page.selected_row, 1);
    ActivateFileResultEntry(page, page.rows, entries[0]);
    EXPECT_TRUE(page.list->playing);
    EXPECT_EQ(page.selected_row, 0);
    EXPECT_EQ(page.list->current_row, 0);
    EXPECT_EQ(page.list->preview_width, 160);
    ToggleMeteorVideo(page);  // pause: no meteor, so nothing to show but the closed reader
    EXPECT_FALSE(page.list->playing);
    EXPECT_FALSE(page.list->video_reader->IsOpen());
}

}  // namespace
