// The page's AutoSolve launcher with a stand-in run that the test releases:
// preconditions, hints, the thread's lifecycle, applying a result once and
// only to its own image, failures that must not end the interface.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/app_state.h"
#include "app/published_app_config.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/services.h"
#include "capture/cam_plugin.h"
#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "store/database.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/draw_main_window.h"
#include "ui/main_window.h"
#include "ui/pages/page_states.h"

namespace {

// A run that waits until the test opens the gate, then leaves `reply`.
struct Gate {
    std::mutex mutex;
    // Two conditions on one mutex: changed wakes the waiting run, entered wakes a test waiting for
    // the run to begin.
    std::condition_variable changed;
    std::condition_variable entered;
    // Never set back to false, so once the gate is open later runs pass straight through it.
    bool open = false;
    int calls = 0;
    int finished = 0;
    // Written by the run's thread under the mutex. A test may read it after WaitCalls has
    // returned, when the run has stored it and is blocked on the gate.
    AutoSolveInputs seen;
    AutoSolveResult reply;

    AutoSolveBody Body() {
        // The lock is held from entry to return except inside the wait on the gate. A test woken
        // by entered therefore cannot go on until the inputs are stored too, although the call is
        // counted first.
        return [this](AutoSolveResult* result, std::atomic<bool>* done, AutoSolveInputs inputs) {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            entered.notify_all();
            seen = std::move(inputs);
            changed.wait(lock, [this] { return open; });
            *result = reply;
            // Set after the result is written, so whoever sees the flag can read the whole result.
            // The count below follows while the mutex is still held, so Finished() cannot slip in
            // between the two.
            done->exchange(true);
            ++finished;
        };
    }
    // Can be called more than once: a test opens the gate when it needs to and TearDown opens it
    // again.
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Waits until the run body has been entered `n` times.
    bool WaitCalls(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false after ten seconds without enough calls, so a launch that never reaches the
        // body fails the test instead of hanging it.
        return entered.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
    }
    int Finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return finished;
    }
};

// Polls the run's own flag and neither joins the thread nor applies the result. The test still has
// to draw a frame or call ApplyEndedAutoSolve afterwards.
bool WaitDone(const AutoSolveLaunch& launch) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!launch.run->autosolve_done.load()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What a successful run for camera `id` brings.
AutoSolveResult SolvedResult(int id) {
    AutoSolveResult r;
    r.status = "AutoSolve OK poly3r3";
    r.has_solution = true;
    r.solution.pointing.ra0_rad = 1.2;
    r.solution.pointing.scale_x = 0.0;  // gives no initial guess: the row takes the run's own figures
    r.solution.rms_px = 0.42;
    r.context = ProjectionContext{0.7, 2.0, 2460000.5, false};
    // Gives observations 10, 11 and 12, catalogue stars 100, 101 and 102, and matches that pair
    // them in order, with one residual per match.
    for (int i = 0; i < 3; ++i) {
        StarObservation o;
        o.id = 10 + i;
        r.observations.push_back(o);
        r.catalog_stars.push_back(CatalogStar{100 + i, "", 0.1 * i, 0.2, 3.0f, 0.5f, 0xFFFFFFFFu});
        StarMatch m;
        m.obs_id = 10 + i;
        m.cat_id = 100 + i;
        r.matches.push_back(m);
        r.residuals.push_back(StarResidual{});
    }
    // One past the highest observation id above, 12.
    r.next_obs_id = 13;
    r.center_az_deg = 211.5;
    r.center_alt_deg = 38.25;
    r.fov_deg = 62.5;
    r.camera_id = id;
    return r;
}

class AutoSolveLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        TheAppConfig = AppConfig();
        // Values that differ from the defaults, so the inputs test can tell that they came from
        // the configuration.
        EditAppConfig([&](AppConfig& c) {
            c.station.latitude = 40.0f;
            c.station.longitude = 116.0f;
            c.skyfit_solver_options = R"({"k":1})";
        });
        database_.emplace(dir_.path());
        CameraConfig camera;
        camera.name = "East";
        camera.fovHorizDeg = 0.0;
        database_->db().InsertCamera(camera);
        // Read after the insert, because the later row queries look the camera up by this id. The
        // record and the runtime camera are copied from the same object and so share it.
        camera_id_ = camera.id;
        TheAppConfig.cameras.push_back(camera);
        RuntimeCameras.push_back(std::make_shared<CamPlugin>(camera, nullptr, StationCfg{}, nullptr, nullptr));
        {
            // A second connection adds a trigger that logs a row for each camera row updated,
            // whichever connection updates it. The inner scope closes this connection before the
            // tests begin.
            SQLite::Database db(dir_ / "vt.db", SQLite::OPEN_READWRITE);
            db.exec("CREATE TABLE camera_updates (id INTEGER)");
            db.exec(
                "CREATE TRIGGER count_updates AFTER UPDATE ON camera BEGIN "
                "INSERT INTO camera_updates VALUES (NEW.id); END");
        }

        Plugins = std::make_unique<PluginManager>();
        // The entry's key and type match the backend's type name below. The precondition test
        // breaks the match to make the solver unavailable.
        Plugins->skyfit_solver["STANDIN"].type = "STANDIN";
        SolverBackend = std::make_unique<SkyFitSolverBackend>();
        SolverBackend->type_name = "STANDIN";

        page_ = std::make_unique<CalibrationPage>();
        // A session that meets the launch preconditions: an image, a loaded catalogue, an index
        // folder and a solver. Tests take away what they need missing.
        page_->image_gray = MakeFilledImage(64, 48, ImageFormatGray8, 20, 0, 0);
        page_->session.width = 64;
        page_->session.height = 48;
        page_->session.catalog = GetBrightStarCatalog();
        page_->session.catalog_loaded = true;
        page_->session.obs_time_unix = 1.7e9;
        std::snprintf(page_->session.index_dir, sizeof(page_->session.index_dir), "%s", "/srv/index");
        page_->autosolve.body = gate_.Body();
        gate_.reply = SolvedResult(camera_id_);
    }

    void TearDown() override {
        // Must come first. Dropping the page waits for its run, and a run still held at the gate
        // would block the teardown for good.
        gate_.Open();
        page_.reset();
        SolverBackend.reset();
        Plugins.reset();
        RuntimeCameras.clear();
        database_.reset();
        TheAppConfig = AppConfig();
    }

    // Counts the trigger's log instead of comparing camera values, so a repeated write of the same
    // figures shows up as well.
    int CameraRowWrites() {
        SQLite::Database db(dir_ / "vt.db");
        return db.execAndGet("SELECT count(*) FROM camera_updates").getInt();
    }

    // The controls drawn as the workbench draws them, each frame.
    void DrawControls(UiHarness& ui) {
        // StartAutoSolve both draws the button and applies a run that has ended, so in these tests
        // a result lands when a frame is drawn.
        ui.SetDrawInWindow([this] { StartAutoSolve(*page_); });
    }

    TempDir dir_;
    std::optional<TempDatabase> database_;
    int camera_id_ = -1;
    // Declared before page_, so members destroyed in reverse order drop the page, whose run uses
    // the gate, before the gate itself.
    Gate gate_;
    std::unique_ptr<CalibrationPage> page_;
};

