// The meteor list over a generated store, driven through the headless
// interface: keys, selection, delete confirmations, the detail overlay and
// the History day window.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <optional>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/database_access.h"
#include "app/file_detection/file_detection_job.h"
#include "app/ui_data.h"
#include "store/database.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/history_of_copies.h"
#include "tests/ui/harness/screens.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/meteor_list/meteor_detail.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/meteor_list/meteor_list_view.h"
#include "ui/pages/history/history_page.h"
#include "ui/pages/latest/latest_page.h"
#include "ui/ui_state.h"
#include "ui/translation.h"

namespace {

constexpr double kDay = 1718000000.0;  // 2024-06-10 06:13:20 UTC

// Drives the list and the pages around it with simulated keys and clicks over events in a
// temporary database. A test calls Generate, sets a draw function, runs frames so that the
// interface is laid out, sends input, and then compares the state, the list, the database and the
// picture files. list_ is the list the interface edits, while stored_ keeps the same pointers in
// their first order, so an index into stored_ still names the same event after deletions.
class MeteorListTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.path());
        db_ = database_->get();
    }
    void TearDown() override {
        database_.reset();
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors.clear();
    }

    // Stores n events one minute apart. Odd indices belong to PER. Labels repeat as 1, 0, -1, so
    // index 0 is accepted, index 1 is rejected and index 2 has no verdict.
    void Generate(int n) {
        std::vector<GeneratedEvent> events;
        for (int i = 0; i < n; ++i) {
            GeneratedEvent e;
            e.event_time = kDay + 60.0 * i;
            e.shower_code = i % 2 ? "PER" : "";
            e.label = i % 3 == 0 ? 1 : (i % 3 == 1 ? 0 : -1);
            events.push_back(e);
        }
        list_ = GenerateEvents(*db_, dir_.path(), events);
        stored_ = list_;
    }
    // The callback reads list_ at each frame, so a change a test makes to the list shows at the
    // next one. Two frames are run before any input is sent.
    void ShowHistoryList() {
        ui_.SetDrawInWindow([this] { DrawMeteorList(state_, list_, kHistoryList); });
        ui_.Frames(2);
    }
    // Compares pointers, not ids, so a copy of the record would not count. The result is an index
    // into stored_, which differs from current_row once something before it was deleted.
    int CurrentIndex() const {
        for (size_t i = 0; i < stored_.size(); ++i)
            if (state_.current == stored_[i]) return static_cast<int>(i);
        return -1;
    }
    // Walks stored_ and not the unordered set, so the result is in ascending order and can be
    // compared with a literal list.
    std::vector<int> SelectedIndices() const {
        std::vector<int> out;
        for (size_t i = 0; i < stored_.size(); ++i)
            if (state_.selected_ids.count(stored_[i]->id)) out.push_back(static_cast<int>(i));
        return out;
    }
    // Asks the database itself and not list_. It locks DataBaseMutex, so a caller must not hold
    // that mutex.
    bool StoredRow(int index) {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        for (const auto& m : db_->GetMeteorsInRange(0, 2000000000, 0, 100))
            if (m->id == stored_[index]->id) return true;
        return false;
    }

    UiHarness ui_;
    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    VideoReaderRegistry no_readers_;
    // Built from no_readers_, so it has to stay below it in the declaration order.
    MeteorListState state_{no_readers_};
    MeteorList list_;
    MeteorList stored_;  // the generated records, in order
};

// One key press: the state before it, the key with or without Shift, and the state expected after
// it. Rows and selections are given as indices, which match stored_ because nothing is deleted
// here.
struct KeyCase {
    const char* name;
    int start_row;              // -1: no current meteor
    std::vector<int> selected;  // before
    bool shift;
    int key;
    int current_after;
    std::vector<int> selected_after;
};

