/*
 * Drives camera creation, camera start-up and shutdown through process-wide state: the config, the
 * plug-in registry, the runtime camera list and the running flag. The fixture resets that state
 * before a test and stops the threads after it, so tests cannot run side by side in one process.
 * Creation tests fill registry and config, then compare the list they get back. Start-up tests
 * bypass plug-ins: they hand scripted cameras to the bootstrap and follow its progress by polling
 * camera state and captured log text.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/services.h"
#include "tests/support/log_capture.h"

namespace {

CameraConfig MakeConfig(const std::string& name, const std::string& device, const std::string& type = "V4L") {
    CameraConfig c;
    c.name = name;
    c.device = device;
    c.type = type;
    return c;
}

class CameraThreads : public ::testing::Test {
protected:
    // The running flag starts false, so the first test's check after CreateRuntimeCameras shows
    // that this call raised it.
    void SetUp() override {
        CreateServices();
        TheAppConfig = AppConfig{};
        RuntimeCameras.clear();
        AppRunning = false;
    }
    // Threads end before the camera list and the services go, because they may still be using
    // both. The first test has already stopped and joined by itself, so both calls must bear being
    // repeated.
    void TearDown() override {
        StopCameras();
        JoinMeteorWorker();
        RuntimeCameras.clear();
        ReleaseServices();
    }
    // Indexing adds the entry when it is missing. Only the type is filled in, which is enough for
    // tests that create cameras but never start them.
    void Register(const std::string& type) { Plugins->camera[type].type = type; }

    // Read while camera threads still write: the capture locks.
    LogCapture log_;
};

TEST_F(CameraThreads, NoCamerasStillRunsAndStopsBothThreads) {
    CameraList made;
    CreateRuntimeCameras(&made, {});
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(AppRunning);
    StartCameraBootstrap(made);
    MeteorWorkerThread = std::make_unique<std::thread>(MeteorWorker);
    // Ends the bootstrap and lowers the running flag. The meteor worker has its own join, called
    // once the flag is down.
    StopCameras();
    EXPECT_FALSE(AppRunning);
    EXPECT_EQ(CameraBootstrapThread, nullptr);
    JoinMeteorWorker();
    EXPECT_EQ(MeteorWorkerThread, nullptr);
}

TEST_F(CameraThreads, RepeatedNamesOrDevicesGetOneRuntimeCamera) {
    Register("V4L");
    // "yard" is dropped for repeating /dev/video0, and the second "roof" for its name although
    // /dev/video1 is new. That leaves "roof", "a" and "east", in config order.
    TheAppConfig.cameras = {MakeConfig("roof", "/dev/video0"),
                            MakeConfig("yard", "/dev/video0"),
                            MakeConfig("roof", "/dev/video1"),
                            MakeConfig("a", ""),
                            MakeConfig("b", ""),
                            MakeConfig("east", "/dev/video2")};
    CameraList made;
    CreateRuntimeCameras(&made, {});
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->Config().name, "roof");
    EXPECT_EQ(made[1]->Config().name, "a");  // "b" repeats the empty device
    EXPECT_EQ(made[2]->Config().name, "east");
    EXPECT_EQ(RuntimeCameras.size(), 3u);
}

TEST_F(CameraThreads, UnknownTypeFallsBackToTheSmallestRegisteredType) {
    // Registered in reverse order, so taking the first one registered would give ZETA and fail.
    Register("ZETA");
    Register("ALPHA");
    TheAppConfig.cameras = {MakeConfig("roof", "/dev/video0", "GONE")};
    CameraList made;
    CreateRuntimeCameras(&made, {});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->Config().type, "ALPHA");
    // The fallback is also written back to the config, not just to the runtime camera.
    EXPECT_EQ(TheAppConfig.cameras[0].type, "ALPHA");
    EXPECT_NE(log_.Text().find("warning|Camera 'roof' type 'GONE' not available, falling back to 'ALPHA'"),
              std::string::npos)
        << log_.Text();
}

TEST_F(CameraThreads, NoCameraPluginSkipsEveryCamera) {
    TheAppConfig.cameras = {MakeConfig("roof", "/dev/video0"), MakeConfig("yard", "/dev/video1")};
    CameraList made;
    CreateRuntimeCameras(&made, {});
    EXPECT_TRUE(made.empty());
    // Looks for the second camera's warning, which shows that skipping the first does not end the
    // loop.
    EXPECT_NE(log_.Text().find("warning|No plugin for camera type 'V4L', skipping 'yard'"), std::string::npos);
}

// Cameras whose start succeeds, fails, throws, succeeds only from its second
// attempt, or takes long.
class ScriptedCamera : public CamPlugin {
public:
    enum class Outcome { kStarts, kFails, kThrows, kSecondTime, kSlow };
    ScriptedCamera(const std::string& name, Outcome outcome)
        : CamPlugin(MakeConfig(name, name), nullptr, StationCfg{}, nullptr, nullptr), outcome_(outcome) {}
    bool Start() override {
        // Counted before the outcome is decided, so a throwing attempt counts too. With
        // kSecondTime, attempt 1 returns false and attempt 2 returns true.
        const int attempt = ++attempts;
        if (outcome_ == Outcome::kThrows) throw std::runtime_error("device vanished");
        // Longer than the 1000 ms the test allows the "starts" camera, so starting the list one
        // after another would be noticed.
        if (outcome_ == Outcome::kSlow) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const bool ok = outcome_ == Outcome::kStarts || outcome_ == Outcome::kSlow ||
                        (outcome_ == Outcome::kSecondTime && attempt >= 2);
        // Stored before SetRunning, because the test reads it as soon as Running() turns true.
        if (ok) started_at = std::chrono::steady_clock::now();
        SetRunning(ok);
        return ok;
    }
    std::atomic<int> attempts{0};
    std::atomic<std::chrono::steady_clock::time_point> started_at{};

private:
    Outcome outcome_;
};

// Polls every 10 ms and tests the condition before the clock, so one that already holds passes
// whatever the limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every camera starts on its own: failing, throwing or slow cameras hold back
// no other, and a camera that cannot start is tried again on the lost-stream
// schedule (first after 2 s), shown as reconnecting meanwhile.
TEST_F(CameraThreads, BootstrapStartsEachCameraOnItsOwnAndRetriesFailures) {
    using O = ScriptedCamera::Outcome;
    auto slow = std::make_shared<ScriptedCamera>("slow", O::kSlow);
    auto fails = std::make_shared<ScriptedCamera>("fails", O::kFails);
    auto throws = std::make_shared<ScriptedCamera>("throws", O::kThrows);
    auto later = std::make_shared<ScriptedCamera>("later", O::kSecondTime);
    auto starts = std::make_shared<ScriptedCamera>("starts", O::kStarts);
    // The null entry checks that the bootstrap passes over it and still starts the cameras behind
    // it.
    CameraList list = {slow, fails, nullptr, throws, later, starts};
    // Must be set before the thread begins, since a bootstrap that finds the flag down starts
    // nothing.
    AppRunning = true;
    const auto began = std::chrono::steady_clock::now();
    std::thread bootstrap([list] { CameraBootstrap(list); });

    ASSERT_TRUE(WaitUntil([&] { return starts->Running(); }, std::chrono::seconds(5)));
    EXPECT_LT(starts->started_at.load() - began, std::chrono::milliseconds(1000)) << "waited for the slow camera";
    ASSERT_TRUE(WaitUntil([&] { return fails->Reconnecting() && later->Reconnecting(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(fails->Detecting()) << "a camera being retried counts as one that runs";
    // Running is set inside the plug-in's start, reconnecting cleared after it returns.
    ASSERT_TRUE(WaitUntil([&] { return later->Running() && !later->Reconnecting(); }, std::chrono::seconds(5)));
    // The clock was read before the thread existed, so the 2 s retry delay is a firm lower bound
    // here.
    EXPECT_GE(later->started_at.load() - began, std::chrono::seconds(2));
    EXPECT_TRUE(later->Detecting());
    EXPECT_TRUE(slow->Running());
    // An attempt counts on entering the start; its failure is logged after it returns.
    const std::string second_wait = "warning|Failed to start camera 'fails'; reconnecting in 5s";
    ASSERT_TRUE(WaitUntil([&] { return log_.Text().find(second_wait) != std::string::npos && throws->attempts >= 2; },
                          std::chrono::seconds(2)));

    // Lowered while "fails" is in its 5 s wait: attempts fall at about 0 s and 2 s, and the next
    // would come at about 7 s. The join therefore also shows that the wait can be interrupted.
    AppRunning = false;
    bootstrap.join();
    EXPECT_FALSE(fails->Reconnecting());
    const std::string log = log_.Text();
    EXPECT_NE(log.find("warning|Failed to start camera 'fails'; reconnecting in 2s"), std::string::npos) << log;
    EXPECT_NE(log.find("info|Camera 'later' connected"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to start camera 'throws': device vanished"), std::string::npos) << log;
    EXPECT_EQ(fails->attempts, 2) << "the third attempt waits 5 s";
}

TEST_F(CameraThreads, BootstrapStartsNothingOnceStopped) {
    auto camera = std::make_shared<ScriptedCamera>("late", ScriptedCamera::Outcome::kStarts);
    AppRunning = false;
    // Runs on the test's own thread, so once it returns the attempt count is final.
    CameraBootstrap({camera});
    EXPECT_EQ(camera->attempts, 0);
    EXPECT_EQ(log_.Text().find("Failed to start"), std::string::npos);
}

}  // namespace