TEST_F(AutoSolveLauncher, TheFirstFailingPreconditionIsReportedAndNothingStarts) {
    struct Case {
        bool image;
        bool folder;
        bool catalog;
        bool solver;
        const char* status;
    };
    // The first two rows fail several checks at once and so fix the order: a missing image is
    // reported before a missing folder, and a missing folder before the catalogue and the solver.
    // The last two rows fail a single check each.
    const Case cases[] = {
        {false, false, true, true, "Load an image first"},
        {true, false, false, false, "Set index folder path in Catalog section"},
        {true, true, false, true, "Star catalog not loaded"},
        {true, true, true, false, "Calibration solver plugin unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        page_->image_gray = c.image ? MakeFilledImage(64, 48, ImageFormatGray8, 20, 0, 0) : Image();
        std::snprintf(page_->session.index_dir, sizeof(page_->session.index_dir), "%s", c.folder ? "/srv/i" : "");
        page_->session.catalog_loaded = c.catalog;
        SolverBackend->type_name = c.solver ? "STANDIN" : "OTHER";
        const SkyFitSolution before = page_->session.solution;

        EXPECT_FALSE(LaunchAutoSolve(*page_));
        EXPECT_EQ(page_->session.status, c.status);
        EXPECT_FALSE(page_->autosolve.autosolve_running);
        EXPECT_FALSE(page_->autosolve.autosolve_thread.joinable());
        EXPECT_EQ(page_->session.solution.pointing.ra0_rad, before.pointing.ra0_rad);
    }
    // Counted over all four cases: the run body was not entered once.
    EXPECT_EQ(gate_.Calls(), 0);
}

TEST_F(AutoSolveLauncher, FieldOfViewHintTakesTheFirstSourceAndDropsImplausibleOnes) {
    struct Case {
        double record_fov;
        double remembered;  // 0: none
        double expected;
    };
    // The camera's record wins over the remembered value, and the range is checked after that
    // choice: 4.9 is dropped to 0 although 62.5 is remembered. Both ends, 5 and 178, are accepted,
    // and 178.5 is not. A record of 0 counts as no record, so 62.5 is used.
    const Case cases[] = {
        {90.0, 0.0, 90.0}, {4.9, 62.5, 0.0},  {5.0, 0.0, 5.0}, {178.0, 0.0, 178.0},
        {178.5, 0.0, 0.0}, {0.0, 62.5, 62.5}, {0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record_fov);
        TheAppConfig.cameras[0].fovHorizDeg = c.record_fov;
        page_->session.fov_by_camera.clear();
        if (c.remembered > 0.0) page_->session.fov_by_camera[camera_id_] = c.remembered;
        EXPECT_DOUBLE_EQ(AutoSolveFovHint(*page_, camera_id_), c.expected);
    }

    // No record, nothing remembered: the matched guess's scale over the image width.
    page_->image_gray = MakeFilledImage(1920, 1080, ImageFormatGray8, 0, 0, 0);
    page_->session.has_initial_guess = true;
    page_->session.matches.resize(3);
    page_->session.solution.pointing.scale_x = 120.0;
    // Camera 99 has no record, so the scale decides: 1920 pixels at 120 arcseconds each are 230400
    // arcseconds, and divided by 3600 that is 64 degrees.
    EXPECT_DOUBLE_EQ(AutoSolveFovHint(*page_, 99), 64.0);
    page_->session.matches.clear();
    // has_initial_guess is still set here, but without matches behind it the scale is not used.
    EXPECT_DOUBLE_EQ(AutoSolveFovHint(*page_, 99), 0.0);
}

TEST_F(AutoSolveLauncher, InputsCarryThePageStationAndCamera) {
    struct Case {
        double az;
        double el;
        double az_hint;
        double el_hint;
    };
    // Azimuth 0 with elevation 45 counts as no hint and is passed as -1000 for both. A change in
    // either one makes both count: 0 and 44.9 go through as they are, and so do 135 and 45.
    const Case cases[] = {{0.0, 45.0, -1000.0, -1000.0}, {0.0, 44.9, 0.0, 44.9}, {135.0, 45.0, 135.0, 45.0}};
    const SkyFitSolverPluginEntry& entry = Plugins->skyfit_solver["STANDIN"];
    // Receives the copied pixels. The inputs' image points at this buffer, so it is kept beside
    // them for as long as they are used.
    Image pixels;
    for (const Case& c : cases) {
        page_->session.az_deg = c.az;
        page_->session.el_deg = c.el;
        const AutoSolveInputs in = GatherAutoSolveInputs(*page_, entry, pixels);
        EXPECT_EQ(in.azimuth_hint_deg, c.az_hint);
        EXPECT_EQ(in.elevation_hint_deg, c.el_hint);
    }

    page_->session.max_catalog_mag = 5.5f;
    const AutoSolveInputs in = GatherAutoSolveInputs(*page_, entry, pixels);
    EXPECT_EQ(in.camera_id, camera_id_);
    EXPECT_EQ(in.index_folder, "/srv/index");
    EXPECT_EQ(in.mag_limit, 5.5f);
    EXPECT_EQ(in.time_unix, 1.7e9);
    EXPECT_EQ(in.latitude_deg, 40.0);
    EXPECT_EQ(in.longitude_deg, 116.0);
    EXPECT_EQ(in.solver_options, R"({"k":1})");
    EXPECT_EQ(in.solver_plugin.type, "STANDIN");
    EXPECT_EQ(in.requested.type, 4);
    EXPECT_TRUE(in.requested.equal_aspect);
    EXPECT_TRUE(in.requested.params.empty());
    ASSERT_EQ(ImageWidth(in.image), 64);
    EXPECT_EQ(in.image.data, pixels.data);  // a copy beside the run, not the session's pixels
    EXPECT_NE(in.image.data, page_->image_gray.data);
    page_->image_gray.Row(0)[0] = 99;  // the session image changes after the launch
    EXPECT_EQ(in.image.Row(0)[0], 20);

    // There is one camera, so 0 is the only valid index. Below it, just past the end and far past
    // the end all give -1 rather than reading outside the list.
    for (int index : {-1, 1, 7}) {
        page_->session.camera_index = index;
        EXPECT_EQ(GatherAutoSolveInputs(*page_, entry, pixels).camera_id, -1);
    }
}

TEST_F(AutoSolveLauncher, FramesKeepDrawingWhileItRunsAndTheResultLandsOnce) {
    UiHarness ui;
    DrawControls(ui);
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Auto Solve"));
    EXPECT_EQ(page_->session.status, "Auto Solve running...");
    for (int i = 0; i < 5; ++i) {
        ui.Frame();
        // The button itself reads "Solving..." during the run, so this holds whatever number of
        // dots the indicator shows.
        EXPECT_TRUE(ui.HasText("Solving..."));
    }
    // Disabled while running: a second click starts nothing.
    ASSERT_TRUE(ui.ClickText("Solving..."));
    // The click only starts the thread. Waiting for the body to be entered makes the count and the
    // stored inputs below safe to read.
    ASSERT_TRUE(gate_.WaitCalls(1));
    EXPECT_EQ(gate_.Calls(), 1);
    EXPECT_EQ(gate_.seen.camera_id, camera_id_);

    gate_.Open();
    ASSERT_TRUE(WaitDone(page_->autosolve));
    // Nothing lands until the controls are drawn again.
    EXPECT_TRUE(page_->session.observations.empty());
    EXPECT_EQ(CameraRowWrites(), 0);

    // This frame applies the result: it fills the session, joins the thread, clears the running
    // flag and writes the camera's row.
    ui.Frame();
    const CalibrationPageState& s = page_->session;
    EXPECT_EQ(s.status, "AutoSolve OK poly3r3");
    EXPECT_TRUE(s.has_initial_guess);
    EXPECT_EQ(s.solution.pointing.ra0_rad, 1.2);
    EXPECT_EQ(s.proj_ctx.jd, 2460000.5);
    EXPECT_EQ(s.observations.size(), 3u);
    EXPECT_EQ(s.catalog_stars.size(), 3u);
    EXPECT_EQ(s.matches.size(), 3u);
    EXPECT_EQ(s.residuals.size(), 3u);
    EXPECT_EQ(s.next_obs_id, 13);
    EXPECT_EQ(s.fov_by_camera.at(camera_id_), 62.5);
    EXPECT_FALSE(page_->autosolve.autosolve_running);
    EXPECT_FALSE(page_->autosolve.autosolve_thread.joinable());
    EXPECT_TRUE(ui.HasText("Auto Solve"));
    EXPECT_FALSE(ui.HasText("Solving..."));

    // The record (and its row) take the run's own figures: its solution gives no guess.
    const CameraConfig& record = TheAppConfig.cameras[0];
    EXPECT_EQ(record.azimuthDeg, 211.5);
    EXPECT_EQ(record.elevationDeg, 38.25);
    EXPECT_EQ(record.fovHorizDeg, 62.5);
    // Only the record and the database row change. The camera object already running keeps the
    // configuration it was built with.
    EXPECT_EQ(RuntimeCameras[0]->Config().fovHorizDeg, 0.0);
    // More frames after the result has landed must not write the row again.
    ui.Frames(3);
    EXPECT_EQ(CameraRowWrites(), 1);
    // A separate connection sees only committed data, so this also shows that the update was not
    // left in an open transaction.
    SQLite::Database db(dir_ / "vt.db");
    SQLite::Statement row(db, "SELECT azimuthDeg, elevationDeg, fovHorizDeg FROM camera WHERE id = ?");
    row.bind(1, camera_id_);
    ASSERT_TRUE(row.executeStep());
    EXPECT_DOUBLE_EQ(row.getColumn(0).getDouble(), 211.5);
    EXPECT_DOUBLE_EQ(row.getColumn(1).getDouble(), 38.25);
    EXPECT_DOUBLE_EQ(row.getColumn(2).getDouble(), 62.5);

    // The button works again.
    ASSERT_TRUE(ui.ClickText("Auto Solve"));
    // The gate is still open, so this second run ends by itself and TearDown does not have to wait
    // on it.
    EXPECT_TRUE(gate_.WaitCalls(2));
}

// The result's observations replace the page's: a pick waiting on an old
// observation must not pair an unrelated new one with the same id, and new
// picks get ids of their own.
TEST_F(AutoSolveLauncher, AppliedResultDropsThePendingPickAndKeepsIdsFree) {
    CalibrationPageState& s = page_->session;
    StarObservation picked;
    picked.id = 11;
    s.observations.push_back(picked);
    s.next_obs_id = 12;
    s.selected_obs_id = 11;
    s.match_mode = 1;
    s.match_obs_id = 11;
    // The wrong counter value has to be corrected while the result is applied.
    gate_.reply.next_obs_id = 11;  // below the result's own ids 10..12
    UiHarness ui;
    DrawControls(ui);
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Auto Solve"));
    gate_.Open();
    ASSERT_TRUE(WaitDone(page_->autosolve));
    ui.Frame();
    ASSERT_EQ(s.observations.size(), 3u);
    EXPECT_EQ(s.selected_obs_id, -1);
    EXPECT_EQ(s.match_mode, 0);
    EXPECT_EQ(s.match_obs_id, -1);
    // The reply said 11, but its observations go up to 12, so the counter is raised to 13 and the
    // next pick cannot share an id.
    EXPECT_EQ(s.next_obs_id, 13);
}

TEST_F(AutoSolveLauncher, AResultNeverLandsOnAnotherImage) {
    page_->session.az_deg = 10.0;
    page_->session.status = "before";
    ASSERT_TRUE(LaunchAutoSolve(*page_));
    // The new image has the same 64 by 48 size as the old one, so comparing sizes would not notice
    // the change.
    ASSERT_TRUE(SetSessionImage(*page_, MakeFilledImage(64, 48, ImageFormatBgr24, 1, 2, 3), nullptr));  // mid-run
    gate_.Open();
    ASSERT_TRUE(WaitDone(page_->autosolve));

    // True means that an ended run was dealt with, not that its result was kept.
    EXPECT_TRUE(ApplyEndedAutoSolve(*page_));
    EXPECT_EQ(page_->session.status, "Auto Solve result discarded: the image changed during the run");
    EXPECT_FALSE(page_->autosolve.autosolve_running);
    EXPECT_TRUE(page_->session.observations.empty());
    EXPECT_FALSE(page_->session.has_initial_guess);
    EXPECT_TRUE(page_->session.fov_by_camera.empty());
    EXPECT_EQ(TheAppConfig.cameras[0].azimuthDeg, 0.0);
    EXPECT_EQ(CameraRowWrites(), 0);
}

TEST_F(AutoSolveLauncher, ARunWithoutPointingChangesOnlyTheStatus) {
    struct Case {
        std::string status;
        std::string detail;
        std::string shown;
    };
    // The status is shown when there is one, even if there is a detail too. An empty status falls
    // back to the detail, and when both are empty a general text is shown.
    const Case cases[] = {{"AutoSolve failed", "no stars", "AutoSolve failed"},
                          {"", "No valid index files found in /srv/index", "No valid index files found in /srv/index"},
                          {"", "", "Auto Solve finished"}};
    for (const Case& c : cases) {
        // The reply can be replaced without the gate's mutex, since the previous round's run has
        // ended and been applied by now.
        gate_.reply = AutoSolveResult{};
        gate_.reply.status = c.status;
        gate_.reply.detail = c.detail;
        // A field of view without a solution. It must not be remembered for the camera, which is
        // checked after the loop.
        gate_.reply.fov_deg = 50.0;
        gate_.reply.camera_id = camera_id_;
        gate_.Open();
        ASSERT_TRUE(LaunchAutoSolve(*page_));
        ASSERT_TRUE(WaitDone(page_->autosolve));
        ASSERT_TRUE(ApplyEndedAutoSolve(*page_));
        EXPECT_EQ(page_->session.status, c.shown);
    }
    EXPECT_TRUE(page_->session.fov_by_camera.empty());
    EXPECT_FALSE(page_->session.has_initial_guess);
    EXPECT_EQ(CameraRowWrites(), 0);
}

TEST_F(AutoSolveLauncher, ResetDuringARunLeavesTheResultToTheRun) {
    ASSERT_TRUE(LaunchAutoSolve(*page_));
    // "Reset Solution" mid-run; under TSan a write to the result here would
    // race with the run filling it.
    ResetSolution(*page_);
    EXPECT_EQ(page_->session.status, "Solve state reset");
    gate_.Open();
    ASSERT_TRUE(WaitDone(page_->autosolve));
    ResetSolution(*page_);  // still the run's until applied
    ASSERT_TRUE(ApplyEndedAutoSolve(*page_));
    // The three matches show that neither reset cleared the result while it belonged to the run.
    EXPECT_EQ(page_->session.matches.size(), 3u);

    // Idle: back to defaults.
    ResetAutoSolveResult(page_->autosolve);
    EXPECT_FALSE(page_->autosolve.run->autosolve_result.has_solution);
    EXPECT_EQ(page_->autosolve.run->autosolve_result.camera_id, -1);
}

TEST_F(AutoSolveLauncher, ReleasingThePageMidRunWaitsForTheRun) {
    ASSERT_TRUE(LaunchAutoSolve(*page_));
    // The delay gives the page time to start waiting. If the gate opens earlier the test still
    // passes, so a slow machine does not make it fail.
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate_.Open();
    });
    page_.reset();  // the interface's teardown
    // EXPECT rather than ASSERT, because leaving the test before the join below would destroy a
    // joinable thread and end the process.
    EXPECT_EQ(gate_.Finished(), 1);
    opener.join();
}

