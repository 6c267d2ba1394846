// A live H.264 stream with damaged transport packets (a poor link): the
// pictures the decoder reports as damaged never reach detection, so the
// damage adds no events to what the clean stream gives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/cam_plugin.h"
#include "tests/capture/capture_support.h"
#include "tests/support/scene_video.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using namespace sky_scene;

namespace {

constexpr int kFps = 25;
constexpr int kDamagedFrames = kFps * 16;

// A still night with one meteor.
SkyScene Night() {
    SkyConfig sky;
    sky.width = 480;
    sky.height = 270;
    sky.fps = kFps;
    sky.seed = 11;
    SkyScene scene(sky);
    MeteorSpec m;
    m.start = 6.0;
    m.duration = 0.5;
    m.x0 = 120;
    m.y0 = 80;
    m.angleDeg = 20;
    m.speed = 400;
    scene.meteors.push_back(m);
    return scene;
}

// Overwrites part of the payload of `share` of the video packets (PID 0x100)
// of an MPEG-TS file, leaving the packet headers intact.
void DamagePackets(const fs::path& from, const fs::path& to, double share, uint32_t seed) {
    std::ifstream in(from, std::ios::binary);
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(0, 1);
    std::uniform_int_distribution<int> byte(0, 255);
    size_t damaged = 0, video = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = ts.data() + at;
        if (p[0] != 0x47 || (((p[1] & 0x1f) << 8) | p[2]) != 0x100) continue;
        ++video;
        if (pick(rng) >= share) continue;
        ++damaged;
        for (size_t i = 4 + 40; i < 4 + 40 + 32; ++i) ts[at + i] = static_cast<uint8_t>(byte(rng));
    }
    ASSERT_GT(video, 100u);
    ASSERT_GT(damaged, 0u);
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(ts.data()), std::streamsize(ts.size()));
}

// Serves the file at its own pace to a camera with the station's defaults
// and counts what it queues until the stream has ended.
size_t EventsOf(const fs::path& video, const CameraPluginEntry* entry) {
    HttpStreamServer server(video, FreeLoopbackPort(), false);
    EXPECT_TRUE(server.Start());
    MeteorQueue queue;
    CameraConfig camera;
    camera.id = 1;
    camera.name = "Damaged";
    camera.type = "LIBAV";
    camera.device = server.Url();
    camera.fps = kFps;
    camera.daytimeDetect = true;
    CamPlugin cam(camera, &queue, StationCfg{}, entry, nullptr);
    EXPECT_TRUE(cam.Start());
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDamagedFrames / kFps + 30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (cam.TakePreview()) seen = true;
        if (seen && cam.FrameStalled(SteadyNowNs())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    cam.Stop(false);
    EXPECT_TRUE(seen) << "no frame from " << video;
    return DrainQueue(queue);
}

TEST(DamagedStream, DamagedPicturesAddNoEvents) {
    TempDir dir;
    PluginManager plugins;
    LoadLibavPlugins(plugins);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "LIBAV");
    ASSERT_NE(entry, nullptr);
    const fs::path clean = dir / "clean.ts", damaged = dir / "damaged.ts";
    VideoSettings settings;
    settings.encoder = "libx264";
    settings.bitRate = 2000000;
    WriteSceneVideo(Night(), kDamagedFrames, clean, settings);
    DamagePackets(clean, damaged, 0.02, 5);
    const size_t cleanEvents = EventsOf(clean, entry);
    const size_t damagedEvents = EventsOf(damaged, entry);
    EXPECT_LE(damagedEvents, cleanEvents) << "clean stream: " << cleanEvents << " events";
}

}  // namespace
