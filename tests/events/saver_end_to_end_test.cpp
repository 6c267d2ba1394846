// The main road end to end: a generated video with one meteor, served over
// HTTP or RTSP and read by the real cam_avstream plug-in through the camera,
// its detection thread and the built-in detector, then saved with the real
// vexp_mp4 clip exporter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "records/app_config.h"
#include "capture/cam_plugin.h"
#include "capture/daynight_gate.h"
#include "events/event_paths.h"
#include "events/meteor_save_context.h"
#include "events/meteor_saver.h"
#include "events/video_exporter_clip.h"
#include "imaging/image_helpers.h"
#include "plugins/host/video_exporter.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/rtsp_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/sky_scene.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

// Small frames: a loaded machine still decodes and scans them at the
// stream's own rate.
constexpr int kW = 320, kH = 240;

// Sky, stars and one meteor from `start` s for 0.5 s, crossing 150 pixels.
sky_scene::SkyScene MeteorScene(double start) {
    sky_scene::SkyConfig sky;
    sky.width = kW;
    sky.height = kH;
    sky.fps = 25.0;
    sky.seed = 16;
    sky_scene::SkyScene scene(sky);
    sky_scene::MeteorSpec meteor;
    meteor.start = start;
    meteor.duration = 0.5;
    meteor.x0 = 75;
    meteor.y0 = 45;
    meteor.angleDeg = 20;
    meteor.speed = 300;
    meteor.peak = 200;
    scene.meteors.push_back(meteor);
    return scene;
}

// `frames` frames of the scene as H.264 at 25 fps in the container `format`.
std::string EncodeScene(const TempDir& dir, const sky_scene::SkyScene& scene, int frames, const std::string& format) {
    const std::string raw = dir / "scene.gray", video = dir / ("scene." + format);
    {
        std::ofstream out(raw, std::ios::binary);
        for (int f = 0; f < frames; ++f) {
            const Image frame = scene.Render(f);
            for (uint64_t y = 0; y < frame.height; ++y)
                out.write(reinterpret_cast<const char*>(frame.Row(y)), static_cast<std::streamsize>(frame.width));
        }
    }
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const bool encoded =
        RunTool("ffmpeg", {"-y",       "-loglevel", "error", "-f",       "rawvideo", "-pix_fmt", "gray",    "-s",
                           size,       "-r",        "25",    "-i",       raw,        "-c:v",     "libx264", "-preset",
                           "veryfast", "-qp",       "0",     "-pix_fmt", "yuv420p",  "-f",       format,    video});
    return encoded ? video : "";
}