TEST_F(AutoSolveLauncher, ShutDownWaitsForARunBeforeThePluginsGo) {
    // A shut-down that failed before the window went still waits here before
    // the services (and the solver's library) are released.
    PageState.calibration = std::move(page_);
    ASSERT_TRUE(LaunchAutoSolve(*PageState.calibration));
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate_.Open();
    });
    // Works on the page in PageState, which is why the fixture's page was moved there. It joins
    // the run's thread but leaves the page in place.
    JoinPageWorkers();
    EXPECT_EQ(gate_.Finished(), 1);
    EXPECT_FALSE(PageState.calibration->autosolve.autosolve_thread.joinable());
    opener.join();
    // TearDown only resets page_, so the global page has to be dropped here, before the services
    // go.
    PageState.calibration.reset();
}

TEST_F(AutoSolveLauncher, ClosingCancelsTheRunBeforeWaitingForIt) {
    // A run that would go on for minutes stops once its cancel flag is set.
    std::atomic<bool> saw_cancel{false};
    // Bypasses the gate and ends on the cancel flag or after 20 seconds. If closing did not set
    // the flag, the test would fail on saw_cancel rather than hang.
    const AutoSolveBody long_run = [&saw_cancel](AutoSolveResult* result, std::atomic<bool>* done, AutoSolveInputs in) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(in.cancel && in.cancel->load()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Recorded before the done flag is set, so it tells a cancelled run from one that ran out
        // of time.
        saw_cancel = in.cancel && in.cancel->load();
        result->detail = "cancelled";
        done->exchange(true);
    };
    // The window case goes first because the page survives it and can run again. The second case
    // destroys the page.
    for (const bool window_closed : {true, false}) {
        SCOPED_TRACE(window_closed ? "window closed" : "page released");
        saw_cancel = false;
        page_->autosolve.body = long_run;
        ASSERT_TRUE(LaunchAutoSolve(*page_));
        if (window_closed) {
            PageState.calibration = std::move(page_);
            JoinPageWorkers();
            EXPECT_FALSE(PageState.calibration->autosolve.autosolve_thread.joinable());
            // Moved back so that the ended run can be applied, which frees the page for the next
            // launch.
            page_ = std::move(PageState.calibration);
            EXPECT_TRUE(saw_cancel.load());
            ASSERT_TRUE(ApplyEndedAutoSolve(*page_));
        } else {
            page_.reset();
            EXPECT_TRUE(saw_cancel.load());
        }
    }
}

