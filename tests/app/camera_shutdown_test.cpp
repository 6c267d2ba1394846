// Start-up to shut-down with the real plug-in manager and the threaded fake
// camera: no meteor pending in a camera or waiting in the queue is lost.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/mask_registry.h"
#include "app/output_registry.h"
#include "app/services.h"
#include "tests/capture/fake_camera.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/capture/cam_test_view.h"

namespace {

// A steady clock that stands still, so held meteors stay held until the stop.
double StillClock() {
    return 0.0;
}

class CameraShutdown : public ::testing::Test {
protected:
    void SetUp() override {
        savedBase = BaseFolder;
        BaseFolder = base.path();
        CreateServices();
        Plugins->LoadDirectory(VT_FAKE_CAMERA_DIR);
        TheAppConfig = AppConfig{};
        RuntimeCameras.clear();
        DrainQueue(GlobalMeteorQueue());
    }
    void TearDown() override {
        StopCameras();
        JoinMeteorWorker();
        RuntimeCameras.clear();
        ReleaseServices();
        BaseFolder = savedBase;
    }

    // The fake saver: takes everything queued, as the real one does.
    void SavePass() {
        std::vector<MeteorPtr> taken;
        DrainQueue(GlobalMeteorQueue(), &taken);
        std::lock_guard<std::mutex> lock(saved_mutex);
        for (auto& m : taken) saved.push_back(std::move(m));
    }

    TempDir base;
    std::string savedBase;
    std::mutex saved_mutex;  // guards saved
    std::vector<MeteorPtr> saved;
};

TEST_F(CameraShutdown, EveryPendingAndQueuedMeteorReachesTheSaver) {
    TheAppConfig.cameras = {FakeCameraConfig("north"), FakeCameraConfig("south")};
    TheAppConfig.cameras[1].id = 8;
    CameraList made;
    CreateRuntimeCameras(&made, {{"north", "/cfg/north.config"}});
    ASSERT_EQ(made.size(), 2u);
    ASSERT_TRUE(AppRunning);

    const double now = SteadySeconds();  // the detector's clock
    std::vector<RecordingBackend*> detectors;
    int expected = 0;
    for (size_t c = 0; c < made.size(); ++c) {
        auto standin = std::make_unique<RecordingBackend>();
        // One meteor due at once, two held (only the stop releases them).
        standin->Script({MakeTestMeteor(10, 10, 20, 10, now - 30, 0.2)});
        standin->Script(
            {MakeTestMeteor(100, 100, 110, 100, now + 3600, 0.2), MakeTestMeteor(400, 300, 410, 300, now + 3700, 0.2)});
        expected += 3;
        detectors.push_back(standin.get());
        CamTestView::SwapBackend(*made[c], std::move(standin));
        CamTestView::SetClock(*made[c], StillClock);
    }
    StartCameraBootstrap(made);
    MeteorWorkerThread = std::make_unique<std::thread>([this] { MeteorWorkerLoop(nullptr, [this] { SavePass(); }); });
    for (RecordingBackend* d : detectors) ASSERT_TRUE(d->WaitFrames(3));
    for (auto& camera : made) EXPECT_EQ(camera->Counters().meteors_held, 2);

    // Queued just before shut-down, after the worker's last regular pass may have run.
    GlobalMeteorQueue().enqueue(MakeTestMeteor(1, 1, 2, 2, now, 0.1));
    expected += 1;

    StopCameras();
    for (auto& camera : made) EXPECT_FALSE(camera->Running());
    JoinMeteorWorker();
    EXPECT_EQ(MeteorWorkerThread, nullptr);
    std::lock_guard<std::mutex> lock(saved_mutex);
    EXPECT_EQ(int(saved.size()), expected);
    EXPECT_EQ(GlobalMeteorQueue().size_approx(), 0u);
}

// A stored row out of its range (objects limit -1 once made every start
// fail; a downscale of a million made a camera that saved nothing): that
// camera stays offline with the key named, as an import names it, and the
// others run.
TEST_F(CameraShutdown, OutOfRangeRowKeepsOnlyThatCameraOffline) {
    struct Case {
        const char* name;
        void (*spoil)(CameraConfig&);
        const char* reason;
    };
    const Case cases[] = {
        {"objects limit", [](CameraConfig& c) { c.objectsLimit = -1; }, "key \"objects_limit\" out of range: -1"},
        {"downscale", [](CameraConfig& c) { c.downscale = 1e6f; }, "key \"downscale\" out of range: 1e+06"},
        {"elevation", [](CameraConfig& c) { c.elevationDeg = 1e300; }, "key \"elevationDeg\" out of range: 1e+300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TheAppConfig.cameras = {FakeCameraConfig("bad"), FakeCameraConfig("good")};
        c.spoil(TheAppConfig.cameras[0]);
        TheAppConfig.cameras[1].id = 8;
        CameraList made;
        ASSERT_NO_THROW(CreateRuntimeCameras(&made, {}));
        ASSERT_EQ(made.size(), 2u);
        EXPECT_EQ(made[0]->Refused(), c.reason);
        EXPECT_TRUE(made[1]->Refused().empty());
        StartCameraBootstrap(made);
        ASSERT_TRUE(JoinCameraBootstrap());
        EXPECT_FALSE(made[0]->Running());
        EXPECT_TRUE(made[1]->Running());
        EXPECT_FALSE(log.With(std::string("warning|Camera 'bad' stays offline: ") + c.reason).empty());
        StopCameras();
        RuntimeCameras.clear();
    }
}

TEST_F(CameraShutdown, CamerasEnterTheRegistriesAsTheyAreMade) {
    TheAppConfig.cameras = {FakeCameraConfig("north"), FakeCameraConfig("south")};
    TheAppConfig.cameras[1].id = 8;
    MaskSnapshots().Publish(8, Image(4, 4, ImageFormatGray8), 4);  // left over from an earlier camera
    CameraList made;
    CreateRuntimeCameras(&made, {{"north", "/cfg/north.config"}});
    EXPECT_EQ(MaskSnapshots().Get(8), nullptr);  // no mask now: the old snapshot is gone
    auto north = CameraOutputs().Find(7);
    ASSERT_TRUE(north.has_value());
    EXPECT_EQ(north->name, "north");
    EXPECT_EQ(north->config_path, "/cfg/north.config");
    EXPECT_EQ(north->output_dir, "");
    // Not in the start-up map: the file it would be saved to.
    auto south = CameraOutputs().Find(8);
    ASSERT_TRUE(south.has_value());
    EXPECT_EQ(south->config_path, BaseFolder + "/configs/south.config");
}

TEST_F(CameraShutdown, ShutDownWhileTheBootstrapIsStillStarting) {
    LogCapture log;
    for (int i = 0; i < 6; ++i) TheAppConfig.cameras.push_back(FakeCameraConfig("cam" + std::to_string(i)));
    CameraList made;
    CreateRuntimeCameras(&made, {});
    StartCameraBootstrap(made);
    StopCameras();
    EXPECT_EQ(CameraBootstrapThread, nullptr);
    for (auto& camera : made) {
        EXPECT_FALSE(camera->Running());
        EXPECT_FALSE(CamTestView::HasDetectionThread(*camera));
    }
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("Failed to start camera"), std::string::npos) << line;
}

}  // namespace