TEST_F(MeteorListTest, KeysMoveTheCurrentMeteorAndEditTheSelection) {
    // With no current meteor, a move starts from row 0: Down ends on 1, and Right selects 0 before
    // moving to 1. Left also moves down, but takes the row it leaves out of the selection. Shift
    // with an arrow selects the row it arrives at, so going up from 3 with {3} gives {2, 3}. At
    // either end the current row stays.
    const KeyCase cases[] = {
        {"down without current", -1, {}, false, GLFW_KEY_DOWN, 1, {}},
        {"shift down without current", -1, {}, true, GLFW_KEY_DOWN, 1, {1}},
        {"right without current", -1, {}, false, GLFW_KEY_RIGHT, 1, {0}},
        {"space toggles on", 3, {}, false, GLFW_KEY_SPACE, 3, {3}},
        {"space toggles off", 3, {3, 4}, false, GLFW_KEY_SPACE, 3, {4}},
        {"up on first stays", 0, {}, false, GLFW_KEY_UP, 0, {}},
        {"down on last stays", 4, {}, false, GLFW_KEY_DOWN, 4, {}},
        {"left deselects and moves down", 2, {1, 2}, false, GLFW_KEY_LEFT, 3, {1}},
        {"shift up extends", 3, {3}, true, GLFW_KEY_UP, 2, {2, 3}},
    };
    Generate(5);
    ShowHistoryList();
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one state, so the row and selection left by the case before are wiped
        // first.
        state_.current.reset();
        state_.current_row = -1;
        if (c.start_row >= 0) state_.SelectMeteor(list_[c.start_row], c.start_row);
        state_.selected_ids.clear();
        for (int i : c.selected) state_.selected_ids.insert(list_[i]->id);
        ui_.SetShift(c.shift);
        ui_.PressKey(c.key);
        // Released at once, or Shift would still be down in the next case.
        ui_.SetShift(false);
        EXPECT_EQ(CurrentIndex(), c.current_after);
        EXPECT_EQ(state_.current_row, c.current_after);
        EXPECT_EQ(SelectedIndices(), c.selected_after);
    }
}

TEST_F(MeteorListTest, EmptyEntriesGetNoRowAndAreSkipped) {
    Generate(4);
    // Empties the slot in list_ alone; the list keeps its length of four and stored_[2] still
    // holds the record.
    list_[2].reset();
    ui_.SetDrawInWindow([this] {
        DrawSelectionTools(state_, list_);
        DrawMeteorList(state_, list_, kHistoryList);
    });
    ui_.Frames(2);
    state_.SelectMeteor(list_[1], 1);
    ui_.PressKey(GLFW_KEY_DOWN);
    // From row 1 the move passes the empty slot 2 and lands on 3. Row numbers are positions in the
    // list, so the gap is still counted.
    EXPECT_EQ(state_.current_row, 3);
    ui_.ClickText("Select All");
    EXPECT_EQ(state_.selected_ids.size(), 3u);
    EXPECT_TRUE(ui_.HasText("Selected: 3"));
}

TEST_F(MeteorListTest, RowsShowTimeShowerMagnitudeAndClassifierTint) {
    // Rows print local time. With UTC, the first event reads 6:13:20 and the others follow by one
    // minute each.
    ui_.SetTimeZone("UTC");
    Generate(3);
    // -1.25 lies exactly halfway between two values with one decimal; the row is expected to show
    // -1.2, not -1.3.
    list_[0]->magnitude = -1.25;
    ShowHistoryList();
    EXPECT_TRUE(ui_.HasText("2024-6-10 6:13:20"));
    EXPECT_TRUE(ui_.HasText("PER"));
    EXPECT_TRUE(ui_.HasText("..."));
    EXPECT_TRUE(ui_.HasText("-1.2"));
    EXPECT_GT(ui_.CountVertices(IM_COL32(40, 200, 80, 80)), 0);  // label 1
    EXPECT_GT(ui_.CountVertices(IM_COL32(220, 60, 60, 80)), 0);  // label 0
    EXPECT_TRUE(ui_.TrMisses().empty());

    // A click on a row's time makes it current.
    ASSERT_TRUE(ui_.ClickText("2024-6-10 6:15:20"));
    // 6:15:20 is 120 seconds after the first event, which makes it index 2.
    EXPECT_EQ(CurrentIndex(), 2);
}

TEST_F(MeteorListTest, DeletingRowFourMakesRowFiveCurrent) {
    Generate(10);
    ShowHistoryList();
    state_.SelectMeteor(list_[4], 4);
    ui_.Frame();
    ui_.PressKey(GLFW_KEY_DELETE);
    ASSERT_TRUE(ui_.HasText("Delete this meteor ?"));
    ui_.PressKey(GLFW_KEY_ENTER);
    EXPECT_FALSE(ui_.AnyPopupOpen());
    ASSERT_EQ(list_.size(), 9u);
    // The event after the deleted one slides into its place: stored_[5] is now at row 4, so the
    // current row number stays while the meteor changes.
    EXPECT_EQ(state_.current, stored_[5]);
    EXPECT_EQ(state_.current_row, 4);
    // SelectMeteor had asked for a scroll to row 4; the deletion leaves no scroll request behind.
    EXPECT_EQ(state_.scroll_to_row, -1);
    EXPECT_FALSE(StoredRow(4));
    // A deletion takes the picture file along with the database row, and the neighbour's file must
    // survive it.
    EXPECT_FALSE(std::filesystem::exists(stored_[4]->picture));
    EXPECT_TRUE(std::filesystem::exists(stored_[5]->picture));
}

