// scan_file of the libav camera plug-in, loaded as the real library.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <ctime>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

uint64_t Fnv(const uint8_t* data, int32_t stride, int32_t width, int32_t height) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) h = (h ^ data[static_cast<size_t>(y) * stride + x]) * 1099511628211ull;
    return h;
}

struct ScanRecord {
    int frames = 0;
    std::vector<uint64_t> hashes;
    int width = 0;
    int stride = 0;
    std::vector<float> progress;
    volatile int32_t* cancel = nullptr;
    int cancel_after = -1;  // sets the cancel word once this many frames came

    static void OnFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t) {
        auto* self = static_cast<ScanRecord*>(user);
        ++self->frames;
        self->hashes.push_back(Fnv(data, stride, width, height));
        self->width = width;
        self->stride = stride;
        if (self->cancel && self->frames == self->cancel_after) __atomic_store_n(self->cancel, 1, __ATOMIC_RELEASE);
    }
    static void OnProgress(void* user, float fraction) { static_cast<ScanRecord*>(user)->progress.push_back(fraction); }
};

class LibavScan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(plugin_.ctx, nullptr); }
    PluginStatus Scan(const std::string& path, ScanRecord& record, const volatile int32_t* cancel = nullptr) {
        return api_->scan_file(ctx_, path.c_str(), ScanRecord::OnFrame, &record, ScanRecord::OnProgress, &record,
                               cancel, &fps_, &count_, &file_time_);
    }
    std::string Error() { return plugin_.Error(); }

    LogCapture log_;
    TempDir dir_;
    LibavPlugin<CameraPluginApi> plugin_;
    const PluginEntry<CameraPluginApi>* entry_ = plugin_.entry;
    const CameraPluginApi* api_ = plugin_.api;
    void*& ctx_ = plugin_.ctx;
    double fps_ = -1;
    int64_t count_ = -1;
    int64_t file_time_ = -1;
};

// A header that states 400 frames: a report after every second picture, 1.0
// at the end; all pictures delivered; rate, count and creation time reported.
TEST_F(LibavScan, ReportsProgressRateCountAndFileTime) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 400, "30000/1001");
    const int64_t made = static_cast<int64_t>(std::time(nullptr));
    ScanRecord record;
    ASSERT_EQ(Scan(path, record), PLUGIN_OK) << Error();
    EXPECT_EQ(record.frames, FfmpegFrameCount(path));
    EXPECT_EQ(record.stride, 64 * 3);
    EXPECT_NEAR(fps_, 30000.0 / 1001.0, 1e-6);
    EXPECT_EQ(count_, 400);
    EXPECT_NEAR(static_cast<double>(file_time_), static_cast<double>(made), 60.0);
    ASSERT_FALSE(record.progress.empty());
    EXPECT_EQ(record.progress.front(), 0.0f);
    EXPECT_EQ(record.progress.back(), 1.0f);
    // 0.0, then 0.005, 0.010, ... after each second picture of the main pass
    // (pictures drained from the decoder at the end add none), then 1.0.
    const size_t steps = record.progress.size() - 2;
    EXPECT_LE(steps, 200u);
    EXPECT_GE(steps, 150u);
    for (size_t k = 1; k <= steps; ++k) EXPECT_FLOAT_EQ(record.progress[k], 0.005f * static_cast<float>(k)) << k;
    EXPECT_EQ(Error(), "");
}

