// The real vtgui with a camera served over HTTP on loopback: a stop signal
// saves the meteors still held, a server that comes up late is connected to,
// and a stream that ends right after a meteor still gives its event.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tests/program/station_process.h"
#include "tests/libav/video_fixtures.h"
#include "tests/support/scene_video.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// 320 x 240 at 25 fps, `length` s, one bright meteor of 0.5 s from `start` s.
// The frames a camera reads while it opens the stream come at once, which a
// busy machine may not take all of: a meteor that must be seen comes later.
void WriteMeteorStream(const std::string& path, double length, double start = 1.5) {
    sky_scene::SkyConfig sky;
    sky.seed = 11;
    sky_scene::SkyScene scene(sky);
    sky_scene::MeteorSpec meteor;
    meteor.start = scene.Time(0) + start;
    meteor.duration = 0.5;
    meteor.x0 = 60;
    meteor.y0 = 60;
    meteor.angleDeg = 20;
    meteor.speed = 300;
    meteor.peak = 200;
    scene.meteors.push_back(meteor);
    sky_scene::VideoSettings settings;
    settings.encoder = "mpeg2video";
    settings.bitRate = 4000000;
    sky_scene::WriteSceneVideo(scene, static_cast<int>(length * sky.fps), path, settings);
}

// One camera on `url`, detecting by day too, with a hold of `hold` s.
void WriteCameraConfig(const std::string& profile, const std::string& url, double hold) {
    fs::create_directories(profile + "/vt/configs");
    std::ofstream(profile + "/vt/configs/roof.config")
        << R"({"camera":{"name":"roof","type":"LIBAV","device":")" << url
        << R"(","daytime_detect":true,"fps":25,"time_limit":)" << hold << "}}";
}

// Event sidecars the saver wrote for the camera.
int SavedEvents(const std::string& profile) {
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(profile + "/vt/data", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find("_roof_") != std::string::npos && it->path().extension() == ".json") ++n;
    }
    return n;
}

bool EventSavedWithin(const std::string& profile, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (SavedEvents(profile) == 0) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class ServedStation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(display_.Name().empty()); }
    std::string Profile() const { return dir_ / "profile"; }
    TempDir dir_;
    VirtualDisplay display_;
};

// SIGTERM and SIGINT while a meteor is held (a hold of 30 s): status 0, the
// meteor saved, the shut-down in the log file.
TEST_F(ServedStation, StopSignalSavesTheHeldMeteor) {
    const std::string source = dir_ / "sky.ts";
    WriteMeteorStream(source, 6.0, 3.5);
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir run;
        const std::string profile = run / "profile";
        HttpStreamServer server(source, FreeLoopbackPort(), false);
        ASSERT_TRUE(server.Start());
        WriteCameraConfig(profile, server.Url(), 30.0);
        StationProcess station(display_.Name(), profile, run / "out.txt");
        ASSERT_TRUE(station.LogShowsWithin("Display scale:", seconds(60))) << station.Output();
        // The server plays the stream once: when the camera has read it to its
        // end, the meteor (4 s into it) is held, and stays held for 30 s more
        // however slowly the machine runs.
        ASSERT_TRUE(station.LogShowsWithin("[cam_avstream] read failed for", seconds(60))) << station.LogText();
        EXPECT_EQ(SavedEvents(profile), 0) << "nothing is saved before the hold has passed";
        ASSERT_TRUE(station.Signal(sig));
        EXPECT_EQ(station.Wait(seconds(60)), 0) << station.Output();
        EXPECT_GE(SavedEvents(profile), 1) << "signal " << sig << "\n" << station.LogText();
        EXPECT_NE(station.LogText().find("Shut-down complete"), std::string::npos);
    }
}