TEST_F(MeteorListTest, EscapeCancelsAndBatchDeleteIncludingCurrentMovesToTheTop) {
    Generate(6);
    ShowHistoryList();
    state_.SelectMeteor(list_[3], 3);
    // With ids selected, the Delete key asks about the selection and not about the current meteor.
    // Row 3 is both, which is the case under test.
    for (int i : {0, 3, 5}) state_.selected_ids.insert(list_[i]->id);
    ui_.PressKey(GLFW_KEY_DELETE);
    ASSERT_TRUE(ui_.HasText("Delete selected meteors ?"));
    ui_.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(ui_.AnyPopupOpen());
    EXPECT_EQ(list_.size(), 6u);

    ui_.PressKey(GLFW_KEY_DELETE);
    ASSERT_TRUE(ui_.ClickText("OK"));
    // Events 1, 2 and 4 remain. The current one was among those deleted, so the top of the new
    // list, stored_[1], takes over instead of its next neighbour.
    ASSERT_EQ(list_.size(), 3u);
    EXPECT_TRUE(state_.selected_ids.empty());
    EXPECT_EQ(state_.current, stored_[1]);
    EXPECT_EQ(state_.current_row, 0);
    for (int i : {0, 3, 5}) {
        EXPECT_FALSE(StoredRow(i));
        EXPECT_FALSE(std::filesystem::exists(stored_[i]->picture));
    }
    EXPECT_TRUE(StoredRow(1));
}

TEST_F(MeteorListTest, AFailedDeleteKeepsTheEntryWithTheError) {
    Generate(3);
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        // The trigger aborts every delete on the meteor table, which makes the store refuse while
        // the database otherwise works. The lock around it ends before the interface tries its own
        // delete.
        db_->Storage().Exec("CREATE TRIGGER keep BEFORE DELETE ON meteor BEGIN SELECT RAISE(ABORT, 'kept'); END");
    }
    ShowHistoryList();
    state_.SelectMeteor(list_[1], 1);
    ui_.PressKey(GLFW_KEY_DELETE);
    ui_.PressKey(GLFW_KEY_ENTER);
    // The store is the authority: as the row was not removed, the entry, the selection and the
    // picture file all stay, and the error names the event.
    EXPECT_EQ(list_.size(), 3u);
    EXPECT_EQ(state_.current, stored_[1]);
    EXPECT_EQ(LastDatabaseError, "DelMeteor: event " + std::to_string(stored_[1]->id) + " not deleted");
    EXPECT_TRUE(std::filesystem::exists(stored_[1]->picture));
}

TEST_F(MeteorListTest, AnEventAlreadyGoneLeavesTheList) {
    Generate(3);
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        // Removes the row behind the list's back. The later delete finds nothing to remove, and
        // that counts as done, not as an error.
        ASSERT_TRUE(db_->DeleteMeteorEvent(stored_[2]->id));
    }
    ShowHistoryList();
    state_.SelectMeteor(list_[2], 2);
    ui_.PressKey(GLFW_KEY_DELETE);
    ui_.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(list_.size(), 2u);
    EXPECT_FALSE(state_.current);  // it was the last row
    EXPECT_TRUE(LastDatabaseError.empty());
}

TEST_F(MeteorListTest, WithoutADatabaseAConfirmedDeleteOnlyLeavesTheList) {
    Generate(3);
    ShowHistoryList();
    // From here on the interface finds no database, while the rows and files made by Generate
    // still exist.
    database_->Withdraw();
    state_.SelectMeteor(list_[1], 1);
    ui_.PressKey(GLFW_KEY_DELETE);
    ui_.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(list_.size(), 2u);
    EXPECT_EQ(state_.current, stored_[2]);
    EXPECT_TRUE(LastDatabaseError.empty());
    EXPECT_TRUE(std::filesystem::exists(stored_[1]->picture)) << "the store is not touched";

    // The list now holds stored_[0] and stored_[2], so this selects everything left and the batch
    // delete empties the list.
    state_.selected_ids = {list_[0]->id, list_[1]->id};
    ui_.PressKey(GLFW_KEY_DELETE);
    ui_.PressKey(GLFW_KEY_ENTER);
    EXPECT_TRUE(list_.empty());
    EXPECT_TRUE(LastDatabaseError.empty());
}

