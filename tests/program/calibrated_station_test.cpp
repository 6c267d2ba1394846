// The real vtgui with the test calibration solver beside it and a calibrated
// camera set to recalibrate itself, served a star field over HTTP on
// loopback while it is night at the station: the Calibration page is on, the
// recalibration service starts the night, and a meteor's event is solved and
// recorded as a candidate of that night.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "records/app_config.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/night_key.h"
#include "tests/program/station_process.h"
#include "tests/libav/video_fixtures.h"
#include "tests/store/calstate_fixture.h"
#include "tests/support/scene_video.h"
#include "tests/support/slow_build.h"
#include "tests/support/star_field.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;
constexpr int kWidth = calstate_test::kWidth;
constexpr int kHeight = calstate_test::kHeight;

// A station where it is dark now: somewhere on the equator, away from the sun.
bool NightStation(double now, StationCfg* station) {
    for (int lon = -180; lon < 180; lon += 15) {
        station->latitude = 0.0f;
        station->longitude = static_cast<float>(lon);
        station->altitude = 50.0f;
        // Dark now and for the next hour, however slowly the test runs.
        if (NightKey(now, *station).in_night && NightKey(now + 3600.0, *station).in_night) return true;
    }
    return false;
}

ProjectionContext ContextAt(const StationCfg& station, double unix_time) {
    ProjectionContext c;
    c.lat_rad = station.latitude * kDeg;
    c.lon_rad = station.longitude * kDeg;
    c.jd = UnixToJulianDate(unix_time);
    c.refraction = true;
    return c;
}

// Aimed at 50 degrees altitude, azimuth 120, calibrated at `unix_time`.
SkyFitSolution Aim(const StationCfg& station, double unix_time) {
    SkyFitSolution s = star_field::AimedCamera(ContextAt(station, unix_time), 50.0, 120.0, unix_time, kWidth, kHeight);
    s.inliers = 40;
    s.total = 50;
    return s;
}

// The sky through `solution` at `unix_time`, 6 s at 10 frames/s, with one
// bright meteor from 3.0 s to 3.6 s.
void WriteStarFieldStream(const std::string& path, const StationCfg& station, const SkyFitSolution& solution,
                          double unix_time) {
    star_field::StarFieldConfig config;
    config.solution = solution;
    config.projection = ContextAt(station, unix_time);
    config.sky_level = 25.0;
    config.noise_sigma = 0.0;  // the scene adds its own
    const star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    sky_scene::SkyConfig sky;
    sky.width = kWidth;
    sky.height = kHeight;
    sky.fps = 10.0;
    sky.stars = 0;
    sky.noise = 1;
    sky_scene::SkyScene scene(sky);
    ASSERT_TRUE(scene.SetBackground(field.image));
    sky_scene::MeteorSpec meteor;
    meteor.start = scene.Time(0) + 3.0;
    meteor.duration = 0.6;
    meteor.x0 = 1200;
    meteor.y0 = 300;
    meteor.angleDeg = 27;
    meteor.speed = 500;
    meteor.peak = 200;
    scene.meteors.push_back(meteor);
    sky_scene::VideoSettings settings;
    settings.encoder = "libx264";
    settings.bitRate = 40000000;  // the stars survive the compression
    sky_scene::WriteSceneVideo(scene, static_cast<int>(6 * sky.fps), path, settings);
}

// The line of `log` holding `text`, empty when none does.
std::string LineWith(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    if (at == std::string::npos) return "";
    const std::size_t from = log.rfind('\n', at);
    const std::size_t to = log.find('\n', at);
    const std::size_t begin = from == std::string::npos ? 0 : from + 1;
    return log.substr(begin, to == std::string::npos ? std::string::npos : to - begin);
}

struct Candidate {
    int event_id = -1;
    std::string status;
    std::string reason;
    int stars = 0;  // detected on the event's image
};

