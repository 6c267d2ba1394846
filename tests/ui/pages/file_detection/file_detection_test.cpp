// The File Detection page's result actions over a generated store: the
// display list, keyboard stepping, deleting, the list edits, verdict polling
// and re-detection, through the headless interface.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "app/one_shot_capture.h"
#include "app/ui_data.h"
#include "capture/save_pending.h"
#include "imaging/image_helpers.h"
#include "store/database.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/history_of_copies.h"
#include "tests/ui/harness/recording_texture_gl.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/file_detection/file_results.h"
#include "ui/pages/file_detection/file_detection_page.h"

namespace fs = std::filesystem;
using MeteorPtr = std::shared_ptr<Simd::Motion::Detector::Meteor>;

namespace {

// A default-constructed meteor that no store has seen, for tests that need only its identity as an
// object or a line that was never saved.
MeteorPtr Unstored() {
    return std::make_shared<Simd::Motion::Detector::Meteor>();
}

// Joins a headless interface, a temporary store and a page whose list has no video readers. The
// tests call the page's functions directly and then compare four places that must agree: the rows,
// the list state, the global LatestMeteors and the store.
class FileDetectionPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(fs::path(dir_.path()));
        db_ = database_->get();
        page_.initialised = true;
        page_.list = std::make_unique<MeteorListState>(no_readers_);
    }
    void TearDown() override {
        // Background tasks stop before the database goes away, so none can still be using it.
        // LatestMeteors is global and would carry this test's meteors into the next one.
        page_.StopTasks();
        database_.reset();
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors.clear();
    }
    FileResultRow Row(const std::string& name, MeteorPtrList meteors = {}) {
        return FileResultRow{(fs::path(dir_.path()) / name).string(), name, std::move(meteors)};
    }
    // Stores n events one second apart, starting at 1700000000, and returns them in the form the
    // rows hold. Each call starts from the same time again, so events from two calls can share a
    // time and are told apart by id.
    MeteorPtrList Stored(int n) {
        std::vector<GeneratedEvent> events(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) events[static_cast<size_t>(i)].event_time = 1.7e9 + i;
        return GenerateEvents(*db_, dir_.path(), events);
    }
    // Looks through a time range for the id instead of asking for it directly. The upper bound of
    // 2000000000 lies above the times that Stored gives, so its events fall inside the range.
    bool InStore(int32_t id) {
        for (const auto& m : db_->GetMeteorsInRange(0, 2000000000, 0, 100))
            if (m->id == id) return true;
        return false;
    }

    UiHarness ui_;
    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    VideoReaderRegistry no_readers_;
    // Declared last and so destroyed first, while the reader registry its list was made from still
    // exists.
    FileDetectionPageState page_;
};

// A file without meteors still gets one line with a null meteor, so it can be selected. Null
// entries among a file's meteors are skipped, and d.avi, which holds nothing but a null, gets no
// line at all. Numbers run on across files: a is 0, x and y are 1 and 2, c is 3.
TEST_F(FileDetectionPageTest, DisplayListNumbersLinesAcrossRows) {
    const MeteorPtr x = Unstored(), y = Unstored();
    const FileResultRows rows = {Row("a.avi"), Row("b.avi", {x, nullptr, y}), Row("c.avi"), Row("d.avi", {nullptr})};
    const auto entries = FlattenFileResults(rows);
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::pair<int, MeteorPtr>> want = {{0, nullptr}, {1, x}, {1, y}, {2, nullptr}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].row, want[i].first) << i;
        EXPECT_EQ(entries[i].number, static_cast<int>(i));
        EXPECT_EQ(entries[i].meteor, want[i].second) << i;
    }
}

