// The source and storage buttons: events offered from the database, saving
// and loading stored calibrations, session files through scripted dialogs.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/event_store.h"
#include "tests/ui/calibration/solve_rig.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/calibration/session_sources.h"
#include "ui/calibration/solving.h"

using namespace calibration_test;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

class SessionSourcesTest : public SolveRig {
protected:
    void SetUp() override {
        SolveRig::SetUp();
        ui.SetDrawInWindow([this] {
            DrawFromDatabase(*page);
            DrawSessionStorage(*page, target);
        });
        ui.Frame();
    }

    // The "#<id>" of every listed event, top to bottom.
    std::vector<int> ListedEventIds() const {
        std::vector<std::pair<float, int>> rows;
        for (const TextRun& run : ui.Texts()) {
            const std::string text = run.Utf8();
            const auto hash = text.rfind("| #");
            if (text.rfind("Cam", 0) == 0 && hash != std::string::npos)
                rows.emplace_back(run.boxes.front().Min.y, std::stoi(text.substr(hash + 3)));
        }
        std::sort(rows.begin(), rows.end());
        std::vector<int> ids;
        for (const auto& row : rows) ids.push_back(row.second);
        return ids;
    }

    // Events whose picture column is empty, as when no image was saved.
    void ForgetPicture(int event_id) {
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec("UPDATE meteor SET picture = '' WHERE id = " + std::to_string(event_id));
    }

    UiHarness ui;
    int target = -1;
};

TEST_F(SessionSourcesTest, FromDatabaseOffersTheNewestEventsWithPicturesNewestFirst) {
    std::vector<GeneratedEvent> events(5);
    for (std::size_t i = 0; i < events.size(); ++i) events[i].event_time = 1.7e9 + 60.0 * static_cast<double>(i);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> stored;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        stored = GenerateEvents(*DataBaseInstance, BaseFolder, events);
    }
    ForgetPicture(stored[3]->id);
    ASSERT_TRUE(ui.ClickText("From DB..."));
    EXPECT_TRUE(ui.HasText("Select detection snapshot"));
    EXPECT_THAT(ListedEventIds(), ElementsAre(stored[4]->id, stored[2]->id, stored[1]->id, stored[0]->id));
    ASSERT_EQ(page->sources.detections.size(), 5u);
    EXPECT_EQ(page->sources.detections.front()->id, stored[4]->id);
}

TEST_F(SessionSourcesTest, ChoosingAnEventLoadsItsPictureTimeAndCamera) {
    std::vector<GeneratedEvent> events(2);
    events[0].event_time = 1.7e9;
    events[1].event_time = 1.7e9 + 600.0;
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> stored;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        stored = GenerateEvents(*DataBaseInstance, BaseFolder, events);
    }
    {
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec("UPDATE meteor SET camid = " + std::to_string(camera_.id) +
                " WHERE id = " + std::to_string(stored[0]->id));
        db.exec("UPDATE meteor SET camid = 999 WHERE id = " + std::to_string(stored[1]->id));
    }
    CalibrationPageState& s = page->session;
    s.camera_index = 5;
    ASSERT_TRUE(ui.ClickText("From DB..."));
    ASSERT_TRUE(ui.ClickText("#" + std::to_string(stored[0]->id)));
    EXPECT_EQ(s.status, "Loaded: " + stored[0]->picture);
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.timestamp_unix, 1.7e9);
    EXPECT_EQ(s.obs_time_unix, 1.7e9);
    EXPECT_EQ(s.camera_index, 0);
    EXPECT_FALSE(ui.HasText("Select detection snapshot"));

    // A camera that no longer runs leaves the selection as it is.
    s.camera_index = 3;
    ASSERT_TRUE(ui.ClickText("From DB..."));
    ASSERT_TRUE(ui.ClickText("#" + std::to_string(stored[1]->id)));
    EXPECT_EQ(s.obs_time_unix, 1.7e9 + 600.0);
    EXPECT_EQ(s.camera_index, 3);

    // A picture that is gone keeps the popup open with the loader's message.
    std::filesystem::remove(stored[0]->picture);
    ASSERT_TRUE(ui.ClickText("From DB..."));
    ASSERT_TRUE(ui.ClickText("#" + std::to_string(stored[0]->id)));
    EXPECT_THAT(s.status, StartsWith("Failed to load: "));
    EXPECT_EQ(s.obs_time_unix, 1.7e9 + 600.0);
    EXPECT_TRUE(ui.HasText("Select detection snapshot"));
}

TEST_F(SessionSourcesTest, FromDatabaseWithoutPicturesSaysSo) {
    std::vector<GeneratedEvent> events(2);
    for (GeneratedEvent& e : events) {
        e.event_time = 1.7e9;
        e.picture = false;
    }
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> stored;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        stored = GenerateEvents(*DataBaseInstance, BaseFolder, events);
    }
    for (const auto& event : stored) ForgetPicture(event->id);
    ASSERT_TRUE(ui.ClickText("From DB..."));
    EXPECT_TRUE(ui.HasText("No detections with saved image"));
    EXPECT_TRUE(ListedEventIds().empty());
}

