// Saving one event at 1920x1080 (30 snapshots), without and with its clip,
// against the floors it cannot beat: PNG encoding of the event's images, and
// the ffmpeg command encoding the same frames with the exporter's settings.
// Parts of the save are timed one by one; a burst of 16 events shows how
// long a full meteor queue takes to drain.
// VT_SAVER_BENCH_SMALL=1 shrinks everything for the smoke run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include "records/app_config.h"
#include "records/frame_bundle.h"
#include "events/event_files.h"
#include "events/event_image.h"
#include "events/event_paths.h"
#include "events/file_output.h"
#include "events/meteor_saver.h"
#include "events/overlay_text.h"
#include "plugins/host/classifier.h"
#include "events/video_exporter_clip.h"
#include "imaging/codec.h"
#include "platform/replace_file.h"
#include "plugins/host/video_exporter.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

bool Small() {
    return std::getenv("VT_SAVER_BENCH_SMALL") != nullptr;
}
uint64_t Width() {
    return Small() ? 320 : 1920;
}
uint64_t Height() {
    return Small() ? 180 : 1080;
}
int Frames() {
    return Small() ? 4 : 30;
}
constexpr double kTime = 1723496587.25;

// Night-sky noise with a streak crossing a quarter of the frame.
std::shared_ptr<Meteor> MakeEvent(bool color) {
    const uint64_t w = Width(), h = Height();
    auto meteor = std::make_shared<Meteor>();
    meteor->camid = 1;
    meteor->eventTime = kTime;
    meteor->duration = Frames() / 25.0;
    meteor->fps = 25.0f;
    uint32_t seed = 12345;
    for (int i = 0; i < Frames(); ++i) {
        auto frame = std::make_shared<Simd::Motion::vtFrame>();
        frame->image = Image(w, h, ImageFormatGray8);
        for (uint64_t y = 0; y < h; ++y) {
            uint8_t* row = frame->image.Row(y);
            for (uint64_t x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = static_cast<uint8_t>(16 + (seed >> 28));
            }
        }
        const uint64_t x0 = w / 4 + i * (w / 4) / Frames(), y0 = h / 3 + i * (h / 8) / Frames();
        for (uint64_t d = 0; d < w / 64; ++d) frame->image.Row(y0)[x0 + d] = 250;
        if (color) {
            frame->color = std::make_shared<Image>(w, h, ImageFormatBgr24);
            for (uint64_t y = 0; y < h; ++y)
                for (uint64_t x = 0; x < w; ++x) std::memset(frame->color->Row(y) + 3 * x, frame->image.Row(y)[x], 3);
        }
        frame->time = kTime + i / 25.0;
        meteor->frames.push_back(frame);
    }
    meteor->box = {static_cast<int64_t>(w / 4), static_cast<int64_t>(h / 3), static_cast<int64_t>(w / 2 + w / 64),
                   static_cast<int64_t>(h / 3 + h / 8 + 1)};
    meteor->beginX = static_cast<int32_t>(w / 4);
    meteor->beginY = static_cast<int32_t>(h / 3);
    meteor->endX = static_cast<int32_t>(w / 2);
    meteor->endY = static_cast<int32_t>(h / 3 + h / 8);
    return meteor;
}

// A station with its database, and optionally the real clip exporter.
struct Station {
    TempDir folder;
    AppConfig config;
    std::unique_ptr<DataBase> db;
    std::mutex db_mutex;
    PluginManager plugins;
    VideoExporter exporter;
    std::unique_ptr<VideoExporterClip> clip;
    MeteorSaveContext context;

    explicit Station(bool with_clip) {
        spdlog::set_level(spdlog::level::off);
        config.data = folder.path();
        config.detConf = -1.0f;
        db = std::make_unique<DataBase>(folder / "vt.db");
        context.database = db.get();
        context.db_mutex = &db_mutex;
        context.app_config = &config;
        if (with_clip) {
            LoadLibavPlugins(plugins);
            exporter.SetBackend(FindPluginEntry(plugins.video_exporter, "LIBAV"));
            exporter.Configure("{}");
            clip = std::make_unique<VideoExporterClip>(&exporter);
            context.video_exporter = clip.get();
        }
    }
    ~Station() { exporter.Destroy(); }
};