TEST_F(FileDetectionPageTest, StepsFromTheCursorTheCurrentMeteorOrTheSelectedFile) {
    const MeteorPtr x = Unstored(), y = Unstored();
    page_.rows = {Row("a.avi"), Row("b.avi", {x, y}), Row("c.avi")};
    const auto entries = FlattenFileResults(page_.rows);
    struct Case {
        const char* name;
        int current_row;
        MeteorPtr current;
        int selected_row;
        int step;
        int want_row;  // current_row afterwards
        MeteorPtr want_current;
        int want_selected;
    };
    const Case cases[] = {
        {"down from nothing", -1, nullptr, -1, +1, 0, nullptr, 0},
        {"up from nothing", -1, nullptr, -1, -1, 3, nullptr, 2},
        {"down from the current meteor", -1, y, -1, +1, 3, nullptr, 2},
        {"down from the selected file", -1, nullptr, 1, +1, 2, y, 1},
        {"down from the cursor", 0, nullptr, 0, +1, 1, x, 1},
        {"no wrap at the end", 3, nullptr, 2, +1, 3, nullptr, 2},
        {"no wrap at the start", 0, nullptr, 0, -1, 0, nullptr, 0},
        {"cursor beyond the list", 9, x, -1, +1, 2, y, 1},
    };
    ui_.SetDraw([] {});
    ui_.Frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page_.list->current_row = c.current_row;
        page_.list->current = c.current;
        page_.selected_row = c.selected_row;
        StepFileResultSelection(page_, entries, c.step);
        EXPECT_EQ(page_.list->current_row, c.want_row);
        EXPECT_EQ(page_.list->current, c.want_current);
        EXPECT_EQ(page_.selected_row, c.want_selected);
    }
    // With no lines there is nothing to step to, so both the cursor and the scroll target end at
    // -1 and keep no old index.
    page_.rows.clear();
    StepFileResultSelection(page_, {}, +1);
    EXPECT_EQ(page_.list->current_row, -1);
    EXPECT_EQ(page_.list->scroll_to_row, -1);
}

TEST_F(FileDetectionPageTest, ListEditsFollowTheRowIndices) {
    const MeteorPtrList stored = Stored(3);
    struct Case {
        const char* name;
        int action;  // 0 remove row 0, 1 remove row 1 (the selected), 2 clear results, 3 clear list
        size_t rows_left;
        int selected;
        size_t latest_left;
        bool current_kept;
    };
    // Removing row 0 moves the selection from 1 to 0, because the same file now sits one place
    // higher. Removing the selected row leaves no selection. Clearing the results keeps all three
    // files and the selection, while clearing the list drops everything.
    const Case cases[] = {
        {"remove a row before the selected", 0, 2, 0, 2, true},
        {"remove the selected row", 1, 2, -1, 2, false},
        {"clear all results", 2, 3, 1, 0, false},
        {"clear the file list", 3, 0, -1, 0, false},
    };
    // Each case rebuilds the rows, selection, queue and LatestMeteors, because the action before
    // it changed them. The stored events can be reused since these edits leave the store alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page_.rows = {Row("a.avi", {stored[0]}), Row("b.avi", {stored[1]}), Row("c.avi", {stored[2]})};
        {
            std::lock_guard<std::mutex> lock(UiDataMutex);
            LatestMeteors = stored;
        }
        page_.selected_row = 1;
        page_.list->current = stored[1];
        page_.list->current_row = 1;
        page_.queue = {"q.avi"};
        for (const auto& m : stored) page_.list->extras[m->id] = MeteorExtra{m->id};
        switch (c.action) {
            case 0:
                RemoveFileFromList(page_, 0);
                break;
            case 1:
                RemoveFileFromList(page_, 1);
                break;
            case 2:
                ClearAllFileResults(page_);
                break;
            default:
                ClearFileList(page_);
                break;
        }
        EXPECT_EQ(page_.rows.size(), c.rows_left);
        EXPECT_EQ(page_.selected_row, c.selected);
        EXPECT_EQ(LatestMeteors.size(), c.latest_left);
        EXPECT_EQ(page_.list->current != nullptr, c.current_kept);
        // The cursor counts display lines, and any of these edits can shift them, so it is reset
        // even where the current meteor is kept.
        EXPECT_EQ(page_.list->current_row, -1);
        EXPECT_EQ(page_.queue.empty(), c.action == 3);
        if (c.action == 2) {
            for (const FileResultRow& r : page_.rows) EXPECT_TRUE(r.meteors.empty());
        }
        for (const auto& m : stored) EXPECT_TRUE(InStore(m->id));  // no list edit touches the store
    }
}