TEST_F(LibavScan, ContainerWithoutFrameCountReportsStartAndEndOnly) {
    const std::string path = dir_ / "clip.ts";
    MakeVideo(path, 64, 48, 30, "25", {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"});
    ScanRecord record;
    ASSERT_EQ(Scan(path, record), PLUGIN_OK) << Error();
    EXPECT_EQ(count_, 0);
    EXPECT_THAT(record.progress, ElementsAre(0.0f, 1.0f));
    EXPECT_EQ(record.frames, 30);
}

TEST_F(LibavScan, MjpegScanDeliversEveryFrame) {
    const std::string path = dir_ / "clip.avi";
    MakeMjpeg(path, 80, 60, 17);
    ScanRecord record;
    ASSERT_EQ(Scan(path, record), PLUGIN_OK) << Error();
    EXPECT_EQ(record.frames, FfmpegFrameCount(path));
    EXPECT_EQ(record.width, 80);
    EXPECT_DOUBLE_EQ(fps_, 25.0);
}

// The scan shares each picture's conversion among threads in bands; the
// pictures are the very bytes the camera's single conversion gives.
TEST_F(LibavScan, PicturesEqualTheCameraConversion) {
    const std::string path = dir_ / "clip.avi";
    MakeMjpeg(path, 96, 70, 12);
    ScanRecord scanned;
    ASSERT_EQ(Scan(path, scanned), PLUGIN_OK) << Error();

    ScanRecord live;
    std::mutex live_mutex;  // guards `live`
    struct Sink {
        ScanRecord* record;
        std::mutex* mutex;
        static void OnFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t f) {
            auto* self = static_cast<Sink*>(user);
            std::lock_guard<std::mutex> lock(*self->mutex);
            ScanRecord::OnFrame(self->record, data, stride, width, height, f);
        }
    } sink{&live, &live_mutex};
    ASSERT_EQ(api_->open(ctx_, path.c_str(), 0, 0, 0, "{}"), PLUGIN_OK) << Error();
    ASSERT_EQ(api_->start(ctx_, Sink::OnFrame, &sink), PLUGIN_OK);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(live_mutex);
            if (live.frames >= 12) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    api_->stop(ctx_);
    EXPECT_EQ(scanned.hashes.size(), 12u);
    EXPECT_EQ(live.hashes, scanned.hashes);
}

TEST_F(LibavScan, CancelBeforeStartOpensNothing) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 10);
    volatile int32_t cancel = 1;
    ScanRecord record;
    EXPECT_EQ(Scan(path, record, &cancel), PLUGIN_CANCELLED);
    EXPECT_EQ(Error(), "file scan cancelled");
    EXPECT_EQ(record.frames, 0);
    EXPECT_THAT(record.progress, IsEmpty());
    EXPECT_EQ(fps_, -1);
}

// Set during the scan, the cancel word ends it at the next packet: no drain,
// a final 1.0, status 5.
TEST_F(LibavScan, CancelDuringScanStopsAtNextPacket) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 200);
    volatile int32_t cancel = 0;
    ScanRecord record;
    record.cancel = &cancel;
    record.cancel_after = 10;
    EXPECT_EQ(Scan(path, record, &cancel), PLUGIN_CANCELLED);
    EXPECT_EQ(record.frames, 10);
    EXPECT_EQ(record.progress.back(), 1.0f);
    EXPECT_EQ(Error(), "file scan cancelled");
}

TEST_F(LibavScan, MissingFileFailsWithoutProgress) {
    const std::string path = dir_ / "missing.mp4";
    ScanRecord record;
    EXPECT_EQ(Scan(path, record), PLUGIN_FAILED);
    EXPECT_EQ(Error(), "failed to scan video file");
    EXPECT_THAT(record.progress, IsEmpty());
    EXPECT_EQ(fps_, -1);
    EXPECT_EQ(count_, -1);
    EXPECT_EQ(file_time_, -1);
    EXPECT_FALSE(log_.With("info|[cam_avstream] open_input(" + path + "): ").empty());
    EXPECT_EQ(api_->scan_file(ctx_, nullptr, ScanRecord::OnFrame, &record, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
              PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid scan_file arguments");
}

// A source that accepts the connection and never answers: the cancel word
// interrupts the blocked open, so the scan ends.
TEST_F(LibavScan, CancelEndsAScanOfAStalledSource) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/stalled";

    volatile int32_t cancel = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    });
    ScanRecord record;
    EXPECT_EQ(Scan(url, record, &cancel), PLUGIN_CANCELLED);
    canceller.join();
    close(server);
    EXPECT_EQ(record.frames, 0);
}

}  // namespace
