// A camera at 30 fps through the whole pipeline: the threaded fake camera
// plug-in, the camera object, the frame queue, the detection thread and the
// built-in detector. The run length comes from VT_CAPTURE_RUN_SECONDS
// (default 1; the steady-memory figure is taken with 60). Memory is reported
// against one frame's bytes, the baseline being a copy of the same frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/cam_plugin.h"
#include "platform/process_memory.h"
#include "plugins/host/plugin_manager.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

double RunSeconds() {
    const char* text = std::getenv("VT_CAPTURE_RUN_SECONDS");
    const double s = text ? std::atof(text) : 1.0;
    return s > 0 ? s : 1.0;
}

uint64_t Rss() {
    platform::ProcessMemory m;
    return platform::SampleProcessMemory(&m) ? m.rss : 0;
}

void BM_CopyFrame(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(kWidth) * kHeight, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_CopyFrame);

void BM_CameraAt30Fps(benchmark::State& state) {
    PluginManager plugins;
    plugins.LoadDirectory(VT_FAKE_CAMERA_DIR);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "FAKE");
    if (!entry) {
        state.SkipWithError("fake camera plug-in not found");
        return;
    }
    CameraConfig config;
    config.id = 1;
    config.name = "bench";
    config.type = "FAKE";
    config.device = "bench";
    config.width = kWidth;
    config.height = kHeight;
    config.fps = 30;
    config.daytimeDetect = true;
    config.camera_plugin_options = R"({"sky_meteor":true})";  // sky noise, stars and one meteor
    MeteorQueue queue;
    const double seconds = RunSeconds();
    const double frameBytes = double(kWidth) * kHeight;
    for (auto _ : state) {
        auto camera = std::make_shared<CamPlugin>(config, &queue, StationCfg{}, entry, &plugins.detector);
        if (!camera->Start()) {
            state.SkipWithError("camera did not start");
            return;
        }
        // Warm-up: the detector's buffers and the queue's ring are in place after a second.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint64_t rssWarm = Rss();
        uint64_t rssMax = rssWarm;
        uint64_t meteors = 0;
        const auto begin = std::chrono::steady_clock::now();
        const auto end = begin + std::chrono::duration<double>(seconds);
        // RSS over the second half of the run: steady memory grows no further there.
        uint64_t rssHalf = 0;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint64_t rss = Rss();
            rssMax = std::max(rssMax, rss);
            if (!rssHalf && std::chrono::steady_clock::now() - begin >= (end - begin) / 2) rssHalf = rss;
            std::shared_ptr<Simd::Motion::Detector::Meteor> m;
            while (queue.try_dequeue(m)) ++meteors;
        }
        const uint64_t rssEnd = Rss();
        camera->Stop(false);
        state.counters["meteors"] = double(meteors);
        state.counters["frames_dropped"] = double(camera->frame_q_drops.load());
        state.counters["measured_fps"] = camera->measured_fps.load();
        state.counters["rss_warm_MiB"] = double(rssWarm) / 1048576.0;
        state.counters["rss_end_MiB"] = double(rssEnd) / 1048576.0;
        state.counters["rss_half_MiB"] = double(rssHalf) / 1048576.0;
        state.counters["rss_second_half_growth_frames"] = (double(rssEnd) - double(rssHalf)) / frameBytes;
        state.counters["rss_growth_frames"] = (double(rssEnd) - double(rssWarm)) / frameBytes;
        state.counters["rss_peak_over_warm_frames"] = (double(rssMax) - double(rssWarm)) / frameBytes;
    }
}
BENCHMARK(BM_CameraAt30Fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
