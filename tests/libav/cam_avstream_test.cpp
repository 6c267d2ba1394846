// The libav camera plug-in, loaded as the real library by the plug-in manager.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Clock = std::chrono::steady_clock;

class LibavCamera : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(plugin_.ctx, nullptr); }
    std::string Error() { return plugin_.Error(); }

    LogCapture log_;
    TempDir dir_;
    LibavPlugin<CameraPluginApi> plugin_;
    const PluginEntry<CameraPluginApi>* entry_ = plugin_.entry;
    const CameraPluginApi* api_ = plugin_.api;
    void*& ctx_ = plugin_.ctx;
};

TEST_F(LibavCamera, PublishesCameraTableWithoutListings) {
    EXPECT_EQ(entry_->info.name, "FFmpeg/libav Camera");
    EXPECT_EQ(api_->struct_size, 120u);
    EXPECT_NE(api_->scan_file, nullptr);
    EXPECT_EQ(api_->list_devices, nullptr);
    EXPECT_EQ(api_->list_formats, nullptr);
    EXPECT_EQ(api_->list_controls, nullptr);
    EXPECT_EQ(api_->free_string, nullptr);
    EXPECT_EQ(api_->get_options, nullptr);
}

// Every picture of the file reaches the host, as many as FFmpeg's own decoder
// yields: the pictures held in the decoder at the end included.
TEST_F(LibavCamera, DeliversEveryFrameOfAFile) {
    struct Case {
        const char* name;
        bool mjpeg;
        int frames;
    };
    for (const Case& c : {Case{"clip.mp4", false, 37}, Case{"short.mp4", false, 4}, Case{"clip.avi", true, 23}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / c.name;
        c.mjpeg ? MakeMjpeg(path, 96, 64, c.frames) : MakeH264(path, 96, 64, c.frames);
        const int expected = FfmpegFrameCount(path);
        ASSERT_EQ(expected, c.frames);

        Frames frames;
        ASSERT_EQ(api_->open(ctx_, path.c_str(), 0, 0, 0, "{}"), PLUGIN_OK) << Error();
        ASSERT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_OK) << Error();
        // The reader ends by itself at the end of the file; a start then finds its thread still there.
        const std::string ended = "info|[cam_avstream] end of file " + path;
        ASSERT_TRUE(WaitFor([&] { return !log_.With(ended).empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_BUSY);
        EXPECT_EQ(Error(), "camera is already running");
        api_->stop(ctx_);
        api_->close(ctx_);
        EXPECT_EQ(frames.count, expected);
        EXPECT_EQ(frames.width, 96);
        EXPECT_EQ(frames.height, 64);
        EXPECT_EQ(frames.stride, 96 * 3);
        EXPECT_EQ(frames.format, FRAME_FORMAT_BGR24);
    }
}

// A full-range (YUVJ) source keeps its range: a dark gray stays dark gray,
// in BGR and in the gray plane a host may ask for instead.
TEST_F(LibavCamera, FullRangeSourceKeepsItsLevels) {
    const std::string path = dir_ / "flat.avi";
    MakeFlatMjpeg(path, 20, 3);
    struct Case {
        const char* options;
        int format;
        int bytes_per_pixel;
    };
    for (const Case& c : {Case{"{}", FRAME_FORMAT_BGR24, 3}, Case{R"({"pixel_format":"bgr"})", FRAME_FORMAT_BGR24, 3},
                          Case{R"({"pixel_format":"gray"})", FRAME_FORMAT_GRAY8, 1}}) {
        SCOPED_TRACE(c.options);
        Frames frames;
        ASSERT_EQ(api_->open(ctx_, path.c_str(), 0, 0, 25, c.options), PLUGIN_OK) << Error();
        ASSERT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_OK);
        ASSERT_TRUE(WaitFor([&] { return frames.Count() == 3; }, std::chrono::seconds(5)));
        api_->stop(ctx_);
        api_->close(ctx_);
        EXPECT_EQ(frames.format, c.format);
        EXPECT_EQ(frames.stride, frames.width * c.bytes_per_pixel);
        // Read as limited range it would come out near 5.
        EXPECT_NEAR(frames.first_pixel, 20, 3);
    }
    for (const char* options : {R"({"pixel_format":"rgb"})", R"({"pixel_format":1})"}) {
        EXPECT_EQ(api_->open(ctx_, path.c_str(), 0, 0, 25, options), PLUGIN_INVALID_ARGUMENT) << options;
        EXPECT_EQ(Error(), "pixel_format must be \"bgr\" or \"gray\"");
    }
}

TEST_F(LibavCamera, OperationStatusesAndTexts) {
    Frames frames;
    EXPECT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_FAILED);
    EXPECT_EQ(Error(), "failed to start video capture");
    EXPECT_EQ(api_->start(ctx_, nullptr, &frames), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid start arguments");
    EXPECT_EQ(api_->open(ctx_, nullptr, 0, 0, 0, "{}"), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid open arguments");
    EXPECT_EQ(api_->open(ctx_, "x", -1, 0, 0, "{}"), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(api_->open(nullptr, "x", 0, 0, 0, "{}"), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(PluginLastErrorText(*entry_, nullptr), "invalid open arguments");

    const std::string missing = dir_ / "missing.mp4";
    EXPECT_EQ(api_->open(ctx_, missing.c_str(), 0, 0, 0, "{}"), PLUGIN_FAILED);
    EXPECT_EQ(Error(), "failed to open video source");
    EXPECT_THAT(log_.With("info|[cam_avstream] open_input("), testing::Contains(HasSubstr(missing)));
    // A failed open leaves the camera created: start still has nothing to read.
    EXPECT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_FAILED);
}

// Inputs that are not network streams may only read local files.
TEST_F(LibavCamera, LocalSourcesOpenOnlyFiles) {
    // Five frames: fewer than a threaded decoder holds back before its first picture.
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 5);
    const std::string concat = "concat:" + path;
    EXPECT_EQ(api_->open(ctx_, concat.c_str(), 0, 0, 0, "{}"), PLUGIN_FAILED);
    EXPECT_EQ(api_->open(ctx_, path.c_str(), 0, 0, 0, "{}"), PLUGIN_OK) << Error();
}

// libav's own complaints reach the program's log below warning level and
// never the console, where they buried the station's real warnings.
TEST_F(LibavCamera, LibavMessagesGoToTheLogBelowWarningLevel) {
    const std::string path = dir_ / "cut.mp4";
    MakeH264(path, 64, 48, 5);
    // Without its index (written last) the file cannot be opened: libav says why.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(api_->open(ctx_, path.c_str(), 0, 0, 0, "{}"), PLUGIN_FAILED);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log_.With("info|[libav] "), testing::Contains(HasSubstr("moov atom not found")));
    EXPECT_THAT(console, Not(HasSubstr("moov atom not found")));
    EXPECT_THAT(log_.Text(), Not(HasSubstr("warning|[libav]")));
}

// A pipe as device blocked the open for good (and every camera after it).
TEST_F(LibavCamera, PipesDevicesAndFoldersAreRefusedAtOnce) {
    const std::string fifo = dir_ / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& source : {fifo, "file:" + fifo, std::string("/dev/zero"), dir_.path()}) {
        const auto began = Clock::now();
        EXPECT_EQ(api_->open(ctx_, source.c_str(), 0, 0, 0, "{}"), PLUGIN_FAILED) << source;
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(2)) << source;
        EXPECT_FALSE(log_.With("info|[cam_avstream] open_input(" + source + "): not a regular file").empty()) << source;
    }
}