TEST_F(MeteorListTest, DetailPanelDrawsTheVerdictBoxAndConfidence) {
    Generate(2);
    ShowHistoryList();
    state_.SelectMeteor(list_[0], 0);  // label 1, confidence 0.90
    // The panel reads the current meteor when it is drawn, so a frame is needed after each
    // selection before its vertices can be counted.
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("YOLO conf: 0.90"));
    EXPECT_GT(ui_.CountVertices(IM_COL32(34, 197, 94, 255)), 0);
    state_.SelectMeteor(list_[1], 1);  // label 0
    ui_.Frame();
    EXPECT_GT(ui_.CountVertices(IM_COL32(250, 204, 21, 255)), 0);
    // The green of the accepted event must be gone: the box follows the selection, with label 1 in
    // green and label 0 in yellow.
    EXPECT_EQ(ui_.CountVertices(IM_COL32(34, 197, 94, 255)), 0);
}

TEST_F(MeteorListTest, ANegativeIdGetsNoDeleteAndNoQuery) {
    Generate(1);
    // A separate copy, so changing its id leaves the stored event alone. It is added to list_ but
    // not to stored_.
    auto unsaved = std::make_shared<Simd::Motion::Detector::Meteor>(*list_[0]);
    unsaved->id = -3;
    list_.push_back(unsaved);
    ShowHistoryList();
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        db_->Storage().Exec("DROP TABLE meteorExtra");  // any query would now fail
    }
    // With the cache empty, nothing remembered can stand in for a query, so a lookup for this
    // meteor would have to reach the dropped table and leave an error.
    state_.extras.clear();
    state_.SelectMeteor(unsaved, 1);
    ui_.Frames(2);
    EXPECT_TRUE(LastDatabaseError.empty());
    EXPECT_FALSE(ui_.HasText("YOLO conf"));
    ui_.PressKey(GLFW_KEY_DELETE);
    EXPECT_FALSE(ui_.AnyPopupOpen());
}

TEST_F(MeteorListTest, AMeteorWithoutAClassifierRowIsLookedUpOnce) {
    Generate(3);  // the third has no meteorExtra row
    ShowHistoryList();
    state_.SelectMeteor(list_[2], 2);
    ui_.Frame();
    // The lookup found no row and left no entry in extras, so a missing entry alone must not make
    // the panel ask again at every frame.
    ASSERT_FALSE(state_.extras.count(list_[2]->id));
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        db_->Storage().Exec("DROP TABLE meteorExtra");  // any query would now fail
    }
    // Three draws of the panel with the table gone: one repeated query would be enough to set the
    // error.
    ui_.Frames(3);
    EXPECT_TRUE(LastDatabaseError.empty()) << LastDatabaseError;
}

TEST_F(MeteorListTest, CacheFollowsTheListSignature) {
    Generate(4);
    ShowHistoryList();
    // Drawing the list stores the signature of what it loaded; while that matches the list, later
    // frames keep the cached rows.
    const uint64_t s = state_.extras_signature;
    EXPECT_EQ(s, MeteorListSignature(list_));
    EXPECT_EQ(state_.extras.size(), 3u);  // labels 1, 0, 1 (the third has none)
    // The middle replaced, length and ends the same: no reload.
    state_.extras.erase(list_[1]->id);
    ui_.Frame();
    EXPECT_EQ(state_.extras.size(), 2u);
    // The flag forces a reload although the signature is unchanged.
    state_.extras_reload = true;
    ui_.Frame();
    EXPECT_EQ(state_.extras.size(), 3u);
    EXPECT_EQ(MeteorListSignature(MeteorList{}), 0u);
}

TEST_F(MeteorListTest, SelectionOfEntriesThatLeftTheListIsDropped) {
    Generate(3);
    ShowHistoryList();
    state_.selected_ids = {list_[0]->id, list_[2]->id};
    // Id 0 leaves the list but is still in selected_ids; the next frame must drop it and keep the
    // id that is still listed.
    list_.erase(list_.begin());
    ui_.Frame();
    EXPECT_EQ(state_.selected_ids, (std::unordered_set<int64_t>{stored_[2]->id}));
}

