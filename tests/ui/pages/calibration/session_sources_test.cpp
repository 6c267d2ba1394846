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
#include <functional>
#include <limits>
#include <future>
#include <mutex>
#include <thread>

#include "app/calibration_session/session_file.h"
#include "imaging/image_helpers.h"
#include "tests/support/event_store.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "tests/ui/pages/calibration/solve_rig.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/session_sources.h"
#include "ui/pages/calibration/solving.h"

using namespace calibration_test;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// Exercises the calibration page's event list, stored calibrations and session files, partly by
// clicking drawn buttons and partly by calling the dialog and load functions directly. The fixture
// draws both button groups in one harness window, so a click runs the page code and the tests then
// read the drawn texts and the page's session. Tests of refused actions first put recognisable
// values in the session, run the action, and check that the values are still there. Changes to
// `target` or to the database show only once another frame or click has run the drawing code.
class SessionSourcesTest : public SolveRig {
protected:
    void SetUp() override {
        // The base setup comes first because the drawing callback dereferences `page`, which the
        // base fixture owns.
        SolveRig::SetUp();
        ui.SetDrawInWindow([this] {
            DrawFromDatabase(*page);
            // `target` is read through `this` on every frame, so a test can change it after setup
            // and draw again.
            DrawSessionStorage(*page, target);
        });
        // Text queries look at what was drawn, so one frame must exist before the first of them.
        ui.Frame();
    }

    // The "#<id>" of every listed event, top to bottom.
    std::vector<int> ListedEventIds() const {
        // Each row pairs the text's top edge with its id, because the order in which texts are
        // drawn need not be their order on screen.
        std::vector<std::pair<float, int>> rows;
        for (const TextRun& run : ui.Texts()) {
            const std::string text = run.Utf8();
            // The last "| #" is taken and its three characters skipped, so "Cam 1 | #42" gives 42.
            // std::stoi stops at the first character that is not a digit, so text after the id
            // does no harm.
            const auto hash = text.rfind("| #");
            if (text.rfind("Cam", 0) == 0 && hash != std::string::npos)
                rows.emplace_back(run.boxes.front().Min.y, std::stoi(text.substr(hash + 3)));
        }
        // Pairs sort by height first, which gives top to bottom; equal heights would fall back to
        // the smaller id.
        std::sort(rows.begin(), rows.end());
        std::vector<int> ids;
        for (const auto& row : rows) ids.push_back(row.second);
        return ids;
    }

    // Events whose picture column is empty, as when no image was saved.
    void ForgetPicture(int event_id) {
        // This is a connection of its own to the database file, closed on return, so the change is
        // committed before the page queries again.
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec("UPDATE meteor SET picture = '' WHERE id = " + std::to_string(event_id));
    }

    UiHarness ui;
    // While this is -1 there is no camera to store for: "Save to DB" is drawn disabled and "Load
    // from DB..." is not drawn.
    int target = -1;
};

TEST_F(SessionSourcesTest, FromDatabaseOffersTheNewestEventsWithPicturesNewestFirst) {
    std::vector<GeneratedEvent> events(5);
    // Times rise by 60 s with the index, so the newest event is the last: index 4 lies 240 s after
    // index 0.
    for (std::size_t i = 0; i < events.size(); ++i) events[i].event_time = 1.7e9 + 60.0 * static_cast<double>(i);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> stored;
    {
        // The mutex is held only while the events are written. Releasing it before the clicks
        // keeps page code that locks it from deadlocking on this same thread.
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        stored = GenerateEvents(*DataBaseInstance, BaseFolder, events);
    }
    // The second newest event loses its picture, so the expected list has a gap in the middle: 4,
    // 2, 1, 0.
    ForgetPicture(stored[3]->id);
    ASSERT_TRUE(ui.ClickText("From DB..."));
    EXPECT_TRUE(ui.HasText("Select detection snapshot"));
    EXPECT_THAT(ListedEventIds(), ElementsAre(stored[4]->id, stored[2]->id, stored[1]->id, stored[0]->id));
    // All five events are kept although four are listed, so a row's position on screen is not its
    // index in `detections`.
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
        // The first event gets the configured camera's id and the second gets 999, which matches
        // no configured camera.
        db.exec("UPDATE meteor SET camid = " + std::to_string(camera_.id) +
                " WHERE id = " + std::to_string(stored[0]->id));
        db.exec("UPDATE meteor SET camid = 999 WHERE id = " + std::to_string(stored[1]->id));
    }
    CalibrationPageState& s = page->session;
    // A starting value other than 0 makes the later check for 0 prove that choosing the event set
    // the index.
    s.camera_index = 5;
    ASSERT_TRUE(ui.ClickText("From DB..."));
    // The first click opened the popup; this one picks the row by the id in its text.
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
    // The database row still names the deleted file, so the event is offered as before and the
    // failure comes only on loading.
    ASSERT_TRUE(ui.ClickText("From DB..."));
    ASSERT_TRUE(ui.ClickText("#" + std::to_string(stored[0]->id)));
    EXPECT_THAT(s.status, StartsWith("Failed to load: "));
    // The time is still that of the second event, so the failed load did not take over the first
    // event's time.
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
    // The column is cleared as well, so the result does not depend on what the generator stores
    // for an event without an image.
    for (const auto& event : stored) ForgetPicture(event->id);
    ASSERT_TRUE(ui.ClickText("From DB..."));
    EXPECT_TRUE(ui.HasText("No detections with saved image"));
    EXPECT_TRUE(ListedEventIds().empty());
}

