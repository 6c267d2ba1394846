// The way of a delivered frame to the preview and the detector: one copy out
// of the plug-in's buffer, each plane reduced at most once, the same pixels
// as a route that copies at every step.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "capture/frame_queue.h"
#include "tests/capture/fake_camera.h"
#include "tests/capture/cam_test_view.h"

namespace {

struct RouteCase {
    const char* name;
    int32_t format;  // FRAME_FORMAT_GRAY8 or FRAME_FORMAT_BGR24
    bool color;
    float downscale;
    uint64_t downscales;   // per frame
    bool previewIsQueued;  // the preview and the detector share one bundle
    int32_t queuedFormat;
};

bool SamePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format || !a.data || !b.data) return false;
    for (uint64_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), a.RowBytes()) != 0) return false;
    return true;
}

TEST(FrameRoute, OneCopyOneReductionPerPlaneAndTheSamePixels) {
    const RouteCase cases[] = {
        {"gray", FRAME_FORMAT_GRAY8, false, 1.0f, 0, true, FrameFormat::GRAY8},
        {"gray camera, colour source", FRAME_FORMAT_BGR24, false, 1.0f, 0, false, FrameFormat::GRAY8},
        {"colour", FRAME_FORMAT_BGR24, true, 1.0f, 0, true, FrameFormat::BGR24},
        {"gray reduced", FRAME_FORMAT_GRAY8, false, 2.0f, 1, true, FrameFormat::GRAY8},
        {"gray reduced by 1.5", FRAME_FORMAT_GRAY8, false, 1.5f, 1, true, FrameFormat::GRAY8},
        {"colour reduced", FRAME_FORMAT_BGR24, true, 1.5f, 2, true, FrameFormat::GRAY8},
        {"gray camera, colour source, reduced", FRAME_FORMAT_BGR24, false, 2.0f, 2, false, FrameFormat::GRAY8},
    };
    FakeCameraRig rig;
    for (const RouteCase& c : cases) {
        auto config = FakeCameraConfig("cam0");
        config.color = c.color;
        config.downscale = c.downscale;
        auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        const int w = 60, h = 45, channels = c.format == FRAME_FORMAT_BGR24 ? 3 : 1;
        std::vector<uint8_t> pixels(size_t(w * h * channels));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 37 + i / 7) & 0xff);

        // An earlier frame, its views made and let go: the frame checked below
        // comes in the bundles it leaves behind, and must show none of it.
        const std::vector<uint8_t> earlier(pixels.size(), 0x5a);
        CamTestView::SetRunning(*camera, true);
        camera->OnFrame(earlier.data(), w * channels, w, h, c.format);
        CamTestView::SetRunning(*camera, false);
        {
            auto shown = camera->TakePreview();
            std::shared_ptr<FrameBundle> taken;
            ASSERT_TRUE(CamTestView::TakeQueuedFrame(*camera, taken)) << c.name;
            for (FrameBundle* b : {shown.get(), taken.get()}) {
                b->Gray();
                b->Bgr();
            }
        }

        const FrameRouteCounts before = ReadFrameRouteCounts();
        CamTestView::SetRunning(*camera, true);  // as while capture runs, without a detection thread
        camera->OnFrame(pixels.data(), w * channels, w, h, c.format);
        CamTestView::SetRunning(*camera, false);
        const FrameRouteCounts after = ReadFrameRouteCounts();
        EXPECT_EQ(after.frames - before.frames, 1u) << c.name;
        EXPECT_EQ(after.copies - before.copies, 1u) << c.name;
        EXPECT_EQ(after.downscales - before.downscales, c.downscales) << c.name;

        auto preview = camera->TakePreview();
        std::shared_ptr<FrameBundle> queued;
        ASSERT_TRUE(CamTestView::TakeQueuedFrame(*camera, queued)) << c.name;
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview == queued, c.previewIsQueued) << c.name;
        EXPECT_EQ(queued->format, c.color && c.downscale <= 1.0f ? c.format : c.queuedFormat) << c.name;

        // The copying route: views of a fresh bundle, each reduced on its own.
        auto reference = MakeFrameBundle(pixels.data(), w * channels, w, h, c.format);
        const Image wantGray = DownscaleView(reference->Gray(), c.downscale);
        const Image wantBgr = DownscaleView(reference->Bgr(), c.downscale);
        EXPECT_TRUE(SamePixels(queued->Gray(), wantGray)) << c.name;
        EXPECT_TRUE(SamePixels(preview->Bgr(), wantBgr)) << c.name;
        if (c.color) {
            EXPECT_TRUE(SamePixels(queued->Bgr(), wantBgr)) << c.name;
        }
    }
}