TEST_F(LibavCamera, StreamPasswordNeverLogged) {
    const int port = FreeLoopbackPort();  // nothing listens there
    const std::string url = "http://viewer:s3cret@127.0.0.1:" + std::to_string(port) + "/live";
    EXPECT_EQ(api_->open(ctx_, url.c_str(), 0, 0, 0, "{}"), PLUGIN_FAILED);
    bool seen = false;
    for (const std::string& line : log_.Lines()) {
        EXPECT_THAT(line, testing::Not(HasSubstr("s3cret")));
        if (line.find("open_input(http://viewer:***@127.0.0.1:") != std::string::npos) seen = true;
    }
    EXPECT_TRUE(seen);
}

// An HTTP stream on loopback that dies is reopened once it is served again,
// and frames flow on; the first frame of each stream is marked as continuing
// none before it.
TEST_F(LibavCamera, ReconnectsToARestartedHttpStream) {
    const std::string source = dir_ / "live.ts";
    MakeVideo(source, 64, 48, 50, "25", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-f", "mpegts"});
    const int port = FreeLoopbackPort();
    HttpStreamServer server(source, port);
    ASSERT_TRUE(server.Start());

    Frames frames;
    ASSERT_EQ(api_->open(ctx_, server.Url().c_str(), 640, 480, 25, "{}"), PLUGIN_OK) << Error();
    ASSERT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_OK);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 5; }, std::chrono::seconds(10)));

    server.Stop();
    const std::string lost = "info|[cam_avstream] stream lost for " + server.Url() + "; reconnecting in 2s";
    ASSERT_TRUE(WaitFor([&] { return !log_.With(lost).empty(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(log_.With("info|[cam_avstream] read failed for " + server.Url() + ": ").empty());
    const int before = frames.Count();
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitFor([&] { return frames.Count() > before + 5; }, std::chrono::seconds(15)));
    EXPECT_FALSE(log_.With("info|[cam_avstream] reconnected " + server.Url()).empty());
    EXPECT_EQ(frames.Width(), 64);  // the source's size, not the requested one
    EXPECT_EQ(frames.Resumed(), (std::vector<int>{0, before}));

    const auto stop_began = Clock::now();
    api_->stop(ctx_);
    RecordProperty(
        "stop_ms",
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_began).count()));
    api_->close(ctx_);
}

// stop during a reconnect wait returns promptly and leaves nothing to start.
TEST_F(LibavCamera, StopDuringReconnectWaitEndsTheReader) {
    const std::string source = dir_ / "live.ts";
    MakeVideo(source, 64, 48, 25, "25", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-f", "mpegts"});
    HttpStreamServer server(source, FreeLoopbackPort());
    ASSERT_TRUE(server.Start());
    Frames frames;
    ASSERT_EQ(api_->open(ctx_, server.Url().c_str(), 0, 0, 0, "{}"), PLUGIN_OK) << Error();
    ASSERT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_OK);
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 2; }, std::chrono::seconds(10)));
    server.Stop();
    ASSERT_TRUE(
        WaitFor([&] { return !log_.With("info|[cam_avstream] stream lost for ").empty(); }, std::chrono::seconds(10)));
    api_->stop(ctx_);
    // The reader had closed the input to reconnect.
    EXPECT_EQ(api_->start(ctx_, Frames::OnFrame, &frames), PLUGIN_FAILED);
    EXPECT_EQ(Error(), "failed to start video capture");
}

}  // namespace
