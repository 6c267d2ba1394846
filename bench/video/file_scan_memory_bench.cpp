// A file scan with the built-in detector over a 1080p sky video full of
// meteors, a short and a long one: the peak resident memory of each scan
// (VmHWM, reset before it) and the scan's time against its parts measured in
// the same run, the decode alone (the plug-in's scan with an empty frame
// callback) plus the detector's own time inside the scan. A saver stand-in
// takes the meteors off the queue and releases their frames, as the saver
// does once an event is written.
// Full sizes (30 s and 10 min) with VT_BENCH_FULL=1; the default is 2 s and
// 8 s, so the smoke run stays short. VT_BENCH_LONG_SECONDS sets the long
// file's length. Memory an earlier case freed may still count as resident:
// for clean peaks run each case in a process of its own (--benchmark_filter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/full_run.h"
#include "capture/cam_plugin.h"
#include "capture/save_pending.h"
#include "tests/support/scene_video.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"
#include "tests/capture/cam_test_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Peak resident memory since the last ResetPeakMemory, MiB.
double PeakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void NoFrame(void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}

// The segment every file is made of: 1080p at 25 fps, a meteor every 1.5 s
// somewhere else in the frame.
constexpr int kSegmentSeconds = 30;

std::string MakeSegment(const std::string& dir, int seconds) {
    sky_scene::SkyConfig sky;
    sky.width = 1920;
    sky.height = 1080;
    sky.stars = 400;
    sky.seed = 11;
    sky_scene::SkyScene scene(sky);
    for (int i = 0; 1.5 * i + 1.0 < seconds; ++i) {
        sky_scene::MeteorSpec m;
        m.start = scene.Time(0) + 0.5 + 1.5 * i;
        m.duration = 0.6;
        m.x0 = 200 + (i * 373) % 1300;
        m.y0 = 150 + (i * 211) % 700;
        m.angleDeg = 10 + (i * 47) % 60;
        m.speed = 500;
        m.peak = 200;
        scene.meteors.push_back(m);
    }
    sky_scene::VideoSettings settings;
    settings.encoder = "mpeg2video";
    settings.bitRate = 6000000;
    const std::string path = dir + "/segment.mpg";
    sky_scene::WriteSceneVideo(scene, seconds * 25, path, settings);
    return path;
}

