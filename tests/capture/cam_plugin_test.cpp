// The camera object driving the threaded fake camera plug-in, loaded by the
// real plug-in manager.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"
#include "tests/capture/fake_camera.h"
#include "tests/support/log_capture.h"
#include "tests/support/sky_scene.h"
#include "tests/capture/cam_test_view.h"

namespace {

using namespace std::chrono_literals;

// Polls `done` for up to 60 s: a deadline for a hang, not a measure of speed.
template <class F>
bool Eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(CamPlugin, FramesAt30FpsReachTheDetectorInOrder) {
    FakeCameraRig rig;
    ASSERT_NE(rig.Entry(), nullptr);
    RecordingBackend* detector = nullptr;
    auto camera = rig.Make(FakeCameraConfig("cam0", R"({"frames":31})"), &detector);
    ASSERT_TRUE(camera->Start());
    EXPECT_TRUE(camera->Running());
    // On a loaded machine a frame may find the queue full; it is then counted.
    ASSERT_TRUE(Eventually([&] { return detector->FrameCount() + camera->Counters().frames_dropped == 31; }));
    camera->Stop(false);
    const std::vector<int> seen = detector->Indices();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << "frames arrive in order";
    EXPECT_LT(seen.back(), 31);
    EXPECT_EQ(camera->Counters().frames_queued, 0);
    EXPECT_EQ(camera->Counters().frame_bytes_queued, 0u);
    // A full window of 30 used frames gives a rate.
    EXPECT_GT(camera->MeasuredFps(), 0.0f);
}

TEST(CamPlugin, FullQueueDropsTheIncomingFrameAndCountsIt) {
    LogCapture log;
    FakeCameraRig rig;
    RecordingBackend* detector = nullptr;
    auto config = FakeCameraConfig("cam0", R"({"frames":20})");
    config.fps = 200;
    auto camera = rig.Make(config, &detector);
    detector->Block();
    // Whatever fails below, the detector must be released before the camera joins its thread.
    struct Unblock {
        RecordingBackend* d;
        ~Unblock() { d->Release(); }
    } unblock{detector};
    ASSERT_TRUE(camera->Start());
    // One frame sits in the blocked detector, eight wait, eleven are dropped.
    ASSERT_TRUE(Eventually([&] { return camera->Counters().frames_dropped == 11; }))
        << camera->Counters().frames_dropped << " queued " << camera->Counters().frames_queued << " seen "
        << detector->FrameCount();
    EXPECT_EQ(camera->Counters().frames_queued, 8);
    EXPECT_EQ(camera->QueuedFrames(), 8u);
    EXPECT_GT(camera->Counters().frame_bytes_queued, 0u);
    detector->Release();
    ASSERT_TRUE(detector->WaitFrames(9));
    camera->Stop(false);
    EXPECT_EQ(detector->Indices(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const auto warnings = log.With("warning|Frame queue full on cam id=7 name='cam0', dropped incoming frame ");
    ASSERT_EQ(warnings.size(), 10u);  // drops 1 to 10 are logged, the 11th is not
    EXPECT_EQ(warnings[0], "(cap=8, queued~=8, dropped_total=1)");
}

TEST(CamPlugin, SkipKeepsEveryNthFrame) {
    struct Case {
        uint32_t skip;
        int frames;
        std::vector<int> used;
    } cases[] = {{0, 5, {0, 1, 2, 3, 4}},
                 {2, 12, {0, 3, 6, 9}},
                 {1, 6, {0, 2, 4}},
                 {0xffffffffu, 5, {0}}};  // skip + 1 wraps in 32 bits; it must not divide by zero
    for (const Case& c : cases) {
        FakeCameraRig rig;
        RecordingBackend* detector = nullptr;
        auto config = FakeCameraConfig("cam0", "{\"frames\":" + std::to_string(c.frames) + "}");
        config.fps = 200;
        config.skip = c.skip;
        auto camera = rig.Make(config, &detector);
        ASSERT_TRUE(camera->Start());
        ASSERT_TRUE(detector->WaitFrames(c.used.size()));
        // Let the plug-in deliver the rest of its frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * c.frames + 50));
        camera->Stop(false);
        EXPECT_EQ(detector->Indices(), c.used) << "skip=" << c.skip;
        if (c.skip)
            EXPECT_EQ(camera->skip_counter, uint32_t(c.frames)) << c.skip;
        else
            EXPECT_EQ(camera->skip_counter, 0u);
    }
}

TEST(CamPlugin, StopEndsCaptureAndJoinsTheDetectionThread) {
    FakeCameraRig rig;
    RecordingBackend* detector = nullptr;
    auto camera = rig.Make(FakeCameraConfig("cam0"), &detector);  // no frame limit
    ASSERT_TRUE(camera->Start());
    ASSERT_TRUE(detector->WaitFrames(3));
    const auto begin = std::chrono::steady_clock::now();
    camera->Stop(false);
    const double stop_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    RecordProperty("stop_ms", std::to_string(stop_ms));
    EXPECT_FALSE(camera->Running());
    EXPECT_FALSE(camera->opened);
    EXPECT_FALSE(CamTestView::HasDetectionThread(*camera));
    const size_t seen = detector->FrameCount();
    std::this_thread::sleep_for(100ms);  // three frame periods
    EXPECT_EQ(detector->FrameCount(), seen);
    // Stopped cameras refuse to start until the request is cleared.
    EXPECT_FALSE(camera->Start());
    EXPECT_TRUE(camera->ResetStopRequest());
    ASSERT_TRUE(camera->Start());
    ASSERT_TRUE(detector->WaitFrames(seen + 2));
    camera->Stop(false);
}

TEST(CamPlugin, StopRequestBeforeStartKeepsTheDeviceClosed) {
    FakeCameraRig rig;
    auto camera = rig.Make(FakeCameraConfig("cam0"), nullptr);
    EXPECT_FALSE(camera->RequestStop());
    EXPECT_FALSE(camera->Start());
    EXPECT_FALSE(camera->opened);
    EXPECT_FALSE(camera->Running());
    EXPECT_TRUE(camera->ResetStopRequest());
    EXPECT_TRUE(camera->Start());
    EXPECT_TRUE(camera->opened);
    camera->Stop(false);
}

TEST(CamPlugin, FailedOpenIsLoggedWithoutThePassword) {
    LogCapture log;
    FakeCameraRig rig;
    auto config = FakeCameraConfig("cam0");
    config.device = "rtsp://admin:hunter2@fail-open/stream";
    auto camera = rig.Make(config, nullptr);
    EXPECT_FALSE(camera->Start());
    EXPECT_FALSE(camera->opened);
    const auto errors = log.With("error|");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0],
        "CamPlugin: failed to open 'rtsp://admin:***@fail-open/stream' (type=FAKE, status=4, error=no such device)");
}

TEST(CamPlugin, FailedStartClosesTheDeviceAndJoinsTheThread) {
    LogCapture log;
    FakeCameraRig rig;
    auto camera = rig.Make(FakeCameraConfig("fail-start"), nullptr);
    EXPECT_FALSE(camera->Start());
    EXPECT_FALSE(camera->Running());
    EXPECT_FALSE(camera->opened);
    EXPECT_FALSE(CamTestView::HasDetectionThread(*camera));
    EXPECT_EQ(
        log.With("error|"),
        (std::vector<std::string>{"CamPlugin: failed to start capture (type=FAKE, status=4, error=stream refused)"}));
}

TEST(CamPlugin, WithoutAContextStartFailsWithoutCallingThePlugin) {
    LogCapture log;
    FakeCameraRig rig;
    CameraPluginEntry broken = *rig.Entry();
    broken.table.create = nullptr;
    CamPlugin camera(FakeCameraConfig("cam0"), &rig.queue, StationCfg{}, &broken, nullptr);
    EXPECT_EQ(camera.ctx, nullptr);
    EXPECT_FALSE(camera.Start());
    EXPECT_EQ(log.With("error|"), (std::vector<std::string>{"CamPlugin: plugin 'FAKE' has no v1 create function",
                                                            "CamPlugin: no plugin context for type 'FAKE'"}));
}

TEST(CamPlugin, InvalidCameraOptionsFallBackToTheBaseObject) {
    LogCapture log;
    FakeCameraRig rig;
    RecordingBackend* detector = nullptr;
    auto camera = rig.Make(FakeCameraConfig("cam0", "{broken"), &detector);
    ASSERT_TRUE(camera->Start());
    ASSERT_TRUE(detector->WaitFrames(1));
    camera->Stop(false);
    const auto warnings = log.With("warning|CamPlugin: ignoring invalid camera options for 'cam0' (type=FAKE): ");
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(CamPlugin, DownscaledPreviewIsBgrAndTheQueuedFrameGray) {
    FakeCameraRig rig;
    auto config = FakeCameraConfig("cam0");
    config.downscale = 1.5f;
    auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    std::vector<uint8_t> bgr(1920 * 1080 * 3, 90);
    CamTestView::SetRunning(*camera, true);  // as while capture runs, without a detection thread
    camera->OnFrame(bgr.data(), 1920 * 3, 1920, 1080, FRAME_FORMAT_BGR24);
    CamTestView::SetRunning(*camera, false);
    auto preview = camera->TakePreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->Bgr().width, 1280u);
    EXPECT_EQ(preview->Bgr().height, 720u);
    EXPECT_EQ(preview->format, FrameFormat::BGR24);
    EXPECT_EQ(camera->TakePreview(), nullptr);  // taken until the next used frame
    std::shared_ptr<FrameBundle> queued;
    ASSERT_TRUE(CamTestView::TakeQueuedFrame(*camera, queued));
    EXPECT_EQ(queued->format, FrameFormat::GRAY8);
    EXPECT_EQ(queued->Gray().width, 1280u);
    EXPECT_EQ(queued->Gray().height, 720u);
    EXPECT_EQ(queued->Gray().data[0], 90);
}

TEST(CamPlugin, BadGeometryIsDroppedBeforeAnyByteIsRead) {
    FakeCameraRig rig;
    auto camera = std::make_shared<CamPlugin>(FakeCameraConfig("cam0"), &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    uint8_t pixel[4] = {1, 2, 3, 4};
    CamTestView::SetRunning(*camera, true);
    camera->OnFrame(pixel, 1, 2, 2, FRAME_FORMAT_GRAY8);   // stride below the row
    camera->OnFrame(pixel, 4, -1, 1, FRAME_FORMAT_GRAY8);  // negative width
    camera->OnFrame(nullptr, 4, 4, 1, FRAME_FORMAT_GRAY8);
    CamTestView::SetRunning(*camera, false);
    EXPECT_EQ(camera->QueuedFrames(), 0u);
}

TEST(CamPlugin, MaskIsReducedWithTheCameraAndBinarised) {
    const std::string path = testing::TempDir() + "/cam_mask_test.pgm";
    {
        Image grey(8, 4, ImageFormatGray8);
        for (uint64_t y = 0; y < 4; ++y)
            for (uint64_t x = 0; x < 8; ++x) grey.Row(y)[x] = uint8_t(x < 4 ? 100 : 200);
        ASSERT_TRUE(SaveImageFile(path, grey, 2, 0));
    }
    FakeCameraRig rig;
    for (const char* type : {"", "RMS_NATIVE"}) {
        auto config = FakeCameraConfig("cam0");
        config.width = 8;  // the mask is made at the frame size
        config.height = 4;
        config.mask = path;
        config.downscale = 2.0f;
        config.detector_type = type;
        CamPlugin camera(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        ASSERT_EQ(camera.Mask().width, 4u);
        ASSERT_EQ(camera.Mask().height, 2u);
        const bool binary = std::string(type).empty();
        EXPECT_EQ(camera.Mask().Row(0)[0], binary ? 0 : 100) << type;
        EXPECT_EQ(camera.Mask().Row(1)[3], binary ? 255 : 200) << type;
    }
    auto missing = FakeCameraConfig("cam0");
    missing.mask = path + ".absent";
    CamPlugin camera(missing, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    EXPECT_TRUE(camera.Mask().Empty());
}

// A mask that cannot be used is named in the log with the reason; a header
// declaring a huge image is refused before anything is decoded.
TEST(CamPlugin, UnusableMasksAreLoggedWithTheirReason) {
    const std::string dir = testing::TempDir() + "/cam_masks";
    std::filesystem::create_directories(dir + "/folder.png");
    std::ofstream(dir + "/garbage.png") << "not an image at all";
    // A PGM header for 32768 x 32768 pixels followed by a few bytes.
    std::ofstream(dir + "/huge.pgm") << "P5\n32768 32768\n255\n" << std::string(1024, '\0');
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {dir + "/absent.png", "file not found"},
        {dir + "/folder.png", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir + "/garbage.png", "not a readable image"},
        {dir + "/huge.pgm", "declares 32768x32768 pixels, more than any camera frame"},
    };
    FakeCameraRig rig;
    for (const Case& k : cases) {
        LogCapture log;
        auto config = FakeCameraConfig("roof");
        config.mask = k.path;
        const auto began = std::chrono::steady_clock::now();
        CamPlugin camera(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << k.path;
        EXPECT_TRUE(camera.Mask().Empty()) << k.path;
        EXPECT_EQ(log.With("warning|Camera 'roof' mask '" + k.path + "' not used: " + k.reason).size(), 1u) << k.path;
    }
    std::filesystem::remove_all(dir);
}

// A PNG of `width` x `height` 16-bit RGBA pixels as its header declares
// them; the data chunk holds nothing, as nothing may be decoded.
std::string SixteenBitRgbaPngHeader(uint32_t width, uint32_t height) {
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    std::string png = "\x89PNG\r\n\x1a\n";
    png += be32(13) + "IHDR" + be32(width) + be32(height) + std::string{char(16), char(6), 0, 0, 0} + be32(0);
    png += be32(2) + "IDAT" + std::string{char(0x78), char(0x9c)} + be32(0);
    png += be32(0) + "IEND" + be32(0);
    return png;
}

// A mask of another size than the frames the camera asks for is refused
// from its header, before it is decoded; so is one whose decode alone would
// take hundreds of MB. Without a requested size the first frame tells.
TEST(CamPlugin, MaskOfAnotherSizeThanTheFramesIsRefusedBeforeDecoding) {
    const std::string dir = testing::TempDir() + "/cam_mask_size";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(SaveImageFile(dir + "/small.pgm", Image(32, 24, ImageFormatGray8), 2, 0));
    std::ofstream(dir + "/deep.png", std::ios::binary) << SixteenBitRgbaPngHeader(8192, 8192);
    struct Case {
        std::string path;
        int32_t width, height;  // requested frame size; 0 x 0 the device's own
        const char* reason;
    };
    const Case cases[] = {
        {dir + "/small.pgm", 64, 48, "is 32x24 but the camera's frames are 64x48"},
        {dir + "/deep.png", 64, 48, "is 8192x8192 but the camera's frames are 64x48"},
        {dir + "/deep.png", 0, 0, "declares 8192x8192 pixels of 8 bytes, too large to decode"},
    };
    FakeCameraRig rig;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        LogCapture log;
        auto config = FakeCameraConfig("roof");
        config.width = k.width;
        config.height = k.height;
        config.mask = k.path;
        CamPlugin camera(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        EXPECT_TRUE(camera.Mask().Empty());
        EXPECT_EQ(log.With("warning|Camera 'roof' mask '" + k.path + "' not used: " + k.reason).size(), 1u)
            << log.Text();
    }
    std::filesystem::remove_all(dir);
}

// A mask of the requested size on a device that delivers another is
// reported once, at the first frame.
TEST(CamPlugin, MaskOfAnotherSizeThanTheDeliveredFramesIsReported) {
    const std::string path = testing::TempDir() + "/cam_mask_size.pgm";
    ASSERT_TRUE(SaveImageFile(path, Image(32, 24, ImageFormatGray8), 2, 0));
    LogCapture log;
    FakeCameraRig rig;
    auto config = FakeCameraConfig("roof");  // frames of 64 x 48
    config.width = 0;
    config.height = 0;
    config.mask = path;
    RecordingBackend* backend = nullptr;
    auto camera = rig.Make(config, &backend);
    ASSERT_TRUE(camera->Start());
    ASSERT_TRUE(backend->WaitFrames(3));
    camera->Stop(false);
    EXPECT_EQ(log.With("warning|Camera 'roof' mask '" + path + "' is 32x24 but its frames are 64x48").size(), 1u)
        << log.Text();
}

TEST(CamPlugin, UnavailableDetectorPluginsFallBackToTheBuiltInDetector) {
    LogCapture log;
    FakeCameraRig rig;
    auto config = FakeCameraConfig("cam0");
    config.detector_type = "NOPE";
    CamPlugin none(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    CamPlugin missing(config, &rig.queue, StationCfg{}, rig.Entry(), &rig.plugins.detector);
    EXPECT_EQ(CamTestView::Backend(none)->PreferredInputFormat(), 0);
    EXPECT_EQ(CamTestView::Backend(missing)->PreferredInputFormat(), 0);
    EXPECT_EQ(log.With("warning|"),
              (std::vector<std::string>{"Detector plugin 'NOPE' requested for camera 'cam0' but detector registry is "
                                        "unavailable, falling back to builtin",
                                        "Detector plugin 'NOPE' not found, falling back to builtin"}));
}

}  // namespace

namespace {

// A 320 x 240 camera at 25 fps with the built-in detector and the shortest
// hold (1 s), on the fake camera with `options`.
std::shared_ptr<CamPlugin> SkyCamera(FakeCameraRig& rig, const std::string& options) {
    auto config = FakeCameraConfig("sky", options);
    config.width = 320;
    config.height = 240;
    config.fps = 25;
    config.timeLimit = 1.0f;
    return std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
}

// The whole live road with the built-in detector: a meteor in the fake
// camera's sky comes out of the camera onto the meteor queue.
TEST(CamPluginBuiltin, SkyMeteorReachesTheMeteorQueue) {
    FakeCameraRig rig;
    auto camera = SkyCamera(rig, R"({"sky_meteor":true})");
    ASSERT_TRUE(camera->Start());
    std::vector<MeteorPtr> got;
    EXPECT_TRUE(Eventually([&] {
        DrainQueue(rig.queue, &got);
        return !got.empty();
    })) << "no meteor within a minute";
    camera->Stop(false);
    DrainQueue(rig.queue, &got);
    ASSERT_EQ(got.size(), 1u);
    const auto& m = *got[0];
    EXPECT_EQ(m.camid, 7);
    EXPECT_FLOAT_EQ(m.fps, 25.0f);
    const double tol = 300.0 / 25 * 1.5 + 4;
    EXPECT_NEAR(m.beginX, 60, tol);
    EXPECT_NEAR(m.beginY, 60, tol);
    // The span runs between the times detection took the frames, which a busy
    // machine stretches or squeezes: only that it is a span is the detector's.
    EXPECT_GT(m.duration, 0.0);
    ASSERT_FALSE(m.frames.empty());
    // The meteor shares the camera's frames until it is saved; nothing was copied for it.
    for (const auto& f : m.frames) {
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->bundle, nullptr);
        EXPECT_NE(f->image.data, nullptr);
    }
}

// The stream stops right after the meteor (end of stream, a stall, a long
// reconnect): the meteor the detector holds is released once the hold has
// passed in wall-clock time, not at the next frame, which may never come.
TEST(CamPluginBuiltin, StalledStreamReleasesTheHeldMeteorAfterTheHold) {
    FakeCameraRig rig;
    // 40 frames at 25 fps: the meteor flies from 0.8 s to 1.4 s, then nothing.
    auto camera = SkyCamera(rig, R"({"sky_meteor":true,"frames":40})");
    ASSERT_TRUE(camera->Start());
    std::vector<MeteorPtr> got;
    const auto arrived = [&] {
        DrainQueue(rig.queue, &got);
        return !got.empty();
    };
    // No frame follows the last one: only the hold running out in wall-clock
    // time can release the meteor while the camera still runs.
    EXPECT_TRUE(Eventually(arrived)) << "the held meteor was never released";
    EXPECT_TRUE(camera->Running()) << "released while the camera still runs, not by the stop";
    camera->Stop(false);
    DrainQueue(rig.queue, &got);
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace

namespace {

// The bracket of one frame's hand-over to the camera, on the steady clock
// that frames are stamped with and on the wall clock that saved meteors carry.
struct Delivery {
    double before = 0.0;
    double after = 0.0;
    double wall_before = 0.0;
    double wall_after = 0.0;
};

// Hands one gray frame to the camera as its plug-in's capture thread would.
Delivery Deliver(CamPlugin& camera, const uint8_t* pixels, int stride, int width, int height) {
    Delivery d;
    // A millisecond's slack for the turn from the steady clock into wall time.
    d.wall_before = UnixNow() - 0.001;
    d.before = SteadySeconds();
    camera.OnFrame(pixels, stride, width, height, FRAME_FORMAT_GRAY8);
    d.after = SteadySeconds();
    d.wall_after = UnixNow() + 0.001;
    return d;
}

// Index of the first delivery whose wall-clock bracket holds `t`, or -1.
int DeliveredAtWall(const std::vector<Delivery>& delivered, double t) {
    for (size_t i = 0; i < delivered.size(); ++i)
        if (delivered[i].wall_before <= t && t <= delivered[i].wall_after) return int(i);
    return -1;
}

// An IP camera hands over several frames at once. Each keeps the time it was
// delivered, and the detection thread works a burst off at once instead of
// one frame per frame period (here a whole second), losing none of a burst
// shorter than its queue.
TEST(CamPlugin, BurstsKeepTheirDeliveredTimesAndAreWorkedOffAtOnce) {
    FakeCameraRig rig;
    RecordingBackend* detector = nullptr;
    auto config = FakeCameraConfig("burst", R"({"frames":-1})");  // the test delivers
    config.fps = 1;
    auto camera = rig.Make(config, &detector);
    ASSERT_TRUE(camera->Start());
    std::vector<uint8_t> pixels(64 * 48, 16);
    std::vector<Delivery> delivered;
    for (size_t burst : {7, 7, 7, 4}) {
        for (size_t i = 0; i < burst; ++i) {
            pixels[0] = uint8_t(delivered.size());
            delivered.push_back(Deliver(*camera, pixels.data(), 64, 64, 48));
        }
        ASSERT_TRUE(detector->WaitFrames(delivered.size()))
            << "a burst of " << burst << " frames was not worked off within 5 s; " << detector->FrameCount() << " of "
            << delivered.size() << " frames seen";
    }
    camera->Stop(false);
    ASSERT_EQ(delivered.size(), 25u);
    EXPECT_EQ(camera->Counters().frames_dropped, 0u);
    std::vector<int> all(25);
    for (int i = 0; i < 25; ++i) all[size_t(i)] = i;
    EXPECT_EQ(detector->Indices(), all);
    const std::vector<double> times = detector->Times();
    ASSERT_EQ(times.size(), 25u);
    double late = 0.0;
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_GE(times[i], delivered[i].before) << "frame " << i;
        EXPECT_LE(times[i], delivered[i].after) << "frame " << i << " stamped after it was delivered";
        late = std::max(late, times[i] - delivered[i].after);
    }
    RecordProperty("latest_stamp_after_delivery_ms", std::to_string(late * 1000.0));
}

}  // namespace

namespace {

// The live road with the built-in detector, fed as an IP camera at 25 fps
// feeds it: five frames at once every 200 ms, burst `late_burst` held back
// `held_back` more. The saved meteor begins and ends at wall-clock times the
// camera delivered, and every point of its track carries the time its frame
// was delivered.
void CheckMeteorFromBursts(int late_burst, std::chrono::milliseconds held_back) {
    FakeCameraRig rig;
    auto camera = SkyCamera(rig, R"({"frames":-1})");  // the test delivers
    ASSERT_TRUE(camera->Start());

    sky_scene::SkyConfig sky;
    sky.width = 320;
    sky.height = 240;
    sky.fps = 25;
    sky.seed = 5;
    sky_scene::SkyScene scene(sky);
    scene.meteors.push_back(sky_scene::FakeCameraMeteor());  // frames 20 to 35

    // Rendered beforehand, so that a burst's frames come together however
    // busy the machine is.
    std::vector<Image> frames;
    for (int frame = 0; frame < 60; ++frame) frames.push_back(scene.Render(frame));
    // Bursts start at frames 3, 8, 13, ...: the meteor's first and last
    // frames come in the middle of a burst.
    std::vector<Delivery> delivered;
    const auto began = std::chrono::steady_clock::now();
    for (int burst = 0, frame = 0; frame < 60; ++burst) {
        std::this_thread::sleep_until(began + burst * 200ms + (burst == late_burst ? held_back : 0ms));
        for (int k = 0; k < (burst == 0 ? 3 : 5) && frame < 60; ++k, ++frame) {
            const Image& image = frames[size_t(frame)];
            delivered.push_back(Deliver(*camera, image.data, int(image.stride), 320, 240));
        }
        ASSERT_TRUE(Eventually([&] { return camera->QueuedFrames() == 0; })) << "burst " << burst << " not taken";
    }
    std::vector<MeteorPtr> got;
    EXPECT_TRUE(Eventually([&] {
        DrainQueue(rig.queue, &got);
        return !got.empty();
    }));
    camera->Stop(false);
    DrainQueue(rig.queue, &got);
    EXPECT_EQ(camera->Counters().frames_dropped, 0u);
    ASSERT_EQ(got.size(), 1u);
    const auto& m = *got[0];
    const int first = DeliveredAtWall(delivered, m.eventTime);
    const int last = DeliveredAtWall(delivered, m.eventTime + m.duration);
    EXPECT_GE(first, 0) << "begins at " << std::fixed << m.eventTime << ", when no frame was delivered";
    EXPECT_GE(last, 0) << "ends at " << std::fixed << m.eventTime + m.duration << ", when no frame was delivered";
    EXPECT_NEAR(first, 20, 3);
    EXPECT_NEAR(last, 35, 3);
    ASSERT_FALSE(m.trajectory.empty());
    for (const auto& p : m.trajectory)
        EXPECT_GE(DeliveredAtWall(delivered, p.time), 0) << "track point at " << std::fixed << p.time;
    // How long after its frame's delivery each point was stamped, at worst.
    double late = 0.0;
    for (const auto& p : m.trajectory)
        for (auto d = delivered.rbegin(); d != delivered.rend(); ++d)
            if (d->wall_before <= p.time) {
                late = std::max(late, p.time - d->wall_after);
                break;
            }
    ::testing::Test::RecordProperty("latest_track_stamp_after_delivery_ms", std::to_string(late * 1000.0));
    ::testing::Test::RecordProperty("duration_s", std::to_string(m.duration));
    if (first >= 0 && last >= 0)
        ::testing::Test::RecordProperty("frames", std::to_string(first) + "-" + std::to_string(last));
}

TEST(CamPluginBuiltin, MeteorFromBurstsCarriesTheDeliveredTimes) {
    CheckMeteorFromBursts(-1, 0ms);
}

// A network stall: the burst with the meteor's frames 28-32 comes 0.37 s
// after the one before, all stamped at once. The track is followed across
// the wait, and the burst's first frames, followed apart, are no second event.
TEST(CamPluginBuiltin, ABurstThatComesLateInTheMiddleOfAMeteorGivesOneEvent) {
    CheckMeteorFromBursts(6, 170ms);
}

}  // namespace
