// The main road end to end: a generated video with one meteor, read by the
// real cam_avstream plug-in through the camera, its detection thread and the
// built-in detector, then saved with the real vexp_mp4 clip exporter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "app/config/app_config.h"
#include "capture/cam_plugin.h"
#include "capture/daynight_gate.h"
#include "events/event_paths.h"
#include "events/meteor_saver.h"
#include "events/video_exporter_clip.h"
#include "plugins/host/video_exporter.h"
#include "store/database.h"
#include "store/schema.h"
#include "temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

constexpr int kW = 640, kH = 360, kFrames = 100;
constexpr int kMeteorFirst = 50, kMeteorLast = 61;

// Dim noise and a few stars; from frame 50 to 61 a bright head moves
// 24 pixels a frame down and to the right, leaving nothing behind.
void WriteScene(const std::string& raw) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 2.0);
  std::ofstream out(raw, std::ios::binary);
  std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH);
  for (int f = 0; f < kFrames; ++f) {
    for (auto& p : frame) p = static_cast<uint8_t>(std::clamp(20.0 + noise(rng), 0.0, 255.0));
    for (int s = 0; s < 12; ++s) frame[static_cast<size_t>((37 * s + 20) % kH) * kW + (97 * s + 30) % kW] = 200;
    if (f >= kMeteorFirst && f <= kMeteorLast) {
      const int cx = 120 + 24 * (f - kMeteorFirst), cy = 80 + 10 * (f - kMeteorFirst);
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -6; dx <= 6; ++dx) frame[static_cast<size_t>(cy + dy) * kW + cx + dx] = 235;
    }
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
}

TEST(SaverEndToEnd, GeneratedMeteorVideoBecomesAStoredEvent) {
  TempDir dir;
  const std::string raw = dir / "scene.gray", video = dir / "scene.mp4";
  WriteScene(raw);
  ASSERT_TRUE(RunTool("ffmpeg", {"-y", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "640x360",
                                 "-r", "25", "-i", raw, "-c:v", "libx264", "-preset", "veryfast", "-qp", "0",
                                 "-pix_fmt", "yuv420p", video}));

  PluginManager plugins;
  LoadLibavPlugins(plugins);
  const CameraPluginEntry* camera_entry = FindPluginEntry(plugins.camera, "LIBAV");
  ASSERT_NE(camera_entry, nullptr);

  CameraConfig camera;
  camera.id = 1;
  camera.name = "Roof East";
  camera.type = "LIBAV";
  camera.device = video;
  camera.fps = 25;
  camera.daytimeDetect = true;
  StationCfg station;
  MeteorQueue queue;
  {
    CamPlugin cam(camera, &queue, station, camera_entry, nullptr);
    ASSERT_TRUE(cam.Start());
    // The file plays once; its meteor is out when the camera is stopped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && queue.size_approx() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cam.Stop(false);
  }
  ASSERT_GE(queue.size_approx(), 1u);

  AppConfig config;
  config.data = dir / "data";
  config.detConf = -1.0f;
  DataBase db(dir / "vt.db");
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

  // The meteor crossed about 12 frames of the video: the clip holds every
  // snapshot the detector kept, and plays at the camera's rate.
  const StreamFacts facts = ProbeVideo(base + ".mp4");
  EXPECT_EQ(facts.width, kW);
  EXPECT_EQ(facts.height, kH);
  EXPECT_EQ(facts.frames, static_cast<int>(snapshot_counts.front()));
  EXPECT_GE(facts.frames, kMeteorLast - kMeteorFirst - 2);
}

}  // namespace
