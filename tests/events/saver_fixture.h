/*
 * Builds meteors in memory, pushes them through SaveQueuedMeteors and gives tests the rows and
 * files to compare. StreakMeteor supplies the input with known pixels, times and geometry; the two
 * fakes stand in for clip encoding and detection, logging what they were asked and answering as
 * the test has set them. SaverTest owns the data folder, database, config and locks, and ties them
 * together through pointers in the context. A test adjusts the config, context or a fake first,
 * then calls Save, then reads back rows and file names.
 */
#pragma once
// A temporary station for saver tests: data folder, database, context, and
// meteors with a bright streak in their snapshots.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/app_config.h"
#include "records/frame_bundle.h"
#include "events/classifier_port.h"
#include "events/clip_exporter_port.h"
#include "plugins/host/classifier.h"
#include "events/meteor_saver.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/events/utc_zone.h"
#include "tests/support/temp_dir.h"

using Simd::Motion::Detector::Meteor;

// The quarter second is lost in file names, which stop at whole seconds: 210307.
constexpr double kEventTime = 1723496587.25;  // 2024-08-12 21:03:07 UTC

// Gray snapshots (and optionally colour views `color_scale` times larger)
// with a streak that moves right by 8 pixels per frame.
inline std::shared_ptr<Meteor> StreakMeteor(int32_t camid, uint64_t w, uint64_t h, int frames = 4,
                                            int color_scale = 0) {
    auto meteor = std::make_shared<Meteor>();
    // Duration, rate and speed agree for the default four frames: 4 frames at 10 fps last 0.4 s,
    // and 8 pixels per 0.1 s make 80 pixels per second. Duration stays 0.4 for other frame counts.
    meteor->camid = camid;
    meteor->eventTime = kEventTime;
    meteor->duration = 0.4;
    meteor->fps = 10.0f;
    for (int i = 0; i < frames; ++i) {
        auto frame = std::make_shared<Simd::Motion::vtFrame>();
        frame->image = Image(w, h, ImageFormatGray8);
        std::memset(frame->image.data, 20, frame->image.stride * h);
        // Each streak starts where the previous one ended. With w = 320, frame 0 lights columns 80
        // to 87 and frame 3 columns 104 to 111. Drawing stops at the image edge, but the
        // trajectory, box and end point do not, so w / 4 + 8 * frames should stay within w.
        const uint64_t y = h / 2, x0 = w / 4 + 8 * i;
        for (uint64_t x = x0; x < x0 + 8 && x < w; ++x) frame->image.Row(y)[x] = 240;
        if (color_scale > 0) {
            frame->color = std::make_shared<Image>(w * color_scale, h * color_scale, ImageFormatBgr24);
            std::memset(frame->color->data, 30, frame->color->stride * frame->color->height);
        }
        frame->time = kEventTime + 0.1 * i;
        meteor->frames.push_back(frame);
        Simd::Motion::Detector::TrajectoryPoint p;
        p.point = {static_cast<int64_t>(x0 + 4), static_cast<int64_t>(y)};
        // Brightness rises by one per frame, so the last point is the unique maximum.
        p.bsum = 1000 + i;
        meteor->trajectory.push_back(p);
    }
    // The right edge is one past the last lit column: 112 for four frames at w = 320.
    meteor->box = {static_cast<int64_t>(w / 4), static_cast<int64_t>(h / 2 - 2),
                   static_cast<int64_t>(w / 4 + 8 * frames), static_cast<int64_t>(h / 2 + 3)};
    meteor->beginX = static_cast<int32_t>(w / 4);
    meteor->beginY = static_cast<int32_t>(h / 2);
    meteor->endX = static_cast<int32_t>(w / 4 + 8 * frames);
    meteor->endY = static_cast<int32_t>(h / 2);
    meteor->pixelSpeed = 80.0;
    return meteor;
}

// Records the calls; writes a small file at base + ".mp4" when it ends.
class FakeClipExporter : public ClipExporter {
public:
    bool Ready() const override { return true; }
    bool BeginEvent(const ClipRequest& r, ClipResult&) override {
        // Kept because EndEvent derives the clip's path from it.
        request = r;
        calls += "B";
        return true;
    }
    bool WriteFrame(const uint8_t*, int32_t, double) override {
        // Logged before the throw or failure, so a write that fails still counts: one good frame
        // and a normal end read "BWE".
        calls += "W";
        if (throw_on_write) {
            throw_on_write = false;  // once
            throw std::runtime_error("encoder exploded");
        }
        return !fail_write;
    }
    bool EndEvent(ClipResult& result) override {
        calls += "E";
        result.path = request.output_base + ".mp4";
        std::ofstream(result.path) << "clip";
        return true;
    }
    // Only logs the call; no file is removed.
    void AbortEvent() override { calls += "A"; }
    std::string LastError() const override { return error_text; }

