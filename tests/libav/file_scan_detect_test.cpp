// A camera object scanning a video file through the real libav camera plug-in,
// with a recording detector back-end.
#include "capture/file_scan.h"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/cam_plugin.h"
#include "capture/save_pending.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"
#include "tests/capture/cam_test_view.h"

using ::testing::ElementsAre;

namespace {

using Clock = std::chrono::steady_clock;

// Records what the camera tells it; reports one meteor at each listed frame.
class RecordingBackend : public IDetectorBackend {
public:
    int32_t PreferredInputFormat() override { return -1; }
    void Configure(const DetectorOptions&, const Image&) override {}
    MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) override {
        times.push_back(t);
        if (frame_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(frame_delay_ms));
        if (cancel_at == static_cast<int>(times.size())) {
            cancel->store(true);
            cancelled_at = Clock::now();
        }
        if (each_frame) each_frame();
        MeteorPtrList out;
        const int n = static_cast<int>(times.size()) - 1;
        if (meteor_frames.count(n) || (meteor_every > 0 && n % meteor_every == 0)) {
            MeteorPtr m = MakeMeteor();
            m->eventTime = t;
            if (meteor_every > 0) {
                // Far from one another, so that none joins another; each
                // holds the frame it was seen in.
                m->duration = 0.1;
                m->beginX = m->endX = 1000 * n;
                m->box = {1000 * n, 0, 1000 * n + 4, 4};
                auto snapshot = std::make_shared<Simd::Motion::vtFrame>();
                const Image& gray = frame->Gray();
                snapshot->image = Image::Alias(gray.data, gray.stride, gray.width, gray.height, gray.format);
                snapshot->bundle = frame;
                m->frames.push_back(snapshot);
            }
            made.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    MeteorPtrList Finish() override {
        ++finished;
        return {MakeMeteor()};
    }
    void Clear() override { ++cleared; }
    void SetOption(const std::string& key, const std::string& value) override { options[key] = value; }
    uint32_t TrackedObjectCount() override { return 0; }
    uint32_t MovingObjectCount() override { return 0; }
    void MemoryReport(std::vector<std::string>&) override {}

    std::vector<double> times;
    std::map<std::string, std::string> options;
    std::set<int> meteor_frames;
    int meteor_every = 0;  // frames between meteors; 0 for none
    std::function<void()> each_frame;
    std::vector<std::weak_ptr<Simd::Motion::Detector::Meteor>> made;
    int finished = 0;
    int cleared = 0;
    int frame_delay_ms = 0;
    int cancel_at = -1;
    std::atomic<bool>* cancel = nullptr;
    Clock::time_point cancelled_at;
};

class FileScanDetect : public ::testing::Test {
protected:
    void SetUp() override {
        LoadLibavPlugins(manager_);
        entry_ = FindPluginEntry(manager_.camera, "LIBAV");
        ASSERT_NE(entry_, nullptr);
    }
    std::unique_ptr<CamPlugin> Camera(const std::string& path, int fps = 0, float buffer_time = 1.0f) {
        CameraConfig config;
        config.id = 7;
        config.type = "LIBAV";
        config.device = path;
        config.fps = fps;
        config.bufferTime = buffer_time;
        config.maxDeviationRatio = 0;
        auto camera = std::make_unique<CamPlugin>(config, &queue_, StationCfg{}, entry_, nullptr);
        auto backend = std::make_unique<RecordingBackend>();
        backend_ = backend.get();
        CamTestView::SwapBackend(*camera, std::move(backend));
        return camera;
    }

    LogCapture log_;
    TempDir dir_;
    PluginManager manager_;
    const CameraPluginEntry* entry_ = nullptr;
    MeteorQueue queue_;
    RecordingBackend* backend_ = nullptr;
};

TEST_F(FileScanDetect, DetectorOptionsFromTheCameraSettings) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 3);
    struct Case {
        int fps;
        float buffer_time;
        const char* count;
        const char* hint;
    };
    for (const Case& c : {Case{0, 1.0f, "25", "25"}, Case{25, 0.2f, "10", "25"}, Case{30, 5.0f, "60", "30"}}) {
        SCOPED_TRACE(c.count);
        auto camera = Camera(path, c.fps, c.buffer_time);
        camera->Detect(false, nullptr, nullptr, nullptr);
        EXPECT_EQ(backend_->options["FrameBufferCount"], c.count);
        EXPECT_EQ(backend_->options["fps_hint"], c.hint);
        EXPECT_EQ(backend_->options["result_mode"], "finish");
        EXPECT_EQ(backend_->options["fov_horiz_deg"], "90.000000");
    }
}