TEST_F(AutoSolveLauncher, AFailingCameraUpdateIsReportedAndTheFrameGoesOn) {
    {
        SQLite::Database db(dir_ / "vt.db", SQLite::OPEN_READWRITE);
        // RAISE(ABORT) makes each update of a camera row fail with this text, which must then show
        // up in the status.
        db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON camera BEGIN SELECT RAISE(ABORT, 'camera rows frozen'); END");
    }
    UiHarness ui;
    DrawControls(ui);
    ui.Frame();
    ASSERT_TRUE(ui.ClickText("Auto Solve"));
    gate_.Open();
    ASSERT_TRUE(WaitDone(page_->autosolve));
    ui.Frame();

    EXPECT_NE(page_->session.status.find("Camera row not saved: "), std::string::npos);
    EXPECT_NE(page_->session.status.find("camera rows frozen"), std::string::npos);
    EXPECT_NE(LastDatabaseError.find("UpdateCamera: "), std::string::npos);
    // The lock can be taken, so the failed update did not leave the database mutex held. It is
    // given back at once for the frames that follow.
    ASSERT_TRUE(DataBaseMutex.try_lock());
    DataBaseMutex.unlock();
    // The session took the result; the controls go on drawing and can run again.
    EXPECT_EQ(page_->session.matches.size(), 3u);
    EXPECT_EQ(RuntimeCameras.size(), 1u);
    ASSERT_TRUE(ui.ClickText("Auto Solve"));
    EXPECT_TRUE(gate_.WaitCalls(2));
}