    ClipRequest request;
    std::string calls;
    std::string error_text;  // what a failed write reports
    bool fail_write = false;
    bool throw_on_write = false;
};

// A loaded model whose verdict the test sets; crops as the service does.
class FakeClassifier : public MeteorClassifier {
public:
    bool ModelLoaded() override { return true; }
    bool Classify(const Image& image, int64_t l, int64_t t, int64_t r, int64_t b, Image& crop, Image& net) override {
        return cutter.Classify(image, l, t, r, b, crop, net);
    }
    void Reset() override {}
    Classifier cutter;
    DetectOutcome Detect(const Image& image, int64_t l, int64_t t, int64_t r, int64_t b,
                         std::vector<EventDetection>& detections, Image& crop, Image& net) override {
        // Box and image size are overwritten by each call, so they describe the latest one.
        seen_box = {l, t, r, b};
        seen_size = {image.width, image.height};
        Classify(image, l, t, r, b, crop, net);
        // The single detection echoes the requested box; other outcomes leave the list as it came.
        if (outcome == DetectOutcome::Detections) detections.push_back({0, 0.9f, l, t, r, b});
        return outcome;
    }
    // The verdict comes from `accept` alone; the threshold is ignored. The left edge moves by one
    // pixel, so a box of 80..112 comes back as 81..112 and a test can tell the matched box from
    // the requested one.
    EventDetectionMatch Match(const std::vector<EventDetection>& d, const Meteor&, float) override {
        EventDetectionMatch m;
        m.accepted = accept;
        m.confidence = d.empty() ? 0.0f : d[0].confidence;
        if (!d.empty()) {
            m.x1 = d[0].x1 + 1;
            m.y1 = d[0].y1;
            m.x2 = d[0].x2;
            m.y2 = d[0].y2;
            m.box_valid = true;
        }
        return m;
    }
    DetectOutcome outcome = DetectOutcome::Detections;
    bool accept = true;
    std::vector<int64_t> seen_box;
    std::vector<uint64_t> seen_size;
};

class SaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseUtcLocalTime();
        // The counter outlives a single test; resetting it keeps ids, and the names built from
        // them, independent of test order.
        MeteorIdCounter = 0;
        config.data = dir.path();
        config.detConf = -1.0f;
        config.overlayWatermark = true;
        context.database = &db;
        context.app_config = &config;
        context.db_mutex = &db_mutex;
        context.ui_mutex = &ui_mutex;
        context.latest = &latest;
    }

    // Queues the whole batch before the one save call, so the meteors are handled together.
    void Save(std::vector<std::shared_ptr<Meteor>> meteors) {
        MeteorQueue queue;
        for (auto& m : meteors) queue.enqueue(m);
        SaveQueuedMeteors(queue, context);
    }

    // Camera `camid` listed with its decision table in `folder`; classification on.
    void ClassifyWithDiagnostics(int32_t camid, const std::string& folder) {
        CameraConfig camera;
        camera.id = camid;
        camera.diagnostics = true;
        camera.diagnosticsDir = folder;
        config.cameras.push_back(camera);
        // The context points at this config, so changes made after SetUp still reach the saver.
        config.detConf = 0.5f;
    }

    std::vector<Meteor> MeteorRows() { return db.Storage().GetAll(MeteorTable()); }
    std::vector<MeteorExtra> ExtraRows() { return db.Storage().GetAll(MeteorExtraTable()); }

    // Every regular file below the data folder except the database.
    std::vector<std::string> EventFiles() {
        std::vector<std::string> files;
        // A prefix match, so files that SQLite puts beside the database, such as vt.db-wal, are
        // skipped too. Directory order is unspecified; sort before comparing lists.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().filename().string().rfind("vt.db", 0) != 0)
                files.push_back(e.path().string());
        return files;
    }

    std::string Folder(int32_t camid = 1) { return dir / ("cam" + std::to_string(camid) + "/20240812"); }
    // Fits only meteors timed at kEventTime: Base(3) ends in cam1/20240812/20240812_210307_cam1_3,
    // without extension.
    std::string Base(int32_t id, int32_t camid = 1) {
        return Folder(camid) + "/20240812_210307_cam" + std::to_string(camid) + "_" + std::to_string(id);
    }

    // Must stay declared before `db`, which opens its file in this folder and is destroyed first.
    TempDir dir;
    AppConfig config;
    DataBase db{dir / "vt.db"};
    std::mutex db_mutex, ui_mutex;
    LatestMeteorList latest;
    MeteorSaveContext context;
};