// Frames are dated from the file's creation time at the file's own rate; the
// meteors found and the ones finished carry the camera and the rate; progress
// runs from 0 to 1.
TEST_F(FileScanDetect, FrameTimesProgressAndResults) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 20, "10");
    const double made = static_cast<double>(std::time(nullptr));
    auto camera = Camera(path);
    backend_->meteor_frames = {4};
    std::vector<float> progress;
    std::function<void(float)> listener = [&](float f) { progress.push_back(f); };
    const int64_t start = 1700000000;
    MeteorPtrList results = camera->Detect(true, &listener, nullptr, &start);

    ASSERT_EQ(backend_->times.size(), 20u);
    EXPECT_NEAR(backend_->times[0], made, 60.0);  // the file's time wins over the given start
    for (size_t n = 1; n < backend_->times.size(); ++n)
        EXPECT_NEAR(backend_->times[n] - backend_->times[0], static_cast<double>(n) / 10.0, 1e-6);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_EQ(backend_->finished, 1);
    ASSERT_EQ(results.size(), 2u);
    for (const MeteorPtr& m : results) {
        EXPECT_EQ(m->camid, 7);
        EXPECT_FLOAT_EQ(m->fps, 10.0f);
    }
    MeteorPtr queued;
    int in_queue = 0;
    while (queue_.try_dequeue(queued)) ++in_queue;
    EXPECT_EQ(in_queue, 2);
}

// The caller's flag is seen by the watchdog, the plug-in stops, the back-end
// is cleared and nothing is finished, merged or queued.
TEST_F(FileScanDetect, CancelFlagStopsTheScan) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 64, 48, 300);
    auto camera = Camera(path);
    std::atomic<bool> cancel{false};
    backend_->cancel = &cancel;
    backend_->cancel_at = 5;
    backend_->frame_delay_ms = 2;
    camera->Detect(true, nullptr, &cancel, nullptr);
    const auto returned = Clock::now();
    EXPECT_LT(backend_->times.size(), 300u);
    EXPECT_EQ(backend_->cleared, 1);
    EXPECT_EQ(backend_->finished, 0);
    MeteorPtr queued;
    EXPECT_FALSE(queue_.try_dequeue(queued));
    RecordProperty(
        "cancel_to_return_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(returned - backend_->cancelled_at).count()));

    // Already set before the call: no frame at all.
    auto again = Camera(path);
    EXPECT_TRUE(again->Detect(false, nullptr, &cancel, nullptr).empty());
    EXPECT_TRUE(backend_->times.empty());
    EXPECT_EQ(backend_->cleared, 1);
}

TEST_F(FileScanDetect, FailedScanIsLoggedAndStillFinishes) {
    const std::string path = dir_ / "missing.mp4";
    auto camera = Camera(path);
    MeteorPtrList results = camera->Detect(false, nullptr, nullptr, nullptr);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(backend_->finished, 1);
    EXPECT_THAT(log_.With("error|CamPlugin: file scan failed for "),
                ElementsAre("'" + path + "' (type=LIBAV, status=4, error=failed to scan video file)"));
}

TEST_F(FileScanDetect, CameraWithoutScanSupport) {
    CameraPluginEntry no_scan = *entry_;
    no_scan.type = "NOSCAN";
    no_scan.table.scan_file = nullptr;
    CameraConfig config;
    config.device = "x.mp4";
    CamPlugin camera(config, &queue_, StationCfg{}, &no_scan, nullptr);
    auto backend = std::make_unique<RecordingBackend>();
    RecordingBackend* recorded = backend.get();
    CamTestView::SwapBackend(camera, std::move(backend));
    EXPECT_TRUE(camera.Detect(false, nullptr, nullptr, nullptr).empty());
    EXPECT_TRUE(recorded->options.empty());
    EXPECT_THAT(log_.With("error|"), testing::Contains("CamPlugin: plugin 'NOSCAN' does not support file scanning"));
}