TEST_F(MeteorListTest, LatestPageDeletesFromTheSharedList) {
    Generate(3);
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = list_;
    }
    LatestPageState page;
    page.list = std::make_unique<MeteorListState>(no_readers_);
    ui_.SetDrawInWindow([&] { DrawLatestPage(page); });
    ui_.Frames(2);
    EXPECT_TRUE(ui_.HasText("Total: 3"));
    EXPECT_TRUE(ui_.HasText("Select YOLO Non-meteors"));
    ASSERT_TRUE(ui_.ClickText("Select YOLO Non-meteors"));
    // Event 1 carries label 0, the sole one of the three, so it is selected and made current.
    EXPECT_EQ(page.list->current, stored_[1]);  // the one rejected
    EXPECT_EQ(page.list->selected_ids.size(), 1u);
    // With the selection empty, the Delete button acts on the current meteor and asks the question
    // for one event instead of the one for a batch.
    page.list->selected_ids.clear();
    ui_.Frame();
    ASSERT_TRUE(ui_.ClickText("Delete"));
    ASSERT_TRUE(ui_.HasText("Delete this meteor ?"));
    ASSERT_TRUE(ui_.ClickText("OK"));
    // Taken after the last drawn frame and held to the end, since the shared list is read from
    // here on.
    std::lock_guard<std::mutex> lock(UiDataMutex);
    ASSERT_EQ(LatestMeteors.size(), 2u);
    // Events 0 and 2 remain, so stored_[2] has moved up to index 1.
    EXPECT_EQ(LatestMeteors[1], stored_[2]);
    EXPECT_TRUE(ui_.TrMisses().empty());
}

// A calendar day in a named time zone and the number of seconds it must last.
struct DayCase {
    const char* tz;
    int year, month, day;
    int64_t length;
};

TEST(HistoryDay, LocalMidnightToNextLocalMidnight) {
    // Berlin skips an hour on 31 March and repeats one on 27 October, so those days last 23 and 25
    // hours. A fixed 86400 seconds added to midnight would miss both.
    const DayCase cases[] = {
        {"Europe/Berlin", 2024, 3, 31, 23 * 3600},
        {"Europe/Berlin", 2024, 10, 27, 25 * 3600},
        {"Europe/Berlin", 2024, 6, 10, 24 * 3600},
        {"Asia/Shanghai", 2024, 6, 10, 24 * 3600},
    };
    for (const DayCase& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.month) + "/" + std::to_string(c.day));
        UiHarness ui;
        // The zone has to be set before LocalDayBounds is called, as the same date begins at
        // another instant in each zone.
        ui.SetTimeZone(c.tz);
        // Zeroing also sets tm_isdst to 0, which claims standard time. Taken literally in June in
        // Berlin, midnight would come out as 01:00, and the check of tm_hour below would catch it.
        std::tm date{};
        date.tm_year = c.year - 1900;
        date.tm_mon = c.month - 1;
        date.tm_mday = c.day;
        const auto bounds = LocalDayBounds(date);
        ASSERT_TRUE(bounds);
        EXPECT_EQ(bounds->second - bounds->first, c.length);
        const std::time_t start = static_cast<std::time_t>(bounds->first);
        std::tm local{};
        localtime_r(&start, &local);
        EXPECT_EQ(local.tm_hour, 0);
        EXPECT_EQ(local.tm_mday, c.day);
    }
    // The zeroed month stands for January, so this is 1 January 2100; such a date gives an empty
    // result, which callers must expect.
    std::tm far{};
    far.tm_year = 2100 - 1900;
    far.tm_mday = 1;
    EXPECT_FALSE(LocalDayBounds(far));
}

TEST_F(MeteorListTest, HistoryDayHoldsMidnightButNotTheNextOne) {
    ui_.SetTimeZone("Asia/Shanghai");
    std::tm date{};
    date.tm_year = 2024 - 1900;
    date.tm_mon = 5;
    date.tm_mday = 10;
    const auto bounds = LocalDayBounds(date);
    ASSERT_TRUE(bounds);
    const double start = static_cast<double>(bounds->first);
    std::vector<GeneratedEvent> events(4);
    // One second before midnight, midnight itself, the last second of the day and the next
    // midnight. The interval includes its start and excludes its end, so the two in the middle are
    // found.
    const double times[] = {start - 1.0, start, start + 86399.0, start + 86400.0};
    for (int i = 0; i < 4; ++i) events[i].event_time = times[i];
    GenerateEvents(*db_, dir_.path(), events);
    // Reads the events back from the database, so the records are new ones and are compared by
    // time, not by pointer.
    const MeteorList day = QueryHistoryDay(date);
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0]->eventTime, start);
    EXPECT_EQ(day[1]->eventTime, start + 86399.0);
}

TEST_F(MeteorListTest, HistoryPageFirstVisitShowsTodayAndAnEmptyList) {
    HistoryPageState page;
    page.list = std::make_unique<MeteorListState>(no_readers_);
    // The date is left zeroed on purpose: drawing the page for the first time has to fill it in.
    ui_.SetDrawInWindow([&] { DrawHistoryPage(page); });
    ui_.Frames(2);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(page.date.tm_mday, local.tm_mday);
    EXPECT_TRUE(page.meteors.empty());
    // The count is left out for an empty day, not shown as zero.
    EXPECT_FALSE(ui_.HasText("Total meteors"));
    EXPECT_TRUE(ui_.TrMisses().empty());
}