TEST_F(SessionSourcesTest, AFailingQueryOffersNothingAndWritesNoMessage) {
    {
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        // Without its table the query itself fails, which differs from a query that finds no rows.
        db.exec("DROP TABLE meteor");
    }
    page->session.status = "before";
    ASSERT_TRUE(ui.ClickText("From DB..."));
    // The popup shows the same text as for an empty list; the failure can be told apart only by
    // LastDatabaseError.
    EXPECT_TRUE(ui.HasText("No detections with saved image"));
    EXPECT_EQ(page->session.status, "before");
    // The error text is read under the database mutex, taken only after the last click so that the
    // page code never runs with it held here.
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    EXPECT_THAT(LastDatabaseError, StartsWith("GetNewestMeteors: "));
}

TEST_F(SessionSourcesTest, SaveNeedsACameraAndAConvergedSolution) {
    page->session.status = "before";
    // ClickText also returns true for a disabled button, so only the unchanged status shows that
    // nothing ran.
    ASSERT_TRUE(ui.ClickText("Save to DB"));  // no target camera: disabled
    EXPECT_EQ(page->session.status, "before");
    target = camera_.id;
    // A new frame draws the button enabled for the new target before it is clicked.
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Save to DB"));
    EXPECT_EQ(page->session.status, "Save failed: no converged solution");
    // A refused save must not make any calibration the camera's active one.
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
    // `m` guards the flags shared by the two threads and is separate from DataBaseMutex, the lock
    // under test.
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
        // Waiting releases `m` but not DataBaseMutex, so the database stays locked until the
        // frames are drawn or 10 s pass.
        timed_out = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return drawn; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // No frame is drawn until the worker really holds the database. The predicate also covers
        // a notification sent before this wait begins.
        cv.wait(lock, [&] { return held; });
    }
    // If a frame did wait for the lock, it would resume once the worker gave up after 10 s.
    // `drawn` would then be set too late, and the test would fail instead of hanging.
    ui.Frames(2);
    {
        std::lock_guard<std::mutex> lock(m);
        drawn = true;
        cv.notify_all();
    }
    // Joining comes before `timed_out` is read, because the worker writes it.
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
    // One cancelled answer is queued for each of the three calls below.
    for (int i = 0; i < 3; ++i) dialogs.Cancel();
    OpenImageFromDialog(*page);
    ExportSessionFromDialog(*page);
    ImportSessionFromDialog(*page);
    EXPECT_EQ(s.status, "untouched");
    EXPECT_EQ(s.source, "/nowhere/sky.png");
    EXPECT_EQ(s.observations.size(), 2u);
    EXPECT_TRUE(SameBits(s.solution, before));

    // Requests are recorded in call order: 0 is the image, 1 the export and 2 the import.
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
    // This is valid JSON but an array, so parsing succeeds and the refusal must come from its
    // shape. The temporary stream closes at the end of the statement, leaving the file complete
    // before the import.
    std::ofstream(path) << "[1, 2, 3]";
    ScriptedFileDialog dialogs;
    dialogs.Answer({path});
    CalibrationPageState& s = page->session;
    s.observations.resize(3);
    s.fov_horiz_deg = 12.5;
    const SkyFitSolution before = s.solution;
    ImportSessionFromDialog(*page);
    EXPECT_THAT(s.status, StartsWith("Import failed: "));
    // A status longer than the prefix shows that a reason follows it.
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
    // The import gets its own thread so that a blocked open shows up as a timeout. Opening a FIFO
    // for reading normally waits for a writer, and none exists here.
    auto imported = std::async(std::launch::async, [this] { ImportSessionFromDialog(*page); });
    if (imported.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the import blocked on the FIFO";
        // A non-blocking open for writing succeeds only when a reader is there. It lets the stuck
        // open return, and closing it gives the reader end of file, so get() below can finish.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // releases the reader
        if (fd >= 0) ::close(fd);
    }
    // Waits for the import to end before the session is read, and passes on any exception it
    // threw.
    imported.get();
    EXPECT_EQ(s.status, "Import failed: not a regular file");
    EXPECT_EQ(s.observations.size(), 2u);
}