// Runs the camera on `device` until the detector queues a meteor (bounded).
void CaptureMeteors(const CameraPluginEntry* entry, CameraConfig camera, MeteorQueue& queue) {
    camera.id = 1;
    camera.name = "Roof East";
    camera.type = "LIBAV";
    camera.fps = 25;
    camera.daytimeDetect = true;
    StationCfg station;
    CamPlugin cam(camera, &queue, station, entry, nullptr);
    ASSERT_TRUE(cam.Start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && queue.size_approx() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cam.Stop(false);
}

// The camera registry of the saver: one camera with its ".config" file.
class OneCameraOutput : public CameraOutputSource {
public:
    explicit OneCameraOutput(std::string config_path) : config_path_(std::move(config_path)) {}
    std::optional<EventCameraOutput> Find(int32_t) const override {
        EventCameraOutput output;
        output.config_path = config_path_;
        return output;
    }

private:
    std::string config_path_;
};

// Saves the queued meteors with the real clip exporter and checks the first
// one's rows, files, picture and clip.
void SaveAndCheck(PluginManager& plugins, MeteorQueue& queue, const AppConfig& config,
                  const CameraOutputSource* outputs = nullptr) {
    DataBase db(fs::path(config.data).parent_path() / "vt.db");
    std::mutex db_mutex, ui_mutex;
    VideoExporter exporter;
    exporter.SetBackend(FindPluginEntry(plugins.video_exporter, "LIBAV"));
    ASSERT_TRUE(exporter.Configure("{}"));
    VideoExporterClip clip(&exporter);
    LatestMeteorList latest;
    MeteorSaveContext context;
    context.database = &db;
    context.db_mutex = &db_mutex;
    context.ui_mutex = &ui_mutex;
    context.latest = &latest;
    context.app_config = &config;
    context.video_exporter = &clip;
    context.outputs = outputs;
    std::vector<size_t> snapshot_counts;
    {
        // Counted before the saver releases the snapshots.
        std::shared_ptr<Meteor> m;
        MeteorQueue copy;
        while (queue.try_dequeue(m)) {
            snapshot_counts.push_back(m->frames.size());
            copy.enqueue(m);
        }
        SaveQueuedMeteors(copy, context);
    }
    exporter.Destroy();

    ASSERT_FALSE(latest.empty());
    const Meteor& saved = *latest.front();
    ASSERT_GT(saved.id, 0);
    const std::vector<Meteor> rows = db.Storage().GetAll(MeteorTable());
    ASSERT_EQ(rows.size(), latest.size());
    EXPECT_EQ(rows[0].id, saved.id);
    MeteorOutputPaths paths;
    paths.folder = fs::path(saved.picture).parent_path().string();
    paths.file_tag = "cam1";
    const std::string base = MeteorBaseName(saved, paths, saved.id);
    EXPECT_EQ(rows[0].picture, base + ".png");
    EXPECT_EQ(rows[0].video, base + ".mp4");
    EXPECT_EQ(fs::path(base).parent_path().parent_path(), fs::path(config.data) / "cam1");
    for (const char* ext : {".png", ".roi.png", ".json", ".mp4"}) EXPECT_TRUE(fs::exists(base + ext)) << ext;
    EXPECT_EQ(db.GetMeteorExtras({saved.id}).count(saved.id), 1u);

    // The picture is the brightest moment of every pixel: the trail shows
    // halfway along the meteor's true path.
    Image picture;
    ASSERT_TRUE(LoadImageFile(base + ".png", ImageFormatGray8, picture));
    uint8_t brightest = 0;
    for (uint64_t y = 71 - 8; y <= 71 + 8; ++y)
        for (uint64_t x = 146 - 15; x <= 146 + 15; ++x) brightest = std::max(brightest, picture.Row(y)[x]);
    EXPECT_GT(brightest, 120);

    // The meteor crossed 12 frames of the video: the clip holds every snapshot
    // the detector kept of it.
    const StreamFacts facts = ProbeVideo(base + ".mp4");
    EXPECT_EQ(facts.width, kW);
    EXPECT_EQ(facts.height, kH);
    EXPECT_EQ(facts.frames, static_cast<int>(snapshot_counts.front()));
    EXPECT_GE(facts.frames, 10);
}

TEST(SaverEndToEnd, GeneratedMeteorVideoBecomesAStoredEvent) {
    TempDir dir;
    // 5 s, looped by the server: the meteor passes 2 s into each loop.
    const std::string video = EncodeScene(dir, MeteorScene(2.0), 125, "mpegts");
    ASSERT_FALSE(video.empty());
    // Served at its own pace: the detector times frames by the wall clock.
    HttpStreamServer server(video, FreeLoopbackPort());
    ASSERT_TRUE(server.Start());

    PluginManager plugins;
    LoadLibavPlugins(plugins);
    const CameraPluginEntry* camera_entry = FindPluginEntry(plugins.camera, "LIBAV");
    ASSERT_NE(camera_entry, nullptr);
    MeteorQueue queue;
    CameraConfig camera;
    camera.device = server.Url();
    CaptureMeteors(camera_entry, camera, queue);
    server.Stop();
    ASSERT_GE(queue.size_approx(), 1u);

    AppConfig config;
    config.data = dir / "data";
    config.detConf = -1.0f;
    SaveAndCheck(plugins, queue, config);
}

// The same night from a camera that speaks RTSP behind Digest credentials:
// the password is in the camera's settings but nowhere in the data folder.
TEST(SaverEndToEnd, MeteorFromAnRtspCameraIsSavedOnItsPath) {
    TempDir dir;
    // 12 s, played once per session from its start: the meteor comes after
    // the pictures read ahead while opening, and the detector has frames
    // enough after it to close its track within the session.
    const std::string video = EncodeScene(dir, MeteorScene(4.0), 300, "mp4");
    ASSERT_FALSE(video.empty());
    const std::string kPassword = "n1ghtSky42";
    RtspServeOptions serve;
    serve.media = video;
    serve.auth = "digest";
    serve.user = "viewer";
    serve.password = kPassword;
    RtspTestServer server(serve, dir.path());
    ASSERT_TRUE(server.Start());

    PluginManager plugins;
    LoadLibavPlugins(plugins);
    const CameraPluginEntry* camera_entry = FindPluginEntry(plugins.camera, "LIBAV");
    ASSERT_NE(camera_entry, nullptr);
    const std::string diagnostics = dir / "data/diagnostics";
    MeteorQueue queue;
    CameraConfig camera;
    camera.device = server.Url("viewer", kPassword);
    camera.diagnostics = true;
    camera.diagnosticsDir = diagnostics;
    CaptureMeteors(camera_entry, camera, queue);
    server.Stop();
    ASSERT_GE(queue.size_approx(), 1u);

    const std::string settings = dir / "cam1.config";
    std::ofstream(settings) << "{\"camera\":{\"name\":\"Roof East\",\"device\":\"" << camera.device << "\"}}";
    OneCameraOutput outputs(settings);
    AppConfig config;
    config.data = dir / "data";
    config.detConf = -1.0f;
    SaveAndCheck(plugins, queue, config, &outputs);

    int files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(config.data)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(kPassword), std::string::npos) << entry.path();
    }
    EXPECT_GE(files, 5);
}

}  // namespace