TEST_F(AutoSolveLauncher, AThreadThatCannotStartResetsTheFlags) {
    // Throws what std::thread throws when the system has no thread to give, without having to use
    // up the machine's threads.
    page_->autosolve.start_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_FALSE(LaunchAutoSolve(*page_));
    EXPECT_EQ(page_->session.status, "Auto Solve failed to start");
    EXPECT_FALSE(page_->autosolve.autosolve_running);
    EXPECT_FALSE(page_->autosolve.run->autosolve_done.load());
    // With no run started there is nothing to apply, so the answer is false and the status above
    // stays.
    EXPECT_FALSE(ApplyEndedAutoSolve(*page_));

    UiHarness ui;
    DrawControls(ui);
    ui.Frame();
    EXPECT_TRUE(ui.HasText("Auto Solve"));  // enabled: not stuck in "Solving..."
    EXPECT_FALSE(ui.HasText("Solving..."));
}

TEST_F(AutoSolveLauncher, RunningIndicatorCyclesEveryHalfSecond) {
    UiHarness ui;
    DrawControls(ui);
    ASSERT_TRUE(LaunchAutoSolve(*page_));
    // Counted in half seconds the times fall in steps 21, 22, 23 and 24. The remainder by three,
    // plus one, gives the dots: 1, 2, 3 and 1 again.
    const struct {
        double t;
        const char* text;
    } cases[] = {{10.6, "Solving."}, {11.1, "Solving.."}, {11.6, "Solving..."}, {12.1, "Solving."}};
    for (const auto& c : cases) {
        ui.SetTime(c.t);
        ui.Frame();
        // The button reads "Solving..." throughout, so the exact text is found twice when the
        // indicator also has three dots, and once for the shorter texts.
        EXPECT_EQ(ui.FindExactText(c.text).size(), c.text == std::string("Solving...") ? 2u : 1u) << c.t;
    }
}