// The History page showing the generated list as its day's meteors.
HistoryPageState HistoryOf(const MeteorList& list, const VideoReaderRegistry& readers) {
    HistoryPageState history;
    history.list = std::make_unique<MeteorListState>(readers);
    history.meteors = list;
    history.date.tm_year = 124;
    history.date.tm_mon = 5;
    history.date.tm_mday = 10;
    return history;
}

TEST_F(MeteorListTest, RadiantViewButtonsOpenTheViewOverTheirList) {
    Generate(4);
    HistoryPageState history = HistoryOf(list_, no_readers_);
    ui_.SetDrawInWindow([&] { DrawHistoryPage(history); });
    ui_.Frames(2);
    ASSERT_TRUE(ui_.ClickText("Radiant View"));
    ui_.Frame();
    // Of four events, the odd indices 1 and 3 have a shower, giving two associated and two
    // sporadic.
    EXPECT_TRUE(ui_.HasText("Meteors: 4 (associated: 2, sporadic: 2)"));
    EXPECT_EQ(history.list->radiant_tracks.size(), 4u);
    // The view is closed before the other page is drawn, so its text cannot be mistaken for that
    // of the next one.
    ui_.PressKey(GLFW_KEY_ESCAPE);
    EXPECT_FALSE(ui_.AnyPopupOpen());

    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        // Latest gets one event fewer than History, so the count of 3 with one associated event
        // shows that its button uses its own list.
        LatestMeteors = MeteorList(list_.begin(), list_.begin() + 3);
    }
    LatestPageState latest;
    latest.list = std::make_unique<MeteorListState>(no_readers_);
    ui_.SetDrawInWindow([&] { DrawLatestPage(latest); });
    ui_.Frames(2);
    ASSERT_TRUE(ui_.ClickText("Radiant View"));
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Meteors: 3 (associated: 1, sporadic: 2)"));
    EXPECT_TRUE(ui_.TrMisses().empty());
}

// The classifier switch for one test.
class ClassificationScope {
public:
    // Saves the switch before changing it and puts it back on destruction, even when an ASSERT
    // leaves the test early. Scopes can be nested: each restores the value it found.
    explicit ClassificationScope(bool on) : saved_(ClassificationEnabled) { ClassificationEnabled = on; }
    ~ClassificationScope() { ClassificationEnabled = saved_; }

private:
    bool saved_;
};

TEST_F(MeteorListTest, RunYoloButtonsStartAndStopARun) {
    Generate(3);
    ClassificationScope on(true);
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = list_;
    }
    LatestPageState latest;
    latest.list = std::make_unique<MeteorListState>(no_readers_);
    MeteorListState& state = *latest.list;
    ui_.SetDrawInWindow([&] { DrawLatestPage(latest); });
    ui_.Frames(2);
    // Without a classifier every meteor counts as a failed run: the run still
    // walks the list and ends.
    ASSERT_TRUE(ui_.ClickText("Run YOLO (All)"));
    ASSERT_TRUE(state.yolo_task.valid());
    // The run works in its own task; waiting for it makes the flags below final before they are
    // read.
    state.yolo_task.wait();
    EXPECT_FALSE(state.yolo_running.load());
    EXPECT_FLOAT_EQ(state.yolo_progress.load(), 1.0f);
    // One selected id is enough to turn the button's label from all meteors to the selected ones.
    state.selected_ids = {list_[1]->id};
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Run YOLO (Selected)"));
    {
        // Inside this block the switch is off, which leaves the plain label even though an id is
        // selected. The closing brace turns it on again for the History part.
        ClassificationScope off(false);
        ui_.Frame();
        EXPECT_TRUE(ui_.HasText("Run YOLO"));
        EXPECT_FALSE(ui_.HasText("Run YOLO (Selected)"));
    }

    // History: a run under way shows its progress and a Stop that asks it to end.
    HistoryPageState history = HistoryOf(list_, no_readers_);
    // Only the flags are set and no task is started, so the page draws a run that stands still at
    // one half. Stop can merely raise yolo_stop; the test ends the run itself by clearing
    // yolo_running.
    history.list->yolo_running = true;
    history.list->yolo_progress = 0.5f;
    ui_.SetDrawInWindow([&] { DrawHistoryPage(history); });
    ui_.Frames(2);
    EXPECT_FALSE(ui_.HasText("Run YOLO (Selected)"));
    ASSERT_TRUE(ui_.ClickText("Stop"));
    EXPECT_TRUE(history.list->yolo_stop.load());
    history.list->yolo_running = false;
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Run YOLO (Selected)"));
}