TEST_F(FileDetectionPageTest, DeleteDetectionRemovesEveryCopyUnlessTheStoreRefuses) {
    const MeteorPtrList stored = Stored(2);
    // The same id in a different object. Deleting by pointer alone would leave this line behind
    // and keep the deleted event as the current one.
    auto copy = std::make_shared<Simd::Motion::Detector::Meteor>(*stored[0]);
    const MeteorPtr unsaved = Unstored();
    page_.rows = {Row("a.avi"), Row("b.avi", {stored[0], copy, unsaved, stored[1]})};
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = {stored[0], stored[1]};
    }
    page_.list->extras[stored[0]->id] = MeteorExtra{stored[0]->id};
    page_.list->current = copy;

    // One call has to clear the event from the store, both of its lines in the row, LatestMeteors,
    // the verdict map and the current selection.
    DelMeteor(page_, 1, stored[0]);
    EXPECT_FALSE(InStore(stored[0]->id));
    EXPECT_EQ(page_.rows[1].meteors, (MeteorPtrList{unsaved, stored[1]}));
    EXPECT_EQ(LatestMeteors, (MeteorPtrList{stored[1]}));
    EXPECT_FALSE(page_.list->extras.count(stored[0]->id));
    EXPECT_EQ(page_.list->current, nullptr);

    DelMeteor(page_, 1, unsaved);  // never stored: only its line goes
    EXPECT_EQ(page_.rows[1].meteors, (MeteorPtrList{stored[1]}));

    // The trigger makes the store refuse the delete. The row and LatestMeteors must then keep the
    // event, or the page would hide something that is still stored.
    db_->Storage().Exec("CREATE TRIGGER keep BEFORE DELETE ON meteor BEGIN SELECT RAISE(ABORT, 'kept'); END");
    DelMeteor(page_, 1, stored[1]);
    EXPECT_EQ(page_.rows[1].meteors, (MeteorPtrList{stored[1]}));
    EXPECT_EQ(LatestMeteors, (MeteorPtrList{stored[1]}));
    EXPECT_NE(LastDatabaseError.find("DelMeteor"), std::string::npos);

    MarkSavePending(stored[1].get());  // the saver still completes it
    // With the trigger gone, the pending mark is the one thing left that can stop this delete.
    db_->Storage().Exec("DROP TRIGGER keep");
    DelMeteor(page_, 1, stored[1]);
    EXPECT_TRUE(InStore(stored[1]->id));
    // The mark was set by raw address, so it is taken off while the meteor is still alive.
    ClearSavePending(stored[1].get());
}

// Records the uploads and whether another thread could take the UI lock
// during each: a GL call may block on a lost display, and the savers must
// not wait for it.
class LockWatchingTextureGl : public RecordingTextureGl {
public:
    void TexImageRgb(int width, int height, const uint8_t* pixels) override {
        // The lock is probed before the call is passed on, so the answer describes the moment the
        // upload begins.
        locked.push_back(HeldElsewhere());
        RecordingTextureGl::TexImageRgb(width, height, pixels);
    }
    void TexSubImageRgb(int width, int height, const uint8_t* pixels) override {
        locked.push_back(HeldElsewhere());
        RecordingTextureGl::TexSubImageRgb(width, height, pixels);
    }
    std::vector<bool> locked;

private:
    // Tries the lock from a new thread, because calling try_lock on a std::mutex that the calling
    // thread already owns is undefined. It returns true if anyone holds the lock, including the
    // thread that is drawing. Waiting on get() keeps the upload from going ahead before the answer
    // is in.
    static bool HeldElsewhere() {
        return std::async(std::launch::async,
                          [] {
                              if (!UiDataMutex.try_lock()) return true;
                              UiDataMutex.unlock();
                              return false;
                          })
            .get();
    }
};

