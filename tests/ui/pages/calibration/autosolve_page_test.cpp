// AutoSolve started from the page's button on a rendered sky field: the real
// driver, astrometry.net's packaged Tycho-2 indexes and the test solver
// through the real plug-in manager. The frames go on while it runs; the
// calibration lands in the session and the camera's row on a later frame.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/services.h"
#include "capture/cam_plugin.h"
#include "imaging/image_helpers.h"
#include "catalog/bright_star_catalog.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "store/database.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"

namespace {

// Runs a whole AutoSolve from a click on the page's button and checks what ends up in the session,
// the camera record and the database. A star field rendered from the bright star catalogue becomes
// the session image, and a solver loaded from the fixture folder does the fitting on the run's
// thread. The test keeps drawing frames meanwhile, and one of those frames applies the result.
// Database, plug-ins and backend are globals or shared with the page, so they are built before it
// and released after it.
TEST(AutoSolveFromPage, SolvesARenderedFieldWhileFramesGoOn) {
    TempDir dir;
    TheAppConfig = AppConfig();
    TheAppConfig.station.latitude = 40.0f;
    TheAppConfig.station.longitude = 116.0f;
    // Optional so that the database can be closed by hand at the end, before the temporary folder
    // under it is removed.
    std::optional<TempDatabase> database(std::in_place, dir.path());
    CameraConfig camera;
    camera.name = "Zenith";
    camera.fovHorizDeg = 60.0;
    database->db().InsertCamera(camera);
    TheAppConfig.cameras.push_back(camera);
    RuntimeCameras.push_back(std::make_shared<CamPlugin>(camera, nullptr, StationCfg{}, nullptr, nullptr));
    {
        SQLite::Database db(dir / "vt.db", SQLite::OPEN_READWRITE);
        // The trigger logs each update of a camera row, so the test can tell one write from
        // several.
        db.exec("CREATE TABLE camera_updates (id INTEGER)");
        db.exec(
            "CREATE TRIGGER count_updates AFTER UPDATE ON camera BEGIN "
            "INSERT INTO camera_updates VALUES (NEW.id); END");
    }
    Plugins = std::make_unique<PluginManager>();
    Plugins->LoadDirectory(SfsolveFixtureDir());
    const SkyFitSolverPluginEntry* entry = FindPluginEntry(Plugins->skyfit_solver, "DEFAULT");
    ASSERT_NE(entry, nullptr);
    // The backend is created from the loaded entry, so the plug-in manager has to stay alive as
    // long as the backend does.
    SolverBackend = std::make_unique<SkyFitSolverBackend>();
    ASSERT_TRUE(SolverBackend->Create(*entry));

    auto page = std::make_unique<CalibrationPage>();
    star_field::StarField field =
        star_field::RenderStarField(star_field::SixtyDegreeFrame(80.0, 25.0, 17.0), GetBrightStarCatalog());
    Image bgr;
    // The rendered frame is converted to BGR and then moved into the session, so bgr is not used
    // again.
    ASSERT_TRUE(ConvertImage(field.image, ImageFormatBgr24, bgr));
    ASSERT_TRUE(SetSessionImage(*page, std::move(bgr), nullptr));
    page->session.texture_dirty = true;
    std::snprintf(page->session.index_dir, sizeof(page->session.index_dir), "%s", "/usr/share/astrometry");

    UiHarness ui;
    ui.SetDrawInWindow([&page] { DrawManualCalibration(*page); });
    ui.Frame();
    // Set before the click, because the launch takes the observation time from the session.
    page->session.obs_time_unix = 1.7e9;
    ASSERT_TRUE(ui.ClickText("Auto Solve"));
    int frames_while_running = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // The running flag is cleared by the frame that applies the result, not by the run's thread,
    // so the loop has to keep drawing in order to end. The three-minute limit turns a stuck run
    // into a failed assertion.
    while (page->autosolve.autosolve_running && std::chrono::steady_clock::now() < until) {
        ui.Frame();
        // Checked again because the frame just drawn may have applied the result, and the button
        // then no longer reads "Solving...".
        if (page->autosolve.autosolve_running) {
            ++frames_while_running;
            EXPECT_TRUE(ui.HasText("Solving..."));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(page->autosolve.autosolve_running) << "AutoSolve did not end";
    // With a 20 ms pause after each frame, more than ten frames mean the interface kept drawing
    // for at least 200 ms of the run.
    EXPECT_GT(frames_while_running, 10);

    const CalibrationPageState& s = page->session;
    EXPECT_NE(s.status.find("Distortion OK"), std::string::npos) << s.status;
    ASSERT_TRUE(s.has_initial_guess) << s.status;
    EXPECT_GE(s.matches.size(), 20u);
    EXPECT_EQ(s.residuals.size(), s.matches.size());
    // The fitted scale trades against the lens's radial term, so the field
    // of view is the solution's own rather than the drawn 60 degrees.
    const double fov = 1920.0 * s.solution.pointing.scale_x / 3600.0;
    // 60 degrees over 1920 pixels is 112.5 arcseconds per pixel. The tolerance of 5 degrees
    // accepts scales from about 103.1 to 121.9.
    EXPECT_NEAR(fov, 60.0, 5.0);
    EXPECT_NEAR(s.fov_by_camera.at(camera.id), fov, 1e-9);

    // The record and its row take the new field of view, once.
    const CameraConfig& record = TheAppConfig.cameras[0];
    // The record started at exactly 60, so the solved figure has replaced it.
    EXPECT_NEAR(record.fovHorizDeg, fov, 1e-9);
    ui.Frames(3);
    SQLite::Database db(dir / "vt.db");
    // Still one write after three more frames: the result is applied once and not on each frame.
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM camera_updates").getInt(), 1);
    SQLite::Statement row(db, "SELECT azimuthDeg, elevationDeg, fovHorizDeg FROM camera WHERE id = ?");
    row.bind(1, camera.id);
    ASSERT_TRUE(row.executeStep());
    // The pointing is not known beforehand, so the row is compared with the record. Both must hold
    // the same figures.
    EXPECT_DOUBLE_EQ(row.getColumn(0).getDouble(), record.azimuthDeg);
    EXPECT_DOUBLE_EQ(row.getColumn(1).getDouble(), record.elevationDeg);
    EXPECT_DOUBLE_EQ(row.getColumn(2).getDouble(), record.fovHorizDeg);

    // The page goes first, since it owns the run that uses the solver. The backend follows, and
    // then the plug-in manager it was created from.
    page.reset();
    SolverBackend.reset();
    Plugins.reset();
    RuntimeCameras.clear();
    database.reset();
    TheAppConfig = AppConfig();
}

}  // namespace