TEST_F(MeteorListTest, AFileDetectionRunShowsItsProgressAndStopCancelsIt) {
    Generate(2);
    FileDetectionCancel = false;
    // The progress is a global that the list reads at each draw: 0.25 shows as a run under way and
    // 1.0 as none. The test leaves it at 1.0 with the cancel flag cleared, so no run appears in
    // later tests.
    FileDetectionProgress = 0.25f;
    ShowHistoryList();
    EXPECT_TRUE(ui_.HasText("Detecting"));
    ASSERT_TRUE(ui_.ClickText("Stop"));
    EXPECT_TRUE(FileDetectionCancel.load());
    FileDetectionProgress = 1.0f;
    FileDetectionCancel = false;
    ui_.Frame();
    EXPECT_FALSE(ui_.HasText("Detecting"));
}

// The History and Latest toolbars and the event's own delete button stay on
// the screen: the toolbars wrap into more rows rather than run off the right.
constexpr const char* kDeleteGlyph = "\xef\x80\x94";

// Runs a page on each screen of the parameter set, with its size, language and scale, and checks
// that every named button can be brought fully into view. One event is made current, so the
// buttons under its picture exist too.
class ToolbarReach : public ::testing::TestWithParam<Screen> {
protected:
    void SetUp() override {
        database_.emplace(dir_.path());
        db_ = database_->get();
        std::vector<GeneratedEvent> events(3);
        for (size_t i = 0; i < events.size(); ++i) events[i].event_time = kDay + 60.0 * static_cast<double>(i);
        meteors_ = GenerateEvents(*db_, dir_.path(), events);
        ui_.SetUiScale(GetParam().scale);
    }
    void TearDown() override {
        database_.reset();
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors.clear();
    }
    // Scrolls to each label until it is shown uncut, trying the detail panel as a place to scroll.
    // EXPECT lets the loop go on, so one run reports every label that is cut on this screen.
    void ExpectReachable(const std::vector<std::string>& labels) {
        for (const std::string& label : labels)
            EXPECT_TRUE(ui_.ScrollToUnclipped(label, {DetailPanel()}))
                << '"' << label << "\" cut on " << ScreenName(GetParam());
    }

    // Over the event's picture: the page scrolls there when the picture and
    // the buttons under it are taller than the screen.
    ImVec2 DetailPanel() const { return ImVec2(0.8f * GetParam().size.x, 0.5f * GetParam().size.y); }

    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    MeteorList meteors_;
    VideoReaderRegistry no_readers_;
    // Built from the parameter, which googletest makes available before the fixture is
    // constructed. As the last member it is destroyed first.
    UiHarness ui_{GetParam().size, GetParam().language};
};

TEST_P(ToolbarReach, HistoryPage) {
    HistoryPageState page;
    page.list = std::make_unique<MeteorListState>(no_readers_);
    const std::time_t day = static_cast<std::time_t>(kDay);
    // Gives the page the local date of the first event, so the heading fits the meteors put in by
    // hand.
    localtime_r(&day, &page.date);
    page.meteors = meteors_;
    ui_.SetDrawInWindow([&] { DrawHistoryPage(page); });
    ui_.Frames(2);
    page.list->SelectMeteor(meteors_[0], 0);
    ui_.Frames(3);
    // The labels go through Tr because the screen's language decides what the buttons say; the bin
    // glyph is the same in each.
    ExpectReachable({Tr("Select All"), Tr("Select None"), Tr("Delete Selected"), Tr("Run YOLO (Selected)"),
                     Tr("Radiant View"), kDeleteGlyph});
    // The event's delete button keeps its whole frame, right padding included,
    // inside the panel.
    const std::optional<ImRect> glyph = ui_.FindUnclippedText(kDeleteGlyph);
    // The text's own rectangle ends before the button does, so the frame padding is added to reach
    // the button's right edge, which must lie within the clip rectangle.
    const std::optional<ImRect> clip = ui_.ClipRectOfText(kDeleteGlyph);
    ASSERT_TRUE(glyph && clip);
    EXPECT_LE(glyph->Max.x + ImGui::GetStyle().FramePadding.x, clip->Max.x) << ScreenName(GetParam());
}