// A refused export says why and leaves a file already at the destination.
TEST_F(SessionSourcesTest, AFailedExportSaysWhyAndKeepsTheOldFile) {
    const std::string image = BaseFolder + "/sky.png";
    ASSERT_TRUE(
        SaveImageFile(image, MakeFilledImage(64, 48, ImageFormatBgr24, 1, 2, 3), ImageFileTypeFromPath(image), 9));
    const std::string kept = BaseFolder + "/kept.json";
    std::ofstream(kept) << "previous export\n";
    struct Case {
        const char* name;
        // Spoils one thing in a session that is otherwise ready for export.
        std::function<void(CalibrationPageState&)> change;
        std::string path;
        const char* reason;  // "": the system's own words, whatever they are
    };
    // The first two cases aim at the existing file, so they would show it being truncated before
    // the session was checked. The last two fail at the destination itself.
    const Case cases[] = {
        {"a live frame", [](CalibrationPageState& s) { s.src_type = 0; }, kept,
         "debug session export only supports file sources"},
        {"a value that is not finite",
         [](CalibrationPageState& s) { s.solution.pointing.ra0_rad = std::numeric_limits<double>::quiet_NaN(); }, kept,
         "non-finite value at "},
        {"a folder that does not exist", [](CalibrationPageState&) {}, BaseFolder + "/missing/session.json", ""},
        {"a folder in the way", [](CalibrationPageState&) {}, BaseFolder, ""},
    };
    ScriptedFileDialog dialogs;
    CalibrationPageState& s = page->session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session outlives each case, so every field a case may spoil is restored first.
        // Otherwise the source type 0 of the first case would also decide the later ones.
        s.source = image;
        s.src_type = 1;
        s.width = 64;
        s.height = 48;
        s.solution.pointing.ra0_rad = 1.0;
        c.change(s);
        dialogs.Answer({c.path});
        ExportSessionFromDialog(*page);
        EXPECT_THAT(s.status, StartsWith(std::string("Export failed: ") + c.reason));
        EXPECT_GT(s.status.size(), std::string("Export failed: ").size());
        std::ifstream in(kept);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "previous export");
        // A failed export must not create the missing folder either.
        EXPECT_FALSE(std::filesystem::exists(BaseFolder + "/missing"));
    }
}