// A camera that withheld damaged frames marks the next one it delivers, and
// one that let a frame go on changing as damage does marks that: the marks
// reach detection on the next frame queued, skipped frames or not, and the
// frame's code is read without them.
TEST(FrameRoute, AFrameAfterWithheldOnesReachesDetectionMarked) {
    FakeCameraRig rig;
    auto config = FakeCameraConfig("cam0");
    config.skip = 1;  // every second frame goes on
    auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    const int w = 8, h = 4;
    const std::vector<uint8_t> pixels(size_t(w * h), 40);
    const int32_t gray = FRAME_FORMAT_GRAY8, resumed = FRAME_FORMAT_GRAY8 | FRAME_FLAG_RESUMED,
                  unsettled = FRAME_FORMAT_GRAY8 | FRAME_FLAG_UNSETTLED;
    // Queued: frames 0, 2, 4, 6, 8; the mark on skipped frame 3 goes to
    // frame 4, the one on frame 8 stays there.
    const int32_t codes[] = {gray, gray, gray, resumed, gray, unsettled, gray, gray, unsettled};
    CamTestView::SetRunning(*camera, true);
    for (int32_t code : codes) camera->OnFrame(pixels.data(), w, w, h, code);
    CamTestView::SetRunning(*camera, false);
    std::vector<bool> resumed_marks, unsettled_marks;
    for (std::shared_ptr<FrameBundle> frame; CamTestView::TakeQueuedFrame(*camera, frame);) {
        EXPECT_EQ(frame->format, FrameFormat::GRAY8);
        resumed_marks.push_back(frame->resumed);
        unsettled_marks.push_back(frame->unsettled);
    }
    EXPECT_EQ(resumed_marks, (std::vector<bool>{false, false, true, false, false}));
    EXPECT_EQ(unsettled_marks, (std::vector<bool>{false, false, false, true, true}));
}

// While the detector holds frames for tracked objects and meteors keep theirs
// until saved, the camera's bundles stay in use by the hundred; once let go
// they are all there for the next frames, which then take no fresh memory.
TEST(FrameRoute, BundlesHeldByTheDetectorAndMeteorsComeBackToThePool) {
    FakeCameraRig rig;
    for (float downscale : {1.0f, 2.0f}) {
        auto config = FakeCameraConfig("cam0");
        config.downscale = downscale;
        auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        const int w = 16, h = 12;
        std::vector<uint8_t> pixels(size_t(w * h), 40);
        constexpr int kHeld = 200;  // a pending meteor's frames and the detector's
        std::vector<std::weak_ptr<FrameBundle>> seen;
        {
            std::vector<std::shared_ptr<FrameBundle>> held;
            CamTestView::SetRunning(*camera, true);
            for (int i = 0; i < kHeld; ++i) {
                camera->OnFrame(pixels.data(), w, w, h, FRAME_FORMAT_GRAY8);
                std::shared_ptr<FrameBundle> queued;
                ASSERT_TRUE(CamTestView::TakeQueuedFrame(*camera, queued));
                held.push_back(queued);
                seen.push_back(queued);
            }
            CamTestView::SetRunning(*camera, false);
            camera->TakePreview();
        }
        int kept = 0;
        for (const auto& bundle : seen) kept += bundle.expired() ? 0 : 1;
        EXPECT_EQ(kept, kHeld) << downscale;
    }
}

TEST(FrameQueue, WakeEndsAWaitWithoutATimeLimit) {
    FrameQueue queue;
    std::shared_ptr<FrameBundle> frame;
    std::thread waker([&] { queue.Wake(); });
    EXPECT_FALSE(queue.WaitDequeue(frame));
    waker.join();
    // One wake ends one wait; a queued frame is taken before the wake is seen.
    ASSERT_TRUE(queue.TryEnqueue(std::make_shared<FrameBundle>(Image(4, 4, ImageFormatGray8), FrameFormat::GRAY8)));
    queue.Wake();
    EXPECT_TRUE(queue.WaitDequeue(frame));
    EXPECT_NE(frame, nullptr);
    EXPECT_FALSE(queue.WaitDequeue(frame, std::chrono::microseconds(0)));
    EXPECT_FALSE(queue.WaitDequeue(frame, std::chrono::microseconds(1000)));  // the wake was used
}

}  // namespace