// A backup tool holds vt.db's lock when the station starts, longer than
// SQLite's own busy time-out: start-up waits, then the station comes up,
// connects and saves the meteor.
TEST_F(ServedStation, DatabaseLockedAtStartIsWaitedForThenTheStationSaves) {
    const std::string source = dir_ / "sky.ts";
    WriteMeteorStream(source, 6.0, 3.5);
    HttpStreamServer server(source, FreeLoopbackPort(), false);
    ASSERT_TRUE(server.Start());
    WriteCameraConfig(Profile(), server.Url(), 1.0);
    sqlite3* backup = nullptr;
    ASSERT_EQ(sqlite3_open((Profile() + "/vt/vt.db").c_str(), &backup), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(backup, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    StationProcess station(display_.Name(), Profile(), dir_ / "out.txt");
    const bool waiting = station.LogShowsWithin("another program holds the database", seconds(20));
    std::this_thread::sleep_for(seconds(8));
    sqlite3_exec(backup, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(backup);
    EXPECT_TRUE(waiting) << station.Output();
    ASSERT_TRUE(station.LogShowsWithin("Display scale:", seconds(30))) << station.LogText();
    EXPECT_TRUE(EventSavedWithin(Profile(), seconds(25))) << station.LogText();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(seconds(30)), 0);
}

// Crash dumps beside the program.
int DumpFiles() {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(platform::ExecutableDirectory(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".dmp") ++n;
    return n;
}

// The X server goes away under a station holding a meteor (a hold of 10 s),
// `program` with `environment` (the shipped vtgui when empty), once
// `started` is in its log: the station ends through its shut-down, as on a
// stop request: the meteor saved, status 0, no dump.
void ExpectLostDisplayEndsThroughTheShutDown(const TempDir& dir, const std::string& profile,
                                             const std::string& program = "",
                                             const std::vector<std::string>& environment = {},
                                             const std::string& started = "Display scale:") {
    const std::string source = dir / "sky.ts";
    WriteMeteorStream(source, 6.0);
    HttpStreamServer server(source, FreeLoopbackPort(), false);
    ASSERT_TRUE(server.Start());
    WriteCameraConfig(profile, server.Url(), 10.0);
    VirtualDisplay own;
    ASSERT_FALSE(own.Name().empty());
    const int dumps = DumpFiles();
    StationProcess station(own.Name(), profile, dir / "out.txt", program, environment);
    ASSERT_TRUE(station.LogShowsWithin("Display scale:", seconds(20))) << station.Output();
    ASSERT_TRUE(station.LogShowsWithin(started, seconds(20))) << station.LogText();
    std::this_thread::sleep_for(seconds(5));
    EXPECT_EQ(SavedEvents(profile), 0) << "nothing is saved before the hold has passed";
    own.Kill();
    EXPECT_EQ(station.Wait(seconds(30)), 0) << station.Output();
    const std::string log = station.LogText();
    EXPECT_GE(SavedEvents(profile), 1) << log;
    EXPECT_NE(log.find("Display connection lost"), std::string::npos) << log;
    EXPECT_NE(log.find("Shut-down complete"), std::string::npos) << log;
    EXPECT_EQ(DumpFiles(), dumps);
    EXPECT_EQ(station.Output().find("terminate called"), std::string::npos) << station.Output();
}

TEST_F(ServedStation, LostDisplayEndsThroughTheShutDownAndSavesTheHeldMeteor) {
    ExpectLostDisplayEndsThroughTheShutDown(dir_, Profile());
}

// GTK's start-up at the first file dialog puts its own lost-display handler
// in place, which would end the process with status 1 and nothing saved.
TEST_F(ServedStation, LostDisplayAfterAFileDialogStillEndsThroughTheShutDown) {
    const std::string program =
        ProgramWithPlugins(dir_ / "program", VT_PAGE_TASK_PROGRAM, {VT_CAM_AVSTREAM, VT_VEXP_MP4});
    ExpectLostDisplayEndsThroughTheShutDown(dir_, Profile(), program, {"VT_TEST_PAGE_TASK=file_dialog"},
                                            "Test hook: file dialog toolkit started=true");
}

// The server comes up 10 s after the station: the camera is retried (2, 5,
// 10 s), connects and saves the meteor.
TEST_F(ServedStation, CameraWhoseServerStartsLateConnectsAndSaves) {
    const std::string source = dir_ / "sky.ts";
    WriteMeteorStream(source, 4.0);
    HttpStreamServer server(source, FreeLoopbackPort());
    WriteCameraConfig(Profile(), server.Url(), 1.0);
    StationProcess station(display_.Name(), Profile(), dir_ / "out.txt");
    ASSERT_TRUE(station.LogShowsWithin("Failed to start camera 'roof'; reconnecting in 2s", seconds(60)))
        << station.Output();
    std::this_thread::sleep_for(seconds(10));
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(station.LogShowsWithin("Camera 'roof' connected", seconds(60))) << station.LogText();
    EXPECT_TRUE(EventSavedWithin(Profile(), seconds(60))) << station.LogText();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(seconds(30)), 0);
}

// The stream ends 0.5 s after the meteor and no frame comes after it: the
// meteor the detector holds is released once its hold (1 s) has passed, so the
// event is saved while the camera waits to reconnect.
TEST_F(ServedStation, StreamThatEndsRightAfterAMeteorStillSavesIt) {
    const std::string source = dir_ / "sky.ts";
    WriteMeteorStream(source, 2.5);
    HttpStreamServer server(source, FreeLoopbackPort(), false);
    ASSERT_TRUE(server.Start());
    WriteCameraConfig(Profile(), server.Url(), 1.0);
    StationProcess station(display_.Name(), Profile(), dir_ / "out.txt");
    EXPECT_TRUE(EventSavedWithin(Profile(), seconds(90))) << station.LogText();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait(seconds(30)), 0);
}

}  // namespace