// A session file whose image is gone, unreadable or of another size is
// refused whole: the page keeps its image and its work.
TEST_F(SessionSourcesTest, AnImportWhoseImageIsUnusableLeavesTheSession) {
    const std::string image = BaseFolder + "/sky.png";
    // The page shows this 40 x 30 picture while the session file names the 64 x 48 one, so the
    // size tells which image the page holds.
    const std::string current = BaseFolder + "/current.png";
    const std::string session_file = BaseFolder + "/session.json";
    ASSERT_TRUE(
        SaveImageFile(current, MakeFilledImage(40, 30, ImageFormatBgr24, 9, 9, 9), ImageFileTypeFromPath(current), 9));
    const auto write_image = [&] {
        ASSERT_TRUE(
            SaveImageFile(image, MakeFilledImage(64, 48, ImageFormatBgr24, 1, 2, 3), ImageFileTypeFromPath(image), 9));
    };
    {
        write_image();
        // The session file is written from a separate state while its image still exists, so the
        // page's own session plays no part in it.
        CalibrationPageState exported;
        exported.source = image;
        exported.src_type = 1;
        exported.width = 64;
        exported.height = 48;
        exported.observations = {StarObservation{1, 5.0, 6.0}, StarObservation{2, 7.0, 8.0}};
        std::string error;
        ASSERT_TRUE(ExportDebugSession(exported, session_file, &error)) << error;
    }
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* status;
    };
    const char* unreadable = "Import failed: image file not found or unreadable";
    const Case cases[] = {
        {"image removed", [&] { std::filesystem::remove(image); }, unreadable},
        {"image not decodable", [&] { std::ofstream(image) << "not an image"; }, unreadable},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(image);
             std::filesystem::create_directory(image);
         },
         unreadable},
        {"image of another size",
         [&] {
             // Width and height are swapped: 48 x 64 has the same 3072 pixels as 64 x 48, so only
             // comparing each side finds the difference.
             ASSERT_TRUE(SaveImageFile(image, MakeFilledImage(48, 64, ImageFormatBgr24, 1, 2, 3),
                                       ImageFileTypeFromPath(image), 9));
         },
         "Import failed: image dimensions do not match JSON"},
    };
    CalibrationPageState& s = page->session;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case leaves a folder at this path, which has to go before the image can be written
        // again. A path that is already missing is no error.
        std::filesystem::remove_all(image);
        write_image();
        c.spoil();
        ASSERT_TRUE(OpenImageFile(*page, current));
        // Three observations here against two in the session file show which session survived.
        s.observations = {StarObservation{1, 1.0, 1.0}, StarObservation{2, 2.0, 2.0}, StarObservation{3, 3.0, 3.0}};
        s.solution.pointing.ra0_rad = 1.25;
        ImportSessionFile(*page, session_file);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.source, current);
        EXPECT_EQ(s.width, 40);
        // The pixels are checked as well as the session's width, since the import must replace
        // neither.
        EXPECT_EQ(page->image_bgr.width, 40u);
        EXPECT_EQ(s.observations.size(), 3u);
        EXPECT_EQ(s.solution.pointing.ra0_rad, 1.25);
    }
    // The same file with its image in place is taken whole.
    std::filesystem::remove_all(image);
    write_image();
    // This successful import shows that the refusals above came from the image and not from the
    // session file.
    ImportSessionFile(*page, session_file);
    EXPECT_EQ(s.status, "Imported debug session");
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.observations.size(), 2u);
}

// "Load from DB..." of a calibration that is gone or of another image size
// says why and leaves the session as it was.
TEST_F(SessionSourcesTest, AFailedLoadSaysWhyAndLeavesTheSession) {
    CalibrationPageState& s = page->session;
    s.solution = Scene().config.solution;
    // Saving refuses a solution that is not marked converged, so the scene's solution is marked
    // explicitly.
    s.solution.converged = true;
    s.width = 1920;
    s.height = 1080;
    std::string error;
    ASSERT_TRUE(SaveSessionCalibration(*page, camera_.id, &error)) << error;
    const int saved = TheAppConfig.cameras[0].activeCalibrationId;
    ASSERT_GE(saved, 0);
    struct Case {
        const char* name;
        int id;
        int width;
        int height;
        const char* reason;  // "": the store's own words
    };
    // Only one calibration was saved, so an id 1000 higher does not exist. The second case uses
    // the real id with a 640 x 480 session against the stored 1920 x 1080.
    const Case cases[] = {
        {"no such calibration", saved + 1000, 1920, 1080, ""},
        {"another image size", saved, 640, 480, "calibration image dimensions do not match image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the marker values, so each case starts alike and the reset cannot
        // wipe what is compared later.
        s.ResetSession();
        s.width = c.width;
        s.height = c.height;
        s.observations = {StarObservation{1, 1.0, 1.0}, StarObservation{2, 2.0, 2.0}};
        s.solution.pointing.ra0_rad = 0.5;
        const SkyFitSolution before = s.solution;
        LoadStoredCalibration(*page, c.id);
        EXPECT_THAT(s.status, StartsWith(std::string("Load failed: ") + c.reason));
        EXPECT_GT(s.status.size(), std::string("Load failed: ").size());
        EXPECT_TRUE(SameBits(s.solution, before));
        EXPECT_EQ(s.observations.size(), 2u);
        EXPECT_EQ(s.width, c.width);
    }
    s.ResetSession();
    s.width = 1920;
    s.height = 1080;
    // With the stored size restored the same id loads, so the earlier refusals were due to the id
    // and the size.
    LoadStoredCalibration(*page, saved);
    EXPECT_EQ(s.status, "Loaded calibration #" + std::to_string(saved));
}

}  // namespace
