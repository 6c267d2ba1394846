// The real vtgui with the test calibration solver beside it and a camera
// calibrated the way AutoSolve fits (on true places), set to recalibrate
// itself, served a star field over HTTP on loopback while it is night at the
// station. The mount has turned since the calibration: the meteors' events
// qualify, and at dawn a calibration near the true one is promoted and its
// report written. The station's wall clock is held near the moment the looped
// video shows (libfaketime), so that the sky does not drift away from it, and
// then steps to the morning.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "astro/skyfit_json.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "records/app_config.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/night_key.h"
#include "store/recalibration_records.h"
#include "tests/program/station_process.h"
#include "tests/libav/video_fixtures.h"
#include "tests/store/calstate_fixture.h"
#include "tests/support/scene_video.h"
#include "tests/support/fake_time.h"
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

// Calibrations fitted on true places, as AutoSolve's: no refraction.
ProjectionContext ContextAt(const StationCfg& station, double unix_time) {
    ProjectionContext c;
    c.lat_rad = station.latitude * kDeg;
    c.lon_rad = station.longitude * kDeg;
    c.jd = UnixToJulianDate(unix_time);
    c.refraction = false;
    return c;
}

// Aimed at 50 degrees altitude and `az_deg` azimuth, calibrated at `unix_time`.
SkyFitSolution Aim(const StationCfg& station, double unix_time, double az_deg) {
    SkyFitSolution s = star_field::AimedCamera(ContextAt(station, unix_time), 50.0, az_deg, unix_time, kWidth, kHeight);
    s.pointing.refraction = false;
    s.inliers = 40;
    s.total = 50;
    return s;
}

// The largest angle (arcmin) between the sky places that `a` and `b` give to
// the image's centre and corners at `unix_time`.
double SkyErrorArcmin(const SkyFitSolution& a, const SkyFitSolution& b, const StationCfg& station, double unix_time) {
    const ProjectionContext context = ContextAt(station, unix_time);
    const double cx = kWidth * 0.5;
    const double cy = kHeight * 0.5;
    const auto place = [&](const SkyFitSolution& s, double x, double y, double& ra, double& dec) {
        SkyFitPointing at;
        RotatePointingToTime(s.pointing, context, cx, cy, at, &s.distortion);
        double dx = x - cx;
        double dy = y - cy;
        s.distortion.Undistort(cx, cy, dx, dy);
        at.PixelToSky(cx + dx, cy + dy, cx, cy, ra, dec);
    };
    double worst = 0.0;
    for (const auto& [x, y] :
         {std::pair{cx, cy}, {0.0, 0.0}, {kWidth - 1.0, 0.0}, {0.0, kHeight - 1.0}, {kWidth - 1.0, kHeight - 1.0}}) {
        double ra_a = 0.0, dec_a = 0.0, ra_b = 0.0, dec_b = 0.0;
        place(a, x, y, ra_a, dec_a);
        place(b, x, y, ra_b, dec_b);
        worst = std::max(worst, AngularSeparation(ra_a, dec_a, ra_b, dec_b) / kDeg * 60.0);
    }
    return worst;
}

// The first whole minute after `now` at which the station's night is over.
double Dawn(double now, const StationCfg& station) {
    double t = now;
    while (NightKey(t, station).in_night) t += 60.0;
    return t;
}

// Writes a libfaketime offset (seconds) so that no reader sees half of it.
void SetClockOffset(const std::string& clock_file, long long seconds) {
    const std::string next = clock_file + ".next";
    std::ofstream(next, std::ios::trunc) << (seconds < 0 ? "" : "+") << seconds << "\n";
    fs::rename(next, clock_file);
}

// Keeps the station's wall clock within a few seconds after `moment` (the
// one the looped video shows): it runs as usual, and steps back to `moment`
// every few seconds. Frames still carry distinct times; the sky stays put.
class HeldWallClock {
public:
    HeldWallClock(std::string clock_file, std::time_t moment) : file_(std::move(clock_file)) {
        const auto back = [moment] {
            const long long ran = static_cast<long long>(std::time(nullptr) - moment);
            return -(ran / kPeriod) * kPeriod;
        };
        long long written = back();
        SetClockOffset(file_, written);
        thread_ = std::thread([this, back, written]() mutable {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!cv_.wait_for(lock, milliseconds(200), [this] { return stopped_; })) {
                if (back() != written) SetClockOffset(file_, written = back());
            }
        });
    }
    ~HeldWallClock() { Release(); }
    // Lets the clock go on from real time plus `offset` seconds.
    void Release(long long offset = 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        SetClockOffset(file_, offset);
    }

