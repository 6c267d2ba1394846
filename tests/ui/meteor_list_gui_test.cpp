// Latest and History on the real window, in English and Chinese: tinted and
// selected rows, the picture with its verdict box, the batch confirmation.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "app/ui_data.h"
#include "store/database.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/history_of_copies.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/pages/history/history_page.h"
#include "ui/pages/latest/latest_page.h"
#include "ui/translation.h"

namespace {

// Draws whole pages in a real window over twelve events written to a temporary database, once per
// language parameter. SetUp varies labels, showers and magnitudes by index, so a test gets a
// wanted row by picking its index. The records are shared pointers: copying meteors_ into
// LatestMeteors or into a History page shares the same events, while HistoryOfCopies gives History
// records of its own. Each test fills the page states, lets window.Take draw and capture them,
// then checks the picture and what the draw left in the state.
class MeteorListScreenshots : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        database_.emplace(dir_.path());
        db_ = database_->get();
        std::vector<GeneratedEvent> events;
        for (int i = 0; i < 12; ++i) {
            GeneratedEvent e;
            e.event_time = 1718000000.0 + 97.0 * i;
            // Every third event, at 0, 3, 6 and 9, belongs to a shower; the others have an empty
            // code.
            e.shower_code = i % 3 ? "" : "PER";
            // Indices 0, 4 and 8 get label 1, indices 1, 5 and 9 get label 0, and the rest get -1.
            // The tests select 4 and 8 because the green box checked below needs label 1.
            e.label = i % 4 == 0 ? 1 : (i % 4 == 1 ? 0 : -1);
            e.confidence = 0.87f;
            e.magnitude = i % 2 ? 99.0 : -0.5 - 0.25 * i;
            events.push_back(e);
        }
        meteors_ = GenerateEvents(*db_, dir_.path(), events);
    }
    void TearDown() override {
        // The database goes first; then the global list is emptied, since it outlives the fixture
        // and would carry these events into the next test.
        database_.reset();
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors.clear();
    }

    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    MeteorList meteors_;
};

TEST_P(MeteorListScreenshots, LatestAndHistoryRenderInTheLanguage) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    {
        // The lock ends with this block, before any page is drawn.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = meteors_;
    }
    VideoReaderRegistry no_readers;

    LatestPageState latest;
    latest.list = std::make_unique<MeteorListState>(no_readers);
    bool latest_ready = false;
    const Screenshot latest_shot = window.Take("meteor_list_latest", language, [&] {
        // The callback may run for several frames. The flag selects the meteor once, so later
        // frames draw what the page made of that selection instead of setting it anew.
        if (!latest_ready) {
            latest_ready = true;
            latest.list->SelectMeteor(meteors_[4], 4);
            for (int i : {1, 2, 5}) latest.list->selected_ids.insert(meteors_[i]->id);
        }
        DrawLatestPage(latest);
    });
    EXPECT_TRUE(LooksRight(latest_shot));
    // The colour is that of the box, so more than 20 matching pixels show that the overlay was
    // drawn over event 4's picture.
    EXPECT_GT(CountPixelsNear(latest_shot, 34, 197, 94), 20);  // the accepted verdict's box

    HistoryPageState history;
    history.list = std::make_unique<MeteorListState>(no_readers);
    // Years in std::tm count from 1900 and months from 0, so 124, 5 and 10 mean 10 June 2024.
    history.date.tm_year = 124;
    history.date.tm_mon = 5;
    history.date.tm_mday = 10;
    history.meteors = meteors_;
    bool history_ready = false;
    const Screenshot history_shot = window.Take("meteor_list_history", language, [&] {
        if (!history_ready) {
            history_ready = true;
            history.list->SelectMeteor(history.meteors[8], 8);
        }
        DrawHistoryPage(history);
    });
    EXPECT_TRUE(LooksRight(history_shot));
    EXPECT_GT(CountPixelsNear(history_shot, 34, 197, 94), 20);

    bool opened = false;
    history.list->selected_ids = {meteors_[0]->id, meteors_[3]->id};
    const Screenshot batch_shot = window.Take("meteor_list_batch_confirm", language, [&] {
        if (!opened) {
            opened = true;
            // OpenPopup needs a frame in progress, hence the call inside the draw callback; the
            // flag keeps later frames from opening it again.
            ImGui::OpenPopup(Tr("ConfirmDelBatch"));
        }
        DrawHistoryPage(history);
    });
    EXPECT_TRUE(LooksRight(batch_shot));
    // Two events are selected and the popup is open, yet nothing was confirmed, so all twelve must
    // remain.
    EXPECT_EQ(history.meteors.size(), 12u) << "the confirmation alone deletes nothing";
}

// History with a clip but no reader says why Play is off; the event deleted
// there then leaves Latest, which showed it.
TEST_P(MeteorListScreenshots, PlaybackNoteAndADeletionSeenFromLatest) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    // Narrow enough that the picture leaves the controls under it in view.
    ResizeRealWindow(window.window(), 960, 720);
    VideoReaderRegistry no_readers;
    const std::string clip = dir_ / "clip.mp4";
    std::ofstream(clip) << "not decoded here";
    // Set before the lists are filled: Latest shares this record, and History's copy is made from
    // it, so both see the clip.
    meteors_[4]->video = clip;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = meteors_;
    }
    LatestPageState latest;
    latest.list = std::make_unique<MeteorListState>(no_readers);
    latest.list->SelectMeteor(meteors_[4], 4);
    HistoryPageState history = HistoryOfCopies(meteors_, no_readers);
    history.list->SelectMeteor(history.meteors[4], 4);

    const auto draw_history = [&] { DrawHistoryPage(history); };
    const Screenshot note = window.Take("meteor_list_playback_off", language, draw_history);
    EXPECT_TRUE(LooksRight(note));
    // The first click opens the confirmation, the second accepts it. Each is an ASSERT because the
    // later checks mean nothing if a click found no target.
    ASSERT_TRUE(window.ClickText("\xef\x80\x94", language, draw_history));  // the bin under the picture
    ASSERT_TRUE(window.ClickText(TextIn(language, "OK"), language, draw_history));
    ASSERT_EQ(history.meteors.size(), 11u);

    // This is the first time Latest is drawn in this test, so the event was deleted while its page
    // was off screen and still had it selected.
    const Screenshot after =
        window.Take("meteor_list_latest_after_history_delete", language, [&] { DrawLatestPage(latest); });
    EXPECT_TRUE(LooksRight(after));
    EXPECT_EQ(latest.list->current, nullptr);
    // Taken after the last draw and held to the end of the test.
    std::lock_guard<std::mutex> lock(UiDataMutex);
    EXPECT_EQ(LatestMeteors.size(), 11u);
}

// Parameter 0 runs as "en" and 1 as "zh"; the same number goes to window.Take as the language.
INSTANTIATE_TEST_SUITE_P(Languages, MeteorListScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

}  // namespace