TEST_F(FileDetectionPageTest, PreviewIsUploadedWithoutTheUiLock) {
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        PreviewImage = MakeFilledImage(8, 6, ImageFormatBgr24, 10, 20, 30);
    }
    LockWatchingTextureGl gl;
    SetTextureGl(&gl);
    ui_.SetDrawInWindow([&] { DrawFileDetectionPage(page_); });
    // The image does not change between the two frames, yet each frame uploads it, so both the
    // creating and the updating call are probed.
    ui_.Frames(2);
    // The recorder is a local object, so the harness's own one is put back before it goes out of
    // scope.
    SetTextureGl(&ui_.TextureCalls());
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        PreviewImage = Image();
    }
    ASSERT_EQ(gl.images.size(), 2u);  // made, then updated
    EXPECT_EQ(gl.images[0].width, 8);
    EXPECT_EQ(gl.locked, (std::vector<bool>{false, false}));
}

// An event deleted here leaves the History day that lists it, and one
// deleted on History leaves these rows and the detail panel.
TEST_F(FileDetectionPageTest, DeletionsReachHistoryAndBack) {
    const MeteorPtrList stored = Stored(3);
    page_.rows = {Row("a.avi", {stored[0], stored[1]}), Row("b.avi", {stored[2]})};
    HistoryPageState history = HistoryOfCopies(stored, no_readers_);
    // Compares by id, so the check holds even if the two pages keep different objects for the same
    // event.
    const auto ids = [](const MeteorList& list) {
        std::vector<int32_t> out;
        for (const auto& m : list) out.push_back(m->id);
        return out;
    };

    DelMeteor(page_, 0, stored[0]);
    ui_.SetDrawInWindow([&] { DrawHistoryPage(history); });
    ui_.Frames(2);
    EXPECT_EQ(ids(history.meteors), (std::vector<int32_t>{stored[1]->id, stored[2]->id}));

    page_.list->current = stored[2];
    // After the first deletion the History list is stored[1], stored[2], so index 1 is the event
    // that the File Detection page has as its current one.
    history.list->SelectMeteor(history.meteors[1], 1);
    ui_.Frame();
    ui_.PressKey(GLFW_KEY_DELETE);
    ui_.PressKey(GLFW_KEY_ENTER);
    // Confirms that the key presses really deleted the event, since the checks below would mean
    // nothing otherwise.
    ASSERT_FALSE(InStore(stored[2]->id));
    ui_.SetDrawInWindow([&] { DrawFileDetectionPage(page_); });
    // Nobody tells the page about the deletion directly; drawing one frame is enough for it to
    // drop the line and the current meteor.
    ui_.Frame();
    EXPECT_EQ(page_.rows[0].meteors, (MeteorPtrList{stored[1]}));
    EXPECT_TRUE(page_.rows[1].meteors.empty());
    EXPECT_EQ(page_.list->current, nullptr);
}

TEST_F(FileDetectionPageTest, VerdictsArePolledUntilTheyArrive) {
    const MeteorPtrList stored = Stored(2);
    const MeteorPtr late = Unstored();  // the saver has not finished it yet
    MarkSavePending(late.get());
    page_.rows = {Row("a.avi", {stored[0], stored[1], late})};
    auto verdict = [&](int32_t id, int label) {
        db_->UpsertMeteorExtra(MeteorExtra{id, 1, 1, 5, 5, label, 0.7f, 1.0});
    };
    // Gives -2 when the page has no verdict for the id, which keeps "not fetched" apart from the
    // labels 0 and 1 used here.
    auto label = [&](int32_t id) {
        const auto it = page_.list->extras.find(id);
        return it == page_.list->extras.end() ? -2 : it->second.yolo_label;
    };

    verdict(stored[0]->id, 1);
    PollFileVerdicts(page_, 10.0);  // the meteors arrived: asked at once
    EXPECT_EQ(label(stored[0]->id), 1);
    EXPECT_EQ(label(stored[1]->id), -2);

    verdict(stored[1]->id, 0);
    // The last query was at 10.0, so 0.2 seconds later the new verdict is not fetched, while at
    // 10.6 it is.
    PollFileVerdicts(page_, 10.2);  // not due yet
    EXPECT_EQ(label(stored[1]->id), -2);
    PollFileVerdicts(page_, 10.6);
    EXPECT_EQ(label(stored[1]->id), 0);

    // The saver finishes the last one: its verdict is asked for at once.
    late->id = Stored(1).front()->id;
    verdict(late->id, 1);
    ClearSavePending(late.get());
    // The time is the same as in the previous poll, so it is the meteor no longer being pending,
    // and not the clock, that causes this query.
    PollFileVerdicts(page_, 10.6);
    EXPECT_EQ(label(late->id), 1);

    // A verdict that never comes stops the queries after 240 tries.
    const MeteorPtr never = Stored(1).front();
    page_.rows[0].meteors.push_back(never);
    double now = 20.0;
    PollFileVerdicts(page_, now);
    // The first poll at 20.0 notices the new meteor, and 240 more at half-second steps reach 140.0
    // and use up the retries. Steps shorter than the polling interval would not count as tries.
    for (int i = 0; i < 240; ++i) PollFileVerdicts(page_, now += 0.5);
    EXPECT_EQ(page_.retries_left, 0);
    verdict(never->id, 0);
    // At 140.5 the verdict is in the store, but with no retries left the page does not ask for it.
    PollFileVerdicts(page_, now += 0.5);
    EXPECT_EQ(label(never->id), -2);
    page_.list->extras_reload.store(true);  // a classifier run ended
    // The clock has not moved since the last poll, so the reload flag alone brings the query back
    // after the retries ran out.
    PollFileVerdicts(page_, now);
    EXPECT_EQ(label(never->id), 0);
}