private:
    static constexpr long long kPeriod = 6;
    std::string file_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;
};

// The sky through `solution` at `unix_time`, 6 s at 10 frames/s, with three
// bright meteors 2 s apart in different parts of the sky. The loop brings
// them back at the same places, and the held clock at nearly the same times,
// where the detector takes a repeat for a lingering object: the first pass
// must already give three events.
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
    const struct {
        double start, x0, y0, angle_deg;
    } flights[] = {{0.8, 1200, 300, 27}, {2.8, 250, 350, 60}, {4.8, 1600, 850, 200}};
    for (const auto& f : flights) {
        sky_scene::MeteorSpec meteor;
        meteor.start = scene.Time(0) + f.start;
        meteor.duration = 0.6;
        meteor.x0 = f.x0;
        meteor.y0 = f.y0;
        meteor.angleDeg = f.angle_deg;
        meteor.speed = 500;
        meteor.peak = 200;
        scene.meteors.push_back(meteor);
    }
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

// Polls the station's log until it holds `text` `times` times.
bool LogShowsTimesWithin(const StationProcess& vt, const std::string& text, int times, Clock::duration timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        const std::string log = vt.LogText();
        int seen = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++seen;
        if (seen >= times) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(200));
    }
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

TEST(CalibratedStation, PromotesAnAutoSolvedCameraThatTurnedAndWritesItsReport) {
    if (!kKeepsUpWithRealTime) GTEST_SKIP() << "the stream plays in real time and this build cannot keep up";
    const std::string faketime = fake_time::Library();
    ASSERT_FALSE(faketime.empty()) << "libfaketime is missing (Debian package libfaketime)";
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().empty());
    TempDir dir;
    const std::string profile = dir / "profile";
    const std::string base = profile + "/vt";
    const double now = static_cast<double>(std::time(nullptr));
    StationCfg station;
    ASSERT_TRUE(NightStation(now, &station));
    // Calibrated at 120 degrees azimuth; the mount has turned a third of a degree since.
    const SkyFitSolution calibrated = Aim(station, now, 120.0);
    const SkyFitSolution truth = Aim(station, now, 120.0 + 1.0 / 3.0);

    const std::string source = dir / "sky.ts";
    WriteStarFieldStream(source, station, truth, now);
    // Played over and over, from a pass that brings three meteors.
    HttpStreamServer server(source, FreeLoopbackPort());
    ASSERT_TRUE(server.Start());

    int camera_id = -1;
    int base_id = -1;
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
        // The events of this night come within minutes of each other.
        camera.auto_recalibration.min_span_minutes = 0;
        camera.auto_recalibration.queue_capacity = 4;
        db.InsertCamera(camera);
        camera_id = camera.id;
        std::mutex database_mutex;
        CalibrationStateService calibrations(&db, &database_mutex);
        CalibrationSnapshot stored;
        std::string reason;
        ASSERT_TRUE(calibrations.SaveManualCalibration(camera, calstate_test::ManualRow(camera.id, calibrated),
                                                       calstate_test::SnapshotOf(camera.id, calibrated), {}, {},
                                                       &stored, &reason))
            << reason;
        base_id = stored.calibration_id;
    }
    const std::string program =
        ProgramWithPlugins(dir / "program", VT_PROGRAM,
                           {VT_CAM_AVSTREAM, VT_VEXP_MP4, VT_SFSOLVE_FIXTURE_DIR "/minor2/sfsolve_fixture.so"});

    const std::string clock = dir / "clock.txt";
    HeldWallClock held(clock, static_cast<std::time_t>(now));
    const std::vector<std::string> environment = fake_time::Environment(faketime, clock);
    StationProcess vt(display.Name(), profile, dir / "out.txt", program, environment);
    // The solver is found beside the program: the Calibration page is on.
    ASSERT_TRUE(vt.LogShowsWithin("Calibration solver backend: ", seconds(60))) << vt.LogText() << vt.Output();
    EXPECT_EQ(vt.LogText().find("Calibration UI disabled"), std::string::npos) << vt.LogText();
    const std::string camera_field = "camera_id=" + std::to_string(camera_id) + " ";
    ASSERT_TRUE(vt.LogShowsWithin("reason=night_started", seconds(60))) << vt.LogText();
    EXPECT_NE(LineWith(vt.LogText(), "reason=night_started").find(camera_field), std::string::npos);

    // Four events are enough (the queue holds four): the stream ends, and
    // the saver and the solver have no more work than the test needs.
    ASSERT_TRUE(LogShowsTimesWithin(vt, "Meteor Save !", 4, seconds(300))) << vt.LogText();
    server.Stop();
    // Three of them, solved against the stale calibration, qualify; then morning comes.
    ASSERT_TRUE(vt.LogShowsWithin("qualified=3 ", seconds(300))) << vt.LogText();
    const double real_now = static_cast<double>(std::time(nullptr));
    held.Release(static_cast<long long>(Dawn(now, station) + 1800.0 - real_now));
    ASSERT_TRUE(vt.LogShowsWithin("reason=candidate_pending", seconds(120))) << vt.LogText();
    ASSERT_TRUE(vt.LogShowsWithin("reason=report_generated", seconds(120))) << vt.LogText();
    ASSERT_TRUE(vt.Signal(SIGTERM));
    EXPECT_EQ(vt.Wait(seconds(60)), 0) << vt.Output();

    std::map<std::string, int> verdicts;
    for (const Candidate& c : Candidates(base + "/vt.db", camera_id)) {
        ++verdicts[c.status + (c.reason.empty() ? "" : " " + c.reason)];
        EXPECT_GE(c.event_id, 1);
        // Work still queued at dawn is closed out unjudged.
        if (c.reason == "finalization_timeout") continue;
        EXPECT_GT(c.stars, 20) << c.status << " " << c.reason;
        // A sound event is judged on its stars, never refused as inconsistent.
        EXPECT_NE(c.reason, "solver_invariant_violation") << c.event_id;
    }
    std::string counts;
    for (const auto& [verdict, n] : verdicts) counts += verdict + ": " + std::to_string(n) + "; ";
    std::cout << "candidates by verdict: " << counts << "\n";
    EXPECT_GE(verdicts["Qualified"], 3) << counts;

    DataBase db(base + "/vt.db");
    std::mutex database_mutex;
    CalibrationStateService calibrations(&db, &database_mutex);
    const std::optional<CameraCalibrationState> state = calibrations.GetCalibrationState(camera_id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->active_calibration_id, base_id);
    ASSERT_GE(state->pending_calibration_id, 0);
    const std::optional<CameraCalibration> promoted = calibrations.GetCalibration(state->pending_calibration_id);
    ASSERT_TRUE(promoted);
    SkyFitSolution solution;
    const nlohmann::json params = nlohmann::json::parse(promoted->params_json);
    ReadPointingValues(solution.pointing, params.at("pointing"));
    ReadDistortionJson(solution.distortion, params.at("distortion"));
    EXPECT_FALSE(solution.pointing.refraction);
    const double stale = SkyErrorArcmin(calibrated, truth, station, now);
    const double fresh = SkyErrorArcmin(solution, truth, station, now);
    std::cout << "sky error: base " << stale << " arcmin, promoted " << fresh << " arcmin\n";
    EXPECT_GT(stale, 10.0);
    EXPECT_LT(fresh, 2.0);

    const std::vector<CameraAutoCalibrationNight> nights = calibrations.GetRecentNights(camera_id, 2);
    ASSERT_FALSE(nights.empty());
    EXPECT_EQ(nights.front().state, "Pending");
    EXPECT_EQ(nights.front().report_status, "generated");
    EXPECT_TRUE(fs::exists(nights.front().report_path)) << nights.front().report_path;
}

}  // namespace