// `copies` segments one after another, without re-encoding.
std::string Repeat(const std::string& dir, const std::string& segment, int copies, const std::string& name) {
    if (copies == 1) return segment;
    const std::string list = dir + "/" + name + ".txt";
    {
        std::ofstream out(list);
        for (int i = 0; i < copies; ++i) out << "file '" << segment << "'\n";
    }
    const std::string path = dir + "/" + name + ".mpg";
    RunTool("ffmpeg", {"-y", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy", path});
    return path;
}

// Forwards to the camera's back-end and adds up the time spent in it.
class TimedBackend : public IDetectorBackend {
public:
    explicit TimedBackend(std::unique_ptr<IDetectorBackend> inner) : inner_(std::move(inner)) {}
    int32_t PreferredInputFormat() override { return inner_->PreferredInputFormat(); }
    void Configure(const DetectorOptions& options, const Image& mask) override { inner_->Configure(options, mask); }
    MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) override {
        const auto a = Clock::now();
        MeteorPtrList out = inner_->NextFrame(std::move(frame), t);
        seconds += Seconds(a, Clock::now());
        return out;
    }
    MeteorPtrList Finish() override {
        const auto a = Clock::now();
        MeteorPtrList out = inner_->Finish();
        seconds += Seconds(a, Clock::now());
        return out;
    }
    void Clear() override { inner_->Clear(); }
    void SetOption(const std::string& key, const std::string& value) override { inner_->SetOption(key, value); }
    uint32_t TrackedObjectCount() override { return inner_->TrackedObjectCount(); }
    uint32_t MovingObjectCount() override { return inner_->MovingObjectCount(); }
    void MemoryReport(std::vector<std::string>& lines) override { inner_->MemoryReport(lines); }

    double seconds = 0.0;

private:
    std::unique_ptr<IDetectorBackend> inner_;
};

// Takes meteors off the queue and drops their frames, as the saver does
// once an event is written.
class SaverStandIn {
public:
    explicit SaverStandIn(MeteorQueue& queue) : queue_(queue), thread_([this] { Run(); }) {}
    ~SaverStandIn() {
        stop_.store(true);
        thread_.join();
    }
    std::atomic<int64_t> taken{0};

private:
    void Run() {
        while (!stop_.load()) {
            MeteorPtr m;
            if (!queue_.try_dequeue(m)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            m->frames.clear();
            m->frames.shrink_to_fit();
            ClearSavePending(m.get());
            taken.fetch_add(1);
        }
    }
    MeteorQueue& queue_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_FileScanPeakMemory(benchmark::State& state) {
    const bool long_file = state.range(0) == 1;
    const bool full = BenchFullRun("VT_BENCH_FULL");
    int seconds = full ? (long_file ? 600 : 30) : (long_file ? 8 : 2);
    const int segment_seconds = full ? kSegmentSeconds : 2;
    if (const char* text = std::getenv("VT_BENCH_LONG_SECONDS"); text && long_file)
        seconds = std::max(segment_seconds, std::atoi(text) / segment_seconds * segment_seconds);
    TempDir dir;
    const std::string segment = MakeSegment(dir.path(), segment_seconds);
    const std::string path = Repeat(dir.path(), segment, seconds / segment_seconds, "night");

    PluginManager plugins;
    LoadLibavPlugins(plugins);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "LIBAV");
    CameraConfig config;
    config.id = 1;
    config.type = "LIBAV";
    config.device = path;
    config.fps = 25;

    double scan_s = 0, decode_s = 0, detector_s = 0, scan_peak = 0, decode_peak = 0;
    int64_t found = 0;
    for (auto _ : state) {
        {
            void* ctx = nullptr;
            entry->table.create(&ctx);
            double fps = 0;
            int64_t count = 0, file_time = 0;
            ResetPeakMemory();
            const auto a = Clock::now();
            entry->table.scan_file(ctx, path.c_str(), NoFrame, nullptr, nullptr, nullptr, nullptr, &fps, &count,
                                   &file_time);
            decode_s += Seconds(a, Clock::now());
            decode_peak = std::max(decode_peak, PeakMemoryMiB());
            entry->table.destroy(ctx);
        }
        MeteorQueue queue;
        SaverStandIn saver(queue);
        auto camera = std::make_unique<CamPlugin>(config, &queue, StationCfg{}, entry, nullptr);
        auto timed = std::make_unique<TimedBackend>(CamTestView::SwapBackend(*camera, nullptr));
        TimedBackend* backend = timed.get();
        CamTestView::SwapBackend(*camera, std::move(timed));
        ResetPeakMemory();
        const auto a = Clock::now();
        MeteorPtrList results = camera->Detect(true, nullptr, nullptr, nullptr);
        scan_s += Seconds(a, Clock::now());
        scan_peak = std::max(scan_peak, PeakMemoryMiB());
        detector_s += backend->seconds;
        found += static_cast<int64_t>(results.size());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["file_s"] = seconds;
    state.counters["meteors"] = static_cast<double>(found) / n;
    state.counters["scan_peak_MiB"] = scan_peak;
    state.counters["decode_peak_MiB"] = decode_peak;
    state.counters["scan_s"] = scan_s / n;
    state.counters["decode_s"] = decode_s / n;
    state.counters["detector_s"] = detector_s / n;
    // The scan against decode plus detector; 1 means nothing else costs.
    state.counters["time_ratio"] = scan_s / (decode_s + detector_s);
}
BENCHMARK(BM_FileScanPeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