TEST_F(SessionSourcesTest, AFailingQueryOffersNothingAndWritesNoMessage) {
    {
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec("DROP TABLE meteor");
    }
    page->session.status = "before";
    ASSERT_TRUE(ui.ClickText("From DB..."));
    EXPECT_TRUE(ui.HasText("No detections with saved image"));
    EXPECT_EQ(page->session.status, "before");
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    EXPECT_THAT(LastDatabaseError, StartsWith("GetNewestMeteors: "));
}

TEST_F(SessionSourcesTest, SaveNeedsACameraAndAConvergedSolution) {
    page->session.status = "before";
    ASSERT_TRUE(ui.ClickText("Save to DB"));  // no target camera: disabled
    EXPECT_EQ(page->session.status, "before");
    target = camera_.id;
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Save to DB"));
    EXPECT_EQ(page->session.status, "Save failed: no converged solution");
    EXPECT_EQ(TheAppConfig.cameras[0].activeCalibrationId, -1);
}

TEST_F(SessionSourcesTest, LoadFromDatabaseWithNothingStoredSaysSo) {
    EXPECT_FALSE(ui.HasText("Load from DB..."));
    target = camera_.id;
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Load from DB..."));
    EXPECT_TRUE(ui.HasText("No saved calibrations"));
}

// The buttons are drawn while a worker holds the database: a frame tests
// for the database without waiting for its lock.
TEST_F(SessionSourcesTest, FramesDoNotWaitForTheDatabaseLock) {
    target = camera_.id;
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool drawn = false;
    bool timed_out = false;
    std::thread worker([&] {
        std::lock_guard<std::mutex> database(DataBaseMutex);
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        timed_out = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return drawn; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return held; });
    }
    ui.Frames(2);
    {
        std::lock_guard<std::mutex> lock(m);
        drawn = true;
        cv.notify_all();
    }
    worker.join();
    EXPECT_FALSE(timed_out) << "the frame waited for the database lock";
    EXPECT_TRUE(ui.HasText("Load from DB..."));
}

TEST_F(SessionSourcesTest, CancelledDialogsChangeNothing) {
    ScriptedFileDialog dialogs;
    CalibrationPageState& s = page->session;
    s.status = "untouched";
    s.source = "/nowhere/sky.png";
    s.observations.resize(2);
    const SkyFitSolution before = s.solution;
    for (int i = 0; i < 3; ++i) dialogs.Cancel();
    OpenImageFromDialog(*page);
    ExportSessionFromDialog(*page);
    ImportSessionFromDialog(*page);
    EXPECT_EQ(s.status, "untouched");
    EXPECT_EQ(s.source, "/nowhere/sky.png");
    EXPECT_EQ(s.observations.size(), 2u);
    EXPECT_TRUE(SameBits(s.solution, before));

    ASSERT_EQ(dialogs.requests.size(), 3u);
    ASSERT_EQ(dialogs.requests[0].filters.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].filters[0].name, "Image");
    EXPECT_THAT(dialogs.requests[0].filters[0].extensions, ElementsAre("png", "jpg", "jpeg", "bmp", "pgm", "ppm"));
    EXPECT_EQ(dialogs.requests[1].kind, FileDialogKind::kSave);
    EXPECT_EQ(dialogs.requests[1].default_name, "calibration.json");
    EXPECT_EQ(dialogs.requests[2].filters[0].name, "JSON");
}

TEST_F(SessionSourcesTest, AFailedImportLeavesTheSession) {
    const std::string path = BaseFolder + "/broken.json";
    std::ofstream(path) << "[1, 2, 3]";
    ScriptedFileDialog dialogs;
    dialogs.Answer({path});
    CalibrationPageState& s = page->session;
    s.observations.resize(3);
    s.fov_horiz_deg = 12.5;
    const SkyFitSolution before = s.solution;
    ImportSessionFromDialog(*page);
    EXPECT_THAT(s.status, StartsWith("Import failed: "));
    EXPECT_GT(s.status.size(), std::string("Import failed: ").size());
    EXPECT_EQ(s.observations.size(), 3u);
    EXPECT_EQ(s.fov_horiz_deg, 12.5);
    EXPECT_TRUE(SameBits(s.solution, before));
}

// A FIFO picked in the dialog is refused at once, the status line saying why.
TEST_F(SessionSourcesTest, AnImportFromAFifoIsRefusedWithItsReason) {
    const std::string fifo = BaseFolder + "/session.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ScriptedFileDialog dialogs;
    dialogs.Answer({fifo});
    CalibrationPageState& s = page->session;
    s.observations.resize(2);
    auto imported = std::async(std::launch::async, [this] { ImportSessionFromDialog(*page); });
    if (imported.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the import blocked on the FIFO";
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // releases the reader
        if (fd >= 0) ::close(fd);
    }
    imported.get();
    EXPECT_EQ(s.status, "Import failed: not a regular file");
    EXPECT_EQ(s.observations.size(), 2u);
}

}  // namespace