TEST_F(AutoSolveLauncher, IndexFolderRowTakesAPickedFolderAndKeepsItOnCancel) {
    ScriptedFileDialog dialog;
    UiHarness ui;
    ui.SetDrawInWindow([this] { DrawIndexFolderInput(*page_); });
    ui.Frame();
    ASSERT_TRUE(ui.HasText("Index Path"));
    // The answer is queued before the click, because the dialog is asked during the click and the
    // folder is checked right after it.
    dialog.Answer({"/data/索引/tycho2"});
    ASSERT_TRUE(ui.ClickText("Browse Index Folder..."));
    EXPECT_STREQ(page_->session.index_dir, "/data/索引/tycho2");
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].kind, FileDialogKind::kPickFolder);

    dialog.Cancel();
    ASSERT_TRUE(ui.ClickText("Browse Index Folder..."));
    EXPECT_STREQ(page_->session.index_dir, "/data/索引/tycho2");

    // A path longer than the field is cut at a character boundary.
    std::string longest(2046, 'a');
    // The last character takes three bytes in UTF-8, which makes the path 2049 bytes long. It does
    // not fit whole, so all of it is dropped and the 2046 letters remain, rather than letters
    // followed by part of a character.
    dialog.Answer({longest + "索"});
    ASSERT_TRUE(ui.ClickText("Browse Index Folder..."));
    EXPECT_EQ(std::string(page_->session.index_dir), longest);
}

}  // namespace
