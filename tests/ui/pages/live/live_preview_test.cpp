// The Live page's picture: colour order, one conversion per frame, the
// stalled state, the toolbar's state and the Output button.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/camera_folders.h"
#include "app/one_shot_capture.h"
#include "tests/ui/pages/live/live_rig.h"
#include "ui/pages/live/live_toolbar.h"
#include "tests/capture/cam_test_view.h"

namespace {

// Checks what the Live page shows of a camera: its picture, how it behaves when frames stop, the
// state in the toolbar and the folder button. The picture is followed to its two ends, the texture
// calls recorded by the test interface and the shared preview image, which must be read under its
// mutex. Device strings choose the fixture's behaviour, and a hold file stops the frames of a
// running camera on demand. The state badge is also tested on cameras that are never started, with
// their flags set by hand.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// For rows without padding. With width 64, the pixel at x 4, y 30 starts at byte (30 * 64 + 4) * 3
// = 5772.
Rgb PixelOf(const std::vector<uint8_t>& tight, int width, int x, int y) {
    const size_t at = (size_t(y) * width + x) * 3;
    return {tight[at], tight[at + 1], tight[at + 2]};
}

class LivePreviewPage : public LiveRig {
protected:
    // Counts every recorded upload, the first full one and the later updates in place.
    size_t Uploads() { return ui_.TextureCalls().images.size(); }
};

// The fixture's eight bars, left to right.
TEST_F(LivePreviewPage, ColourBarsReachTextureAndPreviewImageInRgbOrder) {
    const std::shared_ptr<CamPlugin> camera = AddRunning("Roof", "bars");
    ASSERT_TRUE(FramesUntil([&] { return Uploads() > 0; }));
    {
        // The preview names the camera it shows.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        EXPECT_EQ(PreviewImageCameraId, camera->Config().id);
        EXPECT_GE(PreviewImageCameraId, 0);
    }
    const TextureImageCall& upload = ui_.TextureCalls().images.back();
    ASSERT_EQ(upload.width, 64);
    ASSERT_EQ(upload.height, 48);
    // Swapping red and blue would exchange yellow with cyan and red with blue. White, green,
    // magenta and black would look the same, so those four bars alone could not show a wrong
    // order.
    const Rgb expected[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    for (int bar = 0; bar < 8; ++bar) {
        // Eight bars over 64 pixels are 8 wide, and adding 4 lands in the middle of each: bar 2 is
        // read at x 20.
        const int x = bar * 8 + 4;
        EXPECT_EQ(PixelOf(upload.rgb, 64, x, 30), expected[bar]) << "bar " << bar;
        std::lock_guard<std::mutex> lock(UiDataMutex);
        ASSERT_EQ(PreviewImage.format, ImageFormatRgb24);
        // The preview image may pad its rows, so the row is found by its stride and not by width
        // times 3.
        const uint8_t* p = PreviewImage.data + 30 * PreviewImage.stride + x * 3;
        EXPECT_EQ((Rgb{p[0], p[1], p[2]}), expected[bar]) << "bar " << bar;
    }
}

// A gray camera's frame reaches the texture and the preview image with its
// levels in all three channels, without a colour view made in the bundle.
TEST_F(LivePreviewPage, GrayFrameReachesTheTextureAsItsLevels) {
    std::vector<uint8_t> gray(64 * 48);
    // The levels change along a row and from row to row, so a shifted or skewed copy is noticed.
    // The pixel at x 31, y 17 has index 1119 and gets 7833 + 17 = 7850, which is 170 in a byte.
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 7 + i / 64);
    const std::shared_ptr<FrameBundle> frame = MakeFrameBundle(gray.data(), 64, 64, 48, FRAME_FORMAT_GRAY8);
    ASSERT_NE(frame, nullptr);
    LivePreview preview;
    // The last argument is the camera id that the preview image must carry afterwards.
    ASSERT_TRUE(ShowPreviewFrame(preview, *frame, 640.0f, 480.0f, 5));
    EXPECT_FALSE(frame->HasBgr());
    ASSERT_FALSE(ui_.TextureCalls().images.empty());
    const TextureImageCall& upload = ui_.TextureCalls().images.back();
    ASSERT_EQ(upload.width, 64);
    ASSERT_EQ(upload.height, 48);
    for (int y : {0, 17, 47})
        for (int x : {0, 31, 63}) {
            const uint8_t v = gray[size_t(y) * 64 + x];
            EXPECT_EQ(PixelOf(upload.rgb, 64, x, y), (Rgb{v, v, v})) << x << "," << y;
        }
    std::lock_guard<std::mutex> lock(UiDataMutex);
    EXPECT_EQ(PreviewImageCameraId, 5);
    ASSERT_EQ(PreviewImage.format, ImageFormatRgb24);
    // The + 1 picks the green channel, and the stride covers any padding in the preview image.
    EXPECT_EQ(PreviewImage.data[17 * PreviewImage.stride + 31 * 3 + 1], gray[17 * 64 + 31]);
}

TEST_F(LivePreviewPage, EachNewFrameIsConvertedAndUploadedOnce) {
    const std::string hold = dir_ / "hold";
    std::shared_ptr<CamPlugin> camera = AddRunning("Roof", "bars;hold=" + hold);
    // Several uploads are needed so that there are in-place updates to check at the end.
    ASSERT_TRUE(FramesUntil([&] { return Uploads() >= 3; }));
    std::ofstream(hold).put('x');
    // Let a frame in flight land in the slot, then take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui_.Frame();
    const size_t uploads = Uploads();
    const uint64_t frames = PageState.live.preview.frames;
    // Conversions and uploads must match one to one. The five further frames bring no new picture
    // and may raise neither count.
    EXPECT_EQ(frames, uploads);
    ui_.Frames(5);
    EXPECT_EQ(Uploads(), uploads);
    EXPECT_EQ(PageState.live.preview.frames, frames);
    // After the first frame the texture is only updated in place.
    for (size_t i = 1; i < uploads; ++i) EXPECT_TRUE(ui_.TextureCalls().images[i].sub_image) << i;
}

TEST_F(LivePreviewPage, AStalledCameraShowsZeroFpsAndNoFrameThenRecovers) {
    const std::string hold = dir_ / "hold";
    AddRunning("Roof", "bars;hold=" + hold);
    // Waits for a rate as well as a picture, since the first frame alone gives no rate yet.
    ASSERT_TRUE(FramesUntil([&] { return SelectedCamera->MeasuredFps() > 0 && Uploads() > 0; }));
    ui_.Frame();
    // The exact text is looked for because a healthy "10 FPS" also contains "0 FPS".
    EXPECT_FALSE(!ui_.FindExactText("0 FPS").empty());
    EXPECT_FALSE(ui_.HasText("No frame available"));

    std::ofstream(hold).put('x');
    // Allows up to six seconds, as the camera counts as stalled only after a while without frames.
    ASSERT_TRUE(FramesUntil([&] { return ui_.HasText("No frame available"); }, 6.0));
    EXPECT_TRUE(!ui_.FindExactText("0 FPS").empty());
    EXPECT_GT(SelectedCamera->MeasuredFps(), 0.0f);                // the rate itself moves only with frames
    EXPECT_GT(ui_.CountVertices(IM_COL32(255, 255, 255, 90)), 0);  // its own picture, dimmed

    std::filesystem::remove(hold);
    ASSERT_TRUE(FramesUntil([&] { return !ui_.HasText("No frame available"); }));
    EXPECT_FALSE(!ui_.FindExactText("0 FPS").empty());
    EXPECT_EQ(ui_.CountVertices(IM_COL32(255, 255, 255, 90)), 0);
}

TEST_F(LivePreviewPage, AStalledCameraNeverShowsAnotherCamerasPicture) {
    const std::shared_ptr<CamPlugin> roof = AddRunning("Roof", "bars");
    // This camera runs but delivers no frames, so a picture on the page while it is selected can
    // only be Roof's.
    const std::shared_ptr<CamPlugin> quiet = AddRunning("Quiet", "silent");
    SelectedCamera = roof;
    ASSERT_TRUE(FramesUntil([&] { return Uploads() > 0; }));
    SelectedCamera = quiet;
    ui_.Frame();
    // Until the quiet camera counts as stalled the last picture stays.
    EXPECT_FALSE(ui_.HasText("No frame available"));
    ASSERT_TRUE(FramesUntil([&] { return ui_.HasText("No frame available"); }, 6.0));
    EXPECT_EQ(ui_.CountVertices(IM_COL32(255, 255, 255, 90)), 0);
    // An undimmed picture would be drawn in plain white. The search starts right of the sidebar,
    // which is 14 font sizes wide, and below the toolbar, where white is used for other things.
    EXPECT_EQ(ui_.CountVertices(IM_COL32_WHITE, ImRect(14 * ImGui::GetFontSize() + 1, 200, 1280, 800)), 0);
}

TEST_F(LivePreviewPage, ToolbarShowsStateTypeAndPauses) {
    // Detecting by day too: "Active" whatever the hour at the default site.
    CameraConfig config = FixtureCamera("Roof", "bars");
    config.daytimeDetect = true;
    std::string why;
    ASSERT_TRUE(AddCamera(config, "", &why)) << why;
    std::shared_ptr<CamPlugin> camera = SelectedCamera;
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Active"));
    EXPECT_TRUE(ui_.HasText("ONESHOT"));
    // Pausing turns detection off without removing the camera, and the button has to change to
    // Resume in the same step.
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconPause, "Pause")));
    EXPECT_FALSE(camera->Detecting());
    EXPECT_TRUE(ui_.HasText("Offline"));
    EXPECT_TRUE(ui_.HasText(IconLabel(kIconPlay, "Resume")));
    ASSERT_TRUE(ui_.ClickText(IconLabel(kIconPlay, "Resume")));
    EXPECT_TRUE(camera->Detecting());

    // A configuration without a type still gets a badge.
    CameraConfig untyped;
    EXPECT_STREQ(CameraTypeBadge(untyped), "OPENCV");
}