// Processor time of every thread of the process (the encoder's too), seconds.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Minor page faults of the process so far: fresh memory touched.
double ProcessPageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

// The floor of an event without its clip: its PNG files alone (picture,
// crop, network input, thumbnail), one after another.
struct PngFloor {
    Image image, thumb;
    MeteorClassification c;

    explicit PngFloor(bool color) {
        auto meteor = MakeEvent(color);
        image = BuildEventImage(*meteor);
        Classifier cutter;
        cutter.Classify(image, meteor->box.left, meteor->box.top, meteor->box.right, meteor->box.bottom, c.roi,
                        c.net_input);
        thumb = MakeMeteorThumbnail(*meteor, image, c.roi);
    }
    void Encode() const {
        benchmark::DoNotOptimize(EncodePng(image, ImageFilePng, 7));
        benchmark::DoNotOptimize(EncodePng(c.roi, ImageFilePng, 7));
        benchmark::DoNotOptimize(EncodePng(c.net_input, ImageFilePng, 7));
        benchmark::DoNotOptimize(EncodePng(thumb, ImageFilePng, 7));
    }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counters: processor seconds per event over all threads; for a burst the
// wall time against the time the events took to arrive (their frames at
// 25/s); for one event without a clip the wall time against its PNG floor,
// encoded beside it in every iteration so both see the same machine.
void SaveEvents(benchmark::State& state, bool color, bool with_clip, int count, bool caption = true) {
    Station station(with_clip);
    station.config.overlayWatermark = caption;
    std::unique_ptr<PngFloor> floor;
    if (!with_clip && count == 1) floor = std::make_unique<PngFloor>(color);
    double cpu = 0.0, wall = 0.0, floor_wall = 0.0, faults = 0.0;
    int64_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MeteorQueue queue;
        for (int i = 0; i < count; ++i) queue.enqueue(MakeEvent(color));
        if (floor) {
            const auto floor_start = std::chrono::steady_clock::now();
            floor->Encode();
            floor_wall += SecondsSince(floor_start);
        }
        const double cpu_start = ProcessCpuSeconds(), faults_start = ProcessPageFaults();
        const auto wall_start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        SaveQueuedMeteors(queue, station.context);
        state.PauseTiming();
        wall += SecondsSince(wall_start);
        cpu += ProcessCpuSeconds() - cpu_start;
        faults += ProcessPageFaults() - faults_start;
        events += count;
        state.ResumeTiming();
    }
    if (with_clip && !station.exporter.ready()) state.SkipWithError("clip exporter not ready");
    if (events == 0) return;
    state.counters["cpu_s_per_event"] = cpu / static_cast<double>(events);
    state.counters["page_faults_per_event"] = faults / static_cast<double>(events);
    if (count > 1) state.counters["wall_vs_arrival"] = wall / (static_cast<double>(events) * Frames() / 25.0);
    if (floor && floor_wall > 0.0) state.counters["wall_vs_png_floor"] = wall / floor_wall;
}