TEST_F(FileDetectionPageTest, RedetectWaitsForTheSaverAndDeletesTheRowsEvents) {
    const MeteorPtrList stored = Stored(2);
    const fs::path video = fs::path(dir_.path()) / "b.avi";
    // One byte is enough for the path to exist and gives the run nothing to detect, so the row
    // must end up empty.
    std::ofstream(video) << "x";
    page_.rows = {Row("a.avi"), Row("b.avi", {stored[0], stored[1]})};
    page_.selected_row = 1;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = stored;
    }
    MarkSavePending(stored[1].get());
    // A single pending meteor among the rows is enough to make the saver count as busy.
    EXPECT_FALSE(SaverIdle(page_, page_.rows));
    ClearSavePending(stored[1].get());
    EXPECT_TRUE(SaverIdle(page_, page_.rows));

    ui_.SetDraw([] {});
    ui_.Frame();
    RedetectSelectedFile(page_);
    ASSERT_TRUE(page_.run.valid());
    // Waits for the background run to finish, so the checks below see its final state and can read
    // the rows and LatestMeteors without the lock.
    EXPECT_EQ(page_.run.get(), "");
    for (const auto& m : stored) {
        EXPECT_FALSE(InStore(m->id));
        // The picture files have to go along with the store entries, or the repeated detection
        // would leave old ones on disk.
        EXPECT_FALSE(fs::exists(m->picture));
    }
    EXPECT_TRUE(page_.rows[1].meteors.empty());
    EXPECT_TRUE(LatestMeteors.empty());
    // The row itself stays in the list and stays selected; only its results are replaced.
    EXPECT_EQ(page_.selected_row, 1);
}

TEST_F(FileDetectionPageTest, QueuedFolderExpandsByExactExtension) {
    const fs::path root = dir_.path();
    for (const char* name : {"b.wmv", "c.avi", "sub/d.mp4", "e.AVI", "f.txt"}) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    const auto files = ExpandFileQueue({root.string()});
    std::vector<std::string> names;
    for (const std::string& f : files) names.push_back(fs::path(f).lexically_relative(root).string());
    // Files are grouped by extension, avi, then mp4, then wmv, and not by name or folder. e.AVI is
    // left out because the match is case-sensitive, and f.txt because its extension is not looked
    // for.
    EXPECT_EQ(names, (std::vector<std::string>{"c.avi", "sub/d.mp4", "b.wmv"}));
    const std::vector<std::string> picked = {"x.txt", "y.AVI"};
    // Entries that are not folders pass through unchanged, so the extension filter applies only to
    // what a folder expands to.
    EXPECT_EQ(ExpandFileQueue(picked), picked);
}

}  // namespace