TEST_P(ToolbarReach, LatestPage) {
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors.assign(meteors_.begin(), meteors_.end());
    }
    LatestPageState page;
    page.list = std::make_unique<MeteorListState>(no_readers_);
    page.list->SelectMeteor(meteors_[0], 0);
    ui_.SetDrawInWindow([&] { DrawLatestPage(page); });
    ui_.Frames(4);
    // On this page the event's delete button is searched by glyph, space and word together, which
    // keeps it apart from the toolbar's "Delete Selected".
    ExpectReachable({Tr("Select All"), Tr("Select None"), Tr("Delete Selected"), Tr("Radiant View"), Tr("Play"),
                     std::string("\xef\x80\x94 ") + Tr("Delete"), Tr("Run YOLO"), Tr("Select YOLO Non-meteors")});
}

// The suffix comes from ScreenName, which the failure messages use too, so a failed case can be
// matched to its screen.
INSTANTIATE_TEST_SUITE_P(Screens, ToolbarReach, ::testing::ValuesIn(kStationScreens),
                         [](const auto& info) { return ScreenName(info.param); });

}  // namespace

// The page through which the event is deleted, with a name for the test's suffix.
struct CrossDeleteCase {
    const char* name;
    bool from_history;  // else from Latest
};

// WithParamInterface adds a parameter to the existing fixture, so its helpers and members are used
// without a second copy.
class CrossListDelete : public MeteorListTest, public ::testing::WithParamInterface<CrossDeleteCase> {};

// An event deleted through one page leaves the other page's list, its
// selection and its detail panel, though the two hold separate records of it
// (History reads its own from the store).
TEST_P(CrossListDelete, TheOtherPageDropsTheDeletedEvent) {
    Generate(3);
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        LatestMeteors = list_;
    }
    HistoryPageState history = HistoryOfCopies(list_, no_readers_);
    // A reference and not a snapshot: it shows the page's list as it is at the moment of use.
    const MeteorList& copies = history.meteors;
    LatestPageState latest;
    latest.list = std::make_unique<MeteorListState>(no_readers_);
    bool on_history = GetParam().from_history;
    // on_history is captured by reference, so flipping it later changes the page that is drawn
    // without setting a new callback.
    ui_.SetDrawInWindow([&] {
        if (on_history)
            DrawHistoryPage(history);
        else
            DrawLatestPage(latest);
    });
    // The other page shows the event that will be deleted, selected too.
    MeteorListState& deleter = on_history ? *history.list : *latest.list;
    // These references are bound once, by the value on_history has here; flipping it later does
    // not swap them.
    MeteorListState& other = on_history ? *latest.list : *history.list;
    const MeteorList& deleter_list = on_history ? history.meteors : LatestMeteors;
    const int32_t id = stored_[1]->id;
    // Each page gets its own record: the one in list_ for Latest, the copy for History. They share
    // an id but not a pointer, so the clean-up has to match by id.
    other.SelectMeteor(on_history ? list_[1] : copies[1], 1);
    // One id that will go and one that stays, so the check at the end tells pruning from clearing
    // the whole selection.
    other.selected_ids = {id, stored_[2]->id};

    ui_.Frames(2);
    deleter.SelectMeteor(deleter_list[1], 1);
    ui_.Frame();
    ui_.PressKey(GLFW_KEY_DELETE);
    ASSERT_TRUE(ui_.HasText("Delete this meteor ?"));
    ui_.PressKey(GLFW_KEY_ENTER);
    EXPECT_FALSE(StoredRow(1));

    // The other page was not drawn during the deletion. It is drawn now, and these frames must
    // show it without the event.
    on_history = !on_history;
    ui_.Frames(2);
    // Takes a copy of whichever list is shown; the lambda holds the mutex just for as long as
    // copying LatestMeteors takes.
    const MeteorList shown = on_history ? history.meteors : [] {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        return LatestMeteors;
    }();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& m : shown) EXPECT_NE(m->id, id);
    EXPECT_EQ(other.current, nullptr);
    EXPECT_EQ(other.preview_width, 0) << "no picture of the deleted event";
    EXPECT_EQ(other.selected_ids, (std::unordered_set<int64_t>{stored_[2]->id}));
    // 6:14:20 is one minute after the first event, which is the time in the deleted event's row.
    EXPECT_FALSE(ui_.HasText("2024-6-10 6:14:20")) << "the deleted row is still drawn";
}

// Both directions run, as each page keeps its list in a different place: Latest in the shared
// global, History in its own state.
INSTANTIATE_TEST_SUITE_P(Directions, CrossListDelete,
                         ::testing::Values(CrossDeleteCase{"HistoryToLatest", true},
                                           CrossDeleteCase{"LatestToHistory", false}),
                         [](const auto& info) { return std::string(info.param.name); });
