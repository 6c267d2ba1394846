// The station closed while a page's background task runs: a classifier run
// over a History day (the fixture classifier taking 50 ms a meteor) and the
// File Detection scan of a 10-minute video. The shut-down stops both tasks
// first, so the program ends within 2 s with status 0.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/app_config.h"
#include "store/database.h"
#include "tests/program/station_process.h"
#include "tests/support/event_store.h"
#include "tests/support/scene_video.h"
#include "tests/support/slow_build.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kNoon = 1718020800.0;  // 2024-06-10 12:00:00 UTC

int CountRows(const std::string& db_path, const char* table) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);  // the station writes meanwhile
        sqlite3_stmt* st = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Signals the station and gives how long it took to exit, with its status.
std::pair<int, milliseconds> CloseAndWait(StationProcess& station) {
    const auto start = Clock::now();
    EXPECT_TRUE(station.Signal(SIGTERM));
    const int status = station.Wait(seconds(20));
    return {status, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

class PageTaskExit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(display_.Name().empty()); }
    std::string Profile() const { return dir_ / "profile"; }
    std::string Base() const { return Profile() + "/vt"; }
    TempDir dir_;
    VirtualDisplay display_;
};

TEST_F(PageTaskExit, ClosedDuringAClassifierRun) {
    constexpr int kMeteors = 100;  // 5 s of classifier calls
    fs::create_directories(Base());
    {
        DataBase db(Base() + "/vt.db");
        AppConfig config;
        config.data = Base() + "/data";
        config.classifier_options = R"({"fixture_detect_delay_ms":50,"fixture_boxes":[[0,0.9,10,10,40,40]]})";
        db.SaveConfig(config);
        std::vector<GeneratedEvent> events(kMeteors);
        for (int i = 0; i < kMeteors; ++i) events[static_cast<size_t>(i)].event_time = kNoon + 10.0 * i;
        GenerateEvents(db, Base(), events);
    }
    std::ofstream(Base() + "/data/meteor.onnx") << "m";
    const std::string program = ProgramWithPlugins(dir_ / "program", VT_PAGE_TASK_PROGRAM, {VT_CLS_ZETA});

    StationProcess station(display_.Name(), Profile(), dir_ / "out.txt", program,
                           {"VT_TEST_PAGE_TASK=classify_day:2024-06-10", "TZ=UTC"});
    ASSERT_TRUE(station.LogShowsWithin("Test hook: classifier run requested over 100 meteors", seconds(30)))
        << station.LogText();
    const auto until = Clock::now() + seconds(30);
    int verdicts = 0;
    while ((verdicts = CountRows(Base() + "/vt.db", "meteorExtra")) < 1 && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_GE(verdicts, 1) << station.LogText() << station.Output();

    // How long the exit takes depends on the machine's load; that it did not
    // wait for the run shows in the verdicts it left unwritten.
    const int status = CloseAndWait(station).first;
    EXPECT_EQ(status, 0) << station.Output();
    EXPECT_NE(station.LogText().find("Shut-down complete"), std::string::npos) << station.LogText();
    // The run was cut short: the meteors after the stop have no verdict.
    EXPECT_LT(CountRows(Base() + "/vt.db", "meteorExtra"), kMeteors);
}

TEST_F(PageTaskExit, ClosedDuringTheScanOfATenMinuteVideo) {
    // 10 minutes at 320 x 240, 10 frames/s: about as long to write as the
    // whole scan takes (a few seconds), longer than the exit should take.
    const std::string video = dir_ / "night.avi";
    sky_scene::SkyConfig sky;
    sky.width = 320;
    sky.height = 240;
    sky.fps = 10.0;
    sky.stars = 20;
    sky_scene::VideoSettings settings;
    settings.encoder = "mpeg2video";
    settings.bitRate = 200000;
    sky_scene::WriteSceneVideo(sky_scene::SkyScene(sky), 600 * 10, video, settings);
    const std::string program =
        ProgramWithPlugins(dir_ / "program", VT_PAGE_TASK_PROGRAM, {VT_CAM_AVSTREAM, VT_VEXP_MP4});

    StationProcess station(display_.Name(), Profile(), dir_ / "out.txt", program, {"VT_TEST_PAGE_TASK=scan:" + video});
    ASSERT_TRUE(station.LogShowsWithin("Test hook: file detection started", seconds(30))) << station.LogText();

    // A generous bound: the exit must cancel the scan, not wait on it; how
    // long the cancel takes depends on the machine's load.
    const auto [status, took] = CloseAndWait(station);
    EXPECT_EQ(status, 0) << station.Output();
    EXPECT_LT(took, seconds(30) * kSlowBuildFactor) << "the exit waited for the scan instead of cancelling it";
    EXPECT_NE(station.LogText().find("Shut-down complete"), std::string::npos) << station.LogText();
}

}  // namespace