// A long file full of meteors: while it is scanned, the meteors that still
// hold frames are the few that may yet be joined and those waiting for the
// saver, not all that were found.
TEST_F(FileScanDetect, MeteorsLeaveForTheSaverDuringTheScan) {
    const std::string path = dir_ / "night.mp4";
    MakeH264(path, 64, 48, 900, "10");
    struct Case {
        const char* name;
        int every;  // frames between meteors, at 10 per second
    };
    for (const Case& c : {Case{"1.5 s apart", 15}, Case{"0.2 s apart, never a gap", 2}}) {
        SCOPED_TRACE(c.name);
        auto camera = Camera(path);
        backend_->meteor_every = c.every;
        size_t most_held = 0;
        RecordingBackend* backend = backend_;
        backend_->each_frame = [&] {
            // The saver: writes what is queued and lets its frames go.
            MeteorPtr m;
            while (queue_.try_dequeue(m)) {
                m->frames.clear();
                ClearSavePending(m.get());
            }
            size_t held = 0;
            for (const auto& w : backend->made)
                if (const MeteorPtr alive = w.lock(); alive && !alive->frames.empty()) ++held;
            most_held = std::max(most_held, held);
        };
        MeteorPtrList results = camera->Detect(true, nullptr, nullptr, nullptr);
        EXPECT_EQ(results.size(), 900u / c.every + 1);  // and the one Finish gives
        EXPECT_LE(most_held, kMostOpenPieces + kMeteorQueueBacklog);
        for (size_t i = 1; i < results.size(); ++i) EXPECT_LE(results[i - 1]->eventTime, results[i]->eventTime);
    }
}

MeteorPtr Piece(double t, double duration, int x0, int x1, bool flag_b = false) {
    MeteorPtr m = MakeMeteor();
    m->eventTime = t;
    m->duration = duration;
    m->beginX = x0;
    m->endX = x1;
    m->beginY = m->endY = 100;
    m->box = {x0, 98, x1, 102};
    m->flag_b = flag_b;
    return m;
}

// B continues A and C continues B: one pass joins both into A. Pieces whose
// second flags differ are never joined.
TEST(ScanResultMerge, ChainsJoinAndFlagsKeepApart) {
    MeteorPtrList results{Piece(2.0, 0.2, 40, 60), Piece(1.0, 0.5, 0, 20), Piece(1.6, 0.3, 22, 38)};
    MergeScanResults(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]->eventTime, 1.0);
    EXPECT_EQ(results[0]->endX, 60);

    MeteorPtrList apart{Piece(1.0, 0.5, 0, 20), Piece(1.6, 0.3, 22, 38, true)};
    MergeScanResults(apart);
    EXPECT_EQ(apart.size(), 2u);
}

// Which of the pieces found so far no later piece can join, at frame time t.
TEST(ScanResultMerge, FinalPieces) {
    const double after = 21.0;
    struct Case {
        const char* name;
        double t;
        size_t final_count;
    };
    // Pieces starting at 5.0 and 1.0 chain (gap 0.5); 8.0 starts 2.5 s after them.
    for (const Case& c :
         {Case{"all young", 20.0, 0}, Case{"the first two ended 21 s ago", 26.6, 2}, Case{"all old", 29.3, 3}}) {
        SCOPED_TRACE(c.name);
        MeteorPtrList open{Piece(5.0, 0.5, 0, 20), Piece(1.0, 3.5, 0, 20), Piece(8.0, 0.2, 0, 20)};
        EXPECT_EQ(FinalScanPieces(open, c.t, after), c.final_count);
        EXPECT_EQ(open[0]->eventTime, 1.0);
    }
    // A run without a 1 s gap: beyond the bound the earliest are final all the same.
    MeteorPtrList run;
    for (size_t i = 0; i < kMostOpenPieces + 3; ++i) run.push_back(Piece(0.5 * static_cast<double>(i), 0.1, 0, 20));
    EXPECT_EQ(FinalScanPieces(run, 1.0, after), 3u);
}

}  // namespace