void BM_PngFloor(benchmark::State& state) {
    const PngFloor floor(state.range(0) != 0);
    for (auto _ : state) floor.Encode();
}
BENCHMARK(BM_PngFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SaveEvent(benchmark::State& state) {
    SaveEvents(state, state.range(0) != 0, false, 1);
}
BENCHMARK(BM_SaveEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Argument: captions on the picture and every clip frame (1) or none (0).
void BM_SaveEventWithClip(benchmark::State& state) {
    SaveEvents(state, false, true, 1, state.range(0) != 0);
}
BENCHMARK(BM_SaveEventWithClip)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The clip's floor: ffmpeg encoding the same gray frames with the exporter's
// settings (libx264 veryfast, crf 23, zerolatency, no B-frames, yuv420p).
void BM_FfmpegClip(benchmark::State& state) {
    TempDir folder;
    auto meteor = MakeEvent(false);
    const std::string raw = folder / "frames.gray";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const auto& f : meteor->frames)
            for (uint64_t y = 0; y < f->image.height; ++y)
                out.write(reinterpret_cast<const char*>(f->image.Row(y)), static_cast<std::streamsize>(f->image.width));
    }
    const std::string size = std::to_string(Width()) + "x" + std::to_string(Height());
    for (auto _ : state) {
        const bool ok = RunTool(
            "ffmpeg", {"-y",      "-loglevel", "error",    "-f",   "rawvideo", "-pix_fmt", "gray",
                       "-s",      size,        "-r",       "25",   "-i",       raw,        "-c:v",
                       "libx264", "-preset",   "veryfast", "-crf", "23",       "-tune",    "zerolatency",
                       "-bf",     "0",         "-g",       "25",   "-pix_fmt", "yuv420p",  folder / "clip.mp4"});
        if (!ok) state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FfmpegClip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the time of one event goes.
void BM_PartEventImage(benchmark::State& state) {
    auto meteor = MakeEvent(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(BuildEventImage(*meteor));
}
BENCHMARK(BM_PartEventImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PartCaption(benchmark::State& state) {
    auto meteor = MakeEvent(false);
    Image image = BuildEventImage(*meteor);
    AppConfig config;
    for (auto _ : state) DrawOverlayTextOnImage(image, OverlayText(&config, "cam1", kTime));
}
BENCHMARK(BM_PartCaption)->Unit(benchmark::kMillisecond);

void BM_PartCropsAndThumbnail(benchmark::State& state) {
    auto meteor = MakeEvent(false);
    const Image image = BuildEventImage(*meteor);
    for (auto _ : state) {
        Classifier cutter;
        MeteorClassification c;
        cutter.Classify(image, meteor->box.left, meteor->box.top, meteor->box.right, meteor->box.bottom, c.roi,
                        c.net_input);
        benchmark::DoNotOptimize(MakeMeteorThumbnail(*meteor, image, c.roi));
    }
}
BENCHMARK(BM_PartCropsAndThumbnail)->Unit(benchmark::kMillisecond);

void BM_PartEventPng(benchmark::State& state) {
    auto meteor = MakeEvent(state.range(0) != 0);
    const Image image = BuildEventImage(*meteor);
    for (auto _ : state) benchmark::DoNotOptimize(EncodePng(image, ImageFilePng, 7));
}
BENCHMARK(BM_PartEventPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PartRowsAndSidecar(benchmark::State& state) {
    Station station(false);
    MeteorOutputPaths paths = BuildEventOutputPaths(Meteor(), station.config, kTime, nullptr);
    MeteorClassification c;
    for (auto _ : state) {
        Meteor meteor;
        meteor.eventTime = kTime;
        Image none;
        int32_t counter = 0;
        {
            std::lock_guard<std::mutex> lock(station.db_mutex);
            counter = station.db->MaxMeteorId();
        }
        // No picture: the rows are stored and taken back, the sidecar is written.
        const std::string text = MeteorSidecarJson(meteor, station.context, c, paths, paths.folder + "/x");
        platform::ReplaceFile(paths.folder + "/x.json", text.data(), text.size(), platform::FileAccess::kShared);
        benchmark::DoNotOptimize(WriteMeteorOutputs(meteor, station.context, none, c, paths, counter));
    }
}
BENCHMARK(BM_PartRowsAndSidecar)->Unit(benchmark::kMillisecond);

void BM_Burst16(benchmark::State& state) {
    SaveEvents(state, false, state.range(0) != 0, 16);
}
BENCHMARK(BM_Burst16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
