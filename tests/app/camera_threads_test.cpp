#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/services.h"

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
    void SetUp() override {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        sink_->set_pattern("%l|%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink_));
        CreateServices();
        TheAppConfig = AppConfig{};
        RuntimeCameras.clear();
        AppRunning = false;
    }
    void TearDown() override {
        StopCameras();
        JoinMeteorWorker();
        RuntimeCameras.clear();
        ReleaseServices();
    }
    void Register(const std::string& type) { Plugins->camera[type].type = type; }

    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(CameraThreads, NoCamerasStillRunsAndStopsBothThreads) {
    CameraList made;
    CreateRuntimeCameras(&made, {});
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(AppRunning);
    StartCameraBootstrap(made);
    MeteorWorkerThread = std::make_unique<std::thread>(MeteorWorker);
    StopCameras();
    EXPECT_FALSE(AppRunning);
    EXPECT_EQ(CameraBootstrapThread, nullptr);
    JoinMeteorWorker();
    EXPECT_EQ(MeteorWorkerThread, nullptr);
}

TEST_F(CameraThreads, RepeatedNamesOrDevicesGetOneRuntimeCamera) {
    Register("V4L");
    TheAppConfig.cameras = {MakeConfig("roof", "/dev/video0"),
                            MakeConfig("yard", "/dev/video0"),
                            MakeConfig("roof", "/dev/video1"),
                            MakeConfig("a", ""),
                            MakeConfig("b", ""),
                            MakeConfig("east", "/dev/video2")};
    CameraList made;
    CreateRuntimeCameras(&made, {});
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->config.name, "roof");
    EXPECT_EQ(made[1]->config.name, "a");  // "b" repeats the empty device
    EXPECT_EQ(made[2]->config.name, "east");
    EXPECT_EQ(RuntimeCameras.size(), 3u);
}

TEST_F(CameraThreads, UnknownTypeFallsBackToTheSmallestRegisteredType) {
    Register("ZETA");
    Register("ALPHA");
    TheAppConfig.cameras = {MakeConfig("roof", "/dev/video0", "GONE")};
    CameraList made;
    CreateRuntimeCameras(&made, {});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->config.type, "ALPHA");
    EXPECT_EQ(TheAppConfig.cameras[0].type, "ALPHA");
    EXPECT_NE(log_.str().find("warning|Camera 'roof' type 'GONE' not available, falling back to 'ALPHA'"),
              std::string::npos)
        << log_.str();
}

TEST_F(CameraThreads, NoCameraPluginSkipsEveryCamera) {
    TheAppConfig.cameras = {MakeConfig("roof", "/dev/video0"), MakeConfig("yard", "/dev/video1")};
    CameraList made;
    CreateRuntimeCameras(&made, {});
    EXPECT_TRUE(made.empty());
    EXPECT_NE(log_.str().find("warning|No plugin for camera type 'V4L', skipping 'yard'"), std::string::npos);
}

// Cameras whose start succeeds, fails or throws.
class ScriptedCamera : public CamPlugin {
public:
    enum class Outcome { kStarts, kFails, kThrows };
    ScriptedCamera(const std::string& name, Outcome outcome)
        : CamPlugin(MakeConfig(name, name), nullptr, StationCfg{}, nullptr, nullptr), outcome_(outcome) {}
    bool Start() override {
        started = true;
        if (outcome_ == Outcome::kThrows) throw std::runtime_error("device vanished");
        detecting = outcome_ == Outcome::kStarts;
        return outcome_ == Outcome::kStarts;
    }
    bool started = false;

private:
    Outcome outcome_;
};

TEST_F(CameraThreads, BootstrapKeepsGoingPastFailingCameras) {
    using O = ScriptedCamera::Outcome;
    auto fails = std::make_shared<ScriptedCamera>("fails", O::kFails);
    auto throws = std::make_shared<ScriptedCamera>("throws", O::kThrows);
    auto starts = std::make_shared<ScriptedCamera>("starts", O::kStarts);
    CameraList list = {fails, nullptr, throws, starts};
    AppRunning = true;
    CameraBootstrap(list);
    EXPECT_TRUE(starts->started);
    EXPECT_TRUE(starts->detecting);
    EXPECT_FALSE(fails->detecting);
    EXPECT_FALSE(throws->detecting);
    const std::string log = log_.str();
    EXPECT_NE(log.find("warning|Failed to start camera 'fails', keeping it in UI as offline"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to start camera 'throws': device vanished"), std::string::npos) << log;
}

TEST_F(CameraThreads, BootstrapStartsNothingOnceStopped) {
    auto camera = std::make_shared<ScriptedCamera>("late", ScriptedCamera::Outcome::kStarts);
    AppRunning = false;
    CameraBootstrap({camera});
    EXPECT_FALSE(camera->started);
    EXPECT_EQ(log_.str().find("Failed to start"), std::string::npos);
}

}  // namespace
