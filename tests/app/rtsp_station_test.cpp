// The station's cameras over RTSP, with the real libav camera plug-in and
// the loopback RTSP server of the tests: the one-shot capture, the start-up
// bootstrap and what an operator sees when the credentials are wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/memory_monitor.h"
#include "app/one_shot_capture.h"
#include "frame_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/rtsp_test_server.h"
#include "tests/app/camera_rig.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kPassword = "n1ghtSky42";

class RtspStation : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        LoadLibavPlugins(*Plugins);
        ASSERT_NE(FindPluginEntry(Plugins->camera, "LIBAV"), nullptr);
        media_ = dir_ / "night.mp4";
        MakeVideo(media_, 160, 120, 250, "25",
                  {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
    }
    void TearDown() override {
        AppRunning = false;
        CameraRig::TearDown();
    }

    RtspServeOptions Serve(const std::string& auth = "none") const {
        RtspServeOptions serve;
        serve.media = media_;
        serve.auth = auth;
        serve.user = "viewer";
        serve.password = kPassword;
        return serve;
    }
    static CameraConfig Camera(const std::string& url) {
        CameraConfig c;
        c.id = 7;
        c.name = "Roof";
        c.type = "LIBAV";
        c.device = url;
        c.daytimeDetect = true;
        return c;
    }
    // Every text an operator or a diagnostics report can see, line by line.
    std::vector<std::string> VisibleTexts() const {
        std::vector<std::string> lines = log_.Lines();
        for (const std::string& line : CollectDiagnostics()) lines.push_back(line);
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(TheAppConfig.data, ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            lines.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return lines;
    }

    LogCapture log_;
    std::string media_;
};

// The camera page's test picture comes over RTSP, with and without
// credentials; a refused one says why without the password.
TEST_F(RtspStation, OneShotCaptureOverRtsp) {
    for (const char* auth : {"none", "basic", "digest"}) {
        SCOPED_TRACE(auth);
        RtspTestServer server(Serve(auth), dir_.path());
        ASSERT_TRUE(server.Start());
        const bool secured = std::string(auth) != "none";
        Image image;
        std::string text;
        const CameraConfig camera = Camera(secured ? server.Url("viewer", kPassword) : server.Url());
        ASSERT_TRUE(CaptureCameraFrame(camera, image, text)) << text;
        EXPECT_EQ(text, "ok 160x120");
        EXPECT_EQ(image.format, ImageFormatRgb24);
        if (!secured) continue;
        EXPECT_FALSE(CaptureCameraFrame(Camera(server.Url("viewer", "wr0ngPass77")), image, text));
        EXPECT_EQ(text, "open failed (status=4): failed to open video source");
    }
}

// Wrong credentials leave the camera offline with the server's refusal in
// the log; the password shows nowhere: log, diagnostics or data folder.
TEST_F(RtspStation, WrongCredentialsAreReportedWithoutThePassword) {
    RtspTestServer server(Serve("digest"), dir_.path());
    ASSERT_TRUE(server.Start());
    const std::string wrong = "wr0ngPass77";
    auto camera = MakeCamPlugin(Camera(server.Url("viewer", wrong)), &GlobalMeteorQueue(), TheAppConfig.station,
                                FindPluginEntry(Plugins->camera, "LIBAV"), &Plugins->detector);
    RuntimeCameras.push_back(camera);
    AppRunning = true;
    CameraBootstrap({camera});
    const std::string shown = server.Url("viewer", "***");
    EXPECT_FALSE(log_.With("info|[cam_avstream] open_input(" + shown +
                           "): Server returned 401 Unauthorized (authorization failed)")
                     .empty());
    EXPECT_FALSE(log_.With("error|CamPlugin: failed to open '" + shown + "' (type=LIBAV, status=4").empty());
    EXPECT_FALSE(log_.With("warning|Failed to start camera 'Roof'").empty());
    for (const std::string& text : VisibleTexts()) {
        EXPECT_THAT(text, Not(HasSubstr(wrong)));
        EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    }
}

// A camera whose server is not up yet when the station starts is retried on
// the lost-stream schedule and runs once the server is there.
TEST_F(RtspStation, ServerDownAtStartIsRetried) {
    GTEST_SKIP() << "needs the start retry";
    RtspServeOptions serve = Serve();
    serve.port = FreeLoopbackPort();
    RtspTestServer server(serve, dir_.path());
    auto camera = MakeCamPlugin(Camera(server.Url()), &GlobalMeteorQueue(), TheAppConfig.station,
                                FindPluginEntry(Plugins->camera, "LIBAV"), &Plugins->detector);
    RuntimeCameras.push_back(camera);
    AppRunning = true;
    std::thread bootstrap(CameraBootstrap, CameraList{camera});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(server.Start());
    const bool running = WaitFor([&] { return camera->TakePreview() != nullptr; }, seconds(15));
    AppRunning = false;
    camera->RequestStop();
    bootstrap.join();
    EXPECT_TRUE(running);
}

}  // namespace