// The badge tells what the camera does: a camera whose frames the day gate
// skips, one being reconnected and one stopped are not shown as detecting.
TEST_F(LivePreviewPage, StateBadgeShowsWhatTheCameraDoes) {
    // 2026-06-21 04:00 and 16:00 UTC: noon and midnight at the default site (UTC+8).
    const double noon = 1782000000.0 + 4 * 3600, midnight = noon + 12 * 3600;
    // Two gates with the same station differ only in the time they were last asked about. The two
    // asserts below therefore also set them up: one remembers day, the other night.
    DayNightGate day, night;
    day.SetStation(StationCfg{});
    night.SetStation(StationCfg{});
    ASSERT_TRUE(day.IsDaytime(noon));
    ASSERT_FALSE(night.IsDaytime(midnight));

    CameraConfig config = FixtureCamera("Idle", "bars");
    // The rows fix which state wins. A stall or a reconnect shows as reconnecting, even when the
    // camera is not running; a camera that is stopped or paused shows as stopped; the day gate
    // matters only for one that runs and detects.
    const struct {
        bool running, detecting, reconnecting, stalled, daytime_detect;
        DayNightGate* gate;
        LiveState want;
    } cases[] = {
        {true, true, false, false, false, &night, LiveState::kDetecting},
        {true, true, false, false, false, &day, LiveState::kDaytime},
        {true, true, false, false, true, &day, LiveState::kDetecting},  // detects by day
        {true, true, false, true, false, &night, LiveState::kReconnecting},
        {false, false, true, false, false, &night, LiveState::kReconnecting},
        {false, true, false, false, false, &night, LiveState::kStopped},
        {true, false, false, false, false, &night, LiveState::kStopped},  // paused
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        CameraConfig shaped = config;
        shaped.daytimeDetect = c.daytime_detect;
        CamPlugin subject(shaped, nullptr, StationCfg{}, FindPluginEntry(Plugins->camera, "ONESHOT"), nullptr);
        // The subject is never started, so its flags are set directly to produce combinations that
        // would be hard to reach with a real capture.
        CamTestView::SetRunning(subject, c.running);
        subject.SetDetecting(c.detecting);
        subject.SetReconnecting(c.reconnecting);
        CamTestView::SetGate(subject, c.gate);
        EXPECT_EQ(LiveStateOf(subject, c.stalled), c.want) << "case " << i;
        // Cleared before the subject is destroyed at the end of the pass, because there is no
        // capture behind the flag.
        CamTestView::SetRunning(subject, false);
    }

    std::shared_ptr<CamPlugin> running = AddRunning("Roof", "bars");
    // The same rule on the drawn page: this camera still runs and detects, yet the badge must say
    // that it is reconnecting.
    running->SetReconnecting(true);
    ui_.Frame();
    EXPECT_TRUE(ui_.HasText("Reconnecting"));
    EXPECT_FALSE(ui_.HasText("Active"));
    running->SetReconnecting(false);
}

TEST_F(LivePreviewPage, OutputOpensTheCamerasFolderWithOneArgument) {
    // A stand-in opener first on PATH records its arguments.
    const std::string bin = dir_ / "bin";
    const std::string record = dir_ / "opened.txt";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin + "/xdg-open");
        // The script writes the number of arguments and then each one on its own line. It fills a
        // temporary file and renames it, so the wait below cannot find a half-written record.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".tmp'\nmv '" << record << ".tmp' '"
               << record << "'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* old_path = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (bin + ":" + saved).c_str(), 1);

    std::shared_ptr<CamPlugin> camera = AddRunning("Roof Cam", "bars");
    const std::string folder = DefaultCameraOutputDir(camera->Config());
    ui_.Frame();
    // The result is kept and asserted later. An ASSERT here would leave the test with the changed
    // PATH still in force.
    const bool clicked = ui_.ClickText(IconLabel(kIconFolder, "Output"));
    // The opener runs as a separate process, so its record is waited for, up to five seconds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("PATH", saved.c_str(), 1);

    ASSERT_TRUE(clicked);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    // The leading 1 is the argument count: the folder arrived whole and with nothing added to it.
    EXPECT_EQ(text.str(), "1\n" + folder + "\n");
}

}  // namespace