std::vector<Candidate> Candidates(const std::string& db_path, int camera_id) {
    sqlite3* db = nullptr;
    std::vector<Candidate> out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);  // the station writes meanwhile
        sqlite3_stmt* st = nullptr;
        const char* sql =
            "SELECT event_id, status, reject_reason, detected_star_count FROM camera_auto_calibration_candidate "
            "WHERE camera_id = ?";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, camera_id);
            while (sqlite3_step(st) == SQLITE_ROW) {
                Candidate c;
                c.event_id = sqlite3_column_int(st, 0);
                const unsigned char* status = sqlite3_column_text(st, 1);
                const unsigned char* reason = sqlite3_column_text(st, 2);
                if (status) c.status = reinterpret_cast<const char*>(status);
                if (reason) c.reason = reinterpret_cast<const char*>(reason);
                c.stars = sqlite3_column_int(st, 3);
                out.push_back(c);
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

TEST(CalibratedStation, StartsWithTheSolverAndRecordsAnEventAsACandidate) {
    if (!kKeepsUpWithRealTime) GTEST_SKIP() << "the stream plays in real time and this build cannot keep up";
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty());
    TempDir dir;
    const std::string profile = dir / "profile";
    const std::string base = profile + "/vt";
    const double now = static_cast<double>(std::time(nullptr));
    StationCfg station;
    ASSERT_TRUE(NightStation(now, &station));
    const SkyFitSolution solution = Aim(station, now);

    const std::string source = dir / "sky.ts";
    WriteStarFieldStream(source, station, solution, now);
    // Played over and over: a pass whose meteor the detector misses on a busy
    // machine is followed by another.
    HttpStreamServer server(source, FreeLoopbackPort());
    ASSERT_TRUE(server.Start());

    int camera_id = -1;
    {
        fs::create_directories(base);
        DataBase db(base + "/vt.db");
        AppConfig config;
        config.data = base + "/data";
        config.station = station;
        db.SaveConfig(config);
        // The station has a row of its own; without it the program keeps the
        // default site, where it may be day.
        db.UpsertStation(config.station);
        CameraConfig camera;
        camera.name = "roof";
        camera.type = "LIBAV";
        camera.device = server.Url();
        camera.fps = 10;
        camera.width = kWidth;
        camera.height = kHeight;
        camera.timeLimit = 1.0f;
        camera.daytimeDetect = true;
        camera.auto_recalibration.enabled = true;
        db.InsertCamera(camera);
        camera_id = camera.id;
        std::mutex database_mutex;
        CalibrationStateService calibrations(&db, &database_mutex);
        CalibrationSnapshot stored;
        std::string reason;
        ASSERT_TRUE(calibrations.SaveManualCalibration(camera, calstate_test::ManualRow(camera.id, solution),
                                                       calstate_test::SnapshotOf(camera.id, solution), {}, {}, &stored,
                                                       &reason))
            << reason;
    }
    const std::string program =
        ProgramWithPlugins(dir / "program", VT_PROGRAM,
                           {VT_CAM_AVSTREAM, VT_VEXP_MP4, VT_SFSOLVE_FIXTURE_DIR "/minor2/sfsolve_fixture.so"});

    StationProcess vt(display.Name(), profile, dir / "out.txt", program);
    // The solver is found beside the program: the Calibration page is on.
    ASSERT_TRUE(vt.LogShowsWithin("Calibration solver backend: ", seconds(60))) << vt.LogText() << vt.Output();
    EXPECT_EQ(vt.LogText().find("Calibration UI disabled"), std::string::npos) << vt.LogText();
    const std::string camera_field = "camera_id=" + std::to_string(camera_id) + " ";
    ASSERT_TRUE(vt.LogShowsWithin("reason=night_started", seconds(60))) << vt.LogText();
    EXPECT_NE(LineWith(vt.LogText(), "reason=night_started").find(camera_field), std::string::npos);

    // The meteor's event is solved against the active calibration and its
    // candidate recorded in the night: not refused before the solve (no usable
    // base, no solver, no stars, another image size).
    ASSERT_TRUE(vt.LogShowsWithin("processed=1 ", seconds(300))) << vt.LogText();
    const std::string log = vt.LogText();
    const std::string solved = LineWith(log, "processed=1 ");
    EXPECT_NE(solved.find(camera_field), std::string::npos) << solved;
    EXPECT_EQ(solved.find("event_id=-1 "), std::string::npos) << solved;
    EXPECT_EQ(solved.find("candidate_id=-1 "), std::string::npos) << solved;
    const std::vector<Candidate> candidates = Candidates(base + "/vt.db", camera_id);
    ASSERT_FALSE(candidates.empty()) << log;
    for (const Candidate& c : candidates) {
        EXPECT_GE(c.event_id, 1);
        EXPECT_GT(c.stars, 20) << c.status << " " << c.reason;
        EXPECT_TRUE(c.status == "Qualified" || c.status == "Rejected") << c.status;
        for (const char* before_solve : {"no_base_calibration", "unsupported_solver", "too_few_stars",
                                         "resolution_mismatch", "catalog_unavailable"})
            EXPECT_NE(c.reason, before_solve) << log;
    }

    ASSERT_TRUE(vt.Signal(SIGTERM));
    EXPECT_EQ(vt.Wait(seconds(60)), 0) << vt.Output();
}

}  // namespace
