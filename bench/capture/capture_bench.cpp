// A camera at 30 fps through the whole pipeline: the threaded fake camera
// plug-in, the camera object, the frame queue, the detection thread and the
// built-in detector. The run length comes from VT_CAPTURE_RUN_SECONDS
// (default 1; the steady-memory figure is taken with 60). Memory is reported
// against one frame's bytes, the baseline being a copy of the same frame.
// BM_FrameRoute reports, for a 1080p gray or colour camera, the process CPU
// time per frame (capture callback, detection thread and the fake camera's
// own frame fill), the whole-frame copies and downscales per frame, and the
// operator new calls and minor page faults per frame of the whole process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/allocation_count.h"
#include "capture/cam_plugin.h"
#include "platform/process_memory.h"
#include "plugins/host/plugin_manager.h"
#include "tests/capture/cam_test_view.h"
#include "tests/support/sky_scene.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

double RunSeconds(double fallback = 1.0) {
    const char* text = std::getenv("VT_CAPTURE_RUN_SECONDS");
    const double s = text ? std::atof(text) : fallback;
    return s > 0 ? s : fallback;
}

// Minor page faults of the process so far: a fresh buffer's pages fault on first touch.
uint64_t MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt);
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint64_t Rss() {
    platform::ProcessMemory m;
    return platform::SampleProcessMemory(&m) ? m.rss : 0;
}

// Arguments: bytes per row and rows of the frame (the 720p gray camera's,
// and the frame route's 1080p gray and BGR frames).
void BM_CopyFrame(benchmark::State& state) {
    std::vector<uint8_t> src(size_t(state.range(0)) * size_t(state.range(1)), 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_CopyFrame)->Args({kWidth, kHeight})->Args({1920, 1080})->Args({1920 * 3, 1080});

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
        state.counters["frames_dropped"] = double(camera->Counters().frames_dropped);
        state.counters["measured_fps"] = camera->MeasuredFps();
        state.counters["rss_warm_MiB"] = double(rssWarm) / 1048576.0;
        state.counters["rss_end_MiB"] = double(rssEnd) / 1048576.0;
        state.counters["rss_half_MiB"] = double(rssHalf) / 1048576.0;
        state.counters["rss_second_half_growth_frames"] = (double(rssEnd) - double(rssHalf)) / frameBytes;
        state.counters["rss_growth_frames"] = (double(rssEnd) - double(rssWarm)) / frameBytes;
        state.counters["rss_peak_over_warm_frames"] = (double(rssMax) - double(rssWarm)) / frameBytes;
    }
}
BENCHMARK(BM_CameraAt30Fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A camera at 25 fps seeing a meteor every 4 s, fed from frames rendered
// beforehand (a loop of 4 s of noisy sky), with a stand-in saver that reads
// each meteor's frames and keeps the meteor 300 ms, as a save does.
// Arguments: frame height (720 or 1080) and colour (0: a gray camera fed gray
// frames, 1: a colour camera fed BGR frames). Reports the frames dropped, the
// deepest frame queue seen (the detection thread falling behind) and the
// minor page faults of the whole process, per frame and per meteor, over the
// run (VT_CAPTURE_RUN_SECONDS; a meteor leaves its hold some 6 s after it
// flies, so measure with 30 or more).
void BM_SaveWindow(benchmark::State& state) {
    PluginManager plugins;
    plugins.LoadDirectory(VT_FAKE_CAMERA_DIR);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "FAKE");
    if (!entry) {
        state.SkipWithError("fake camera plug-in not found");
        return;
    }
    const int h = int(state.range(0));
    const int w = h == 1080 ? 1920 : 1280;
    const bool colour = state.range(1) != 0;
    const double fps = 25.0;
    const double seconds = RunSeconds(1.0);
    // The loop: a meteor 0.8 s into every 4 s.
    sky_scene::SkyConfig sky;
    sky.width = w;
    sky.height = h;
    sky.fps = fps;
    sky.seed = 5;
    sky_scene::SkyScene scene(sky);
    scene.meteors.push_back(sky_scene::FakeCameraMeteor());
    const int loop = int(std::min(4.0, seconds) * fps);
    const int channels = colour ? 3 : 1;
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(loop));
    for (int i = 0; i < loop; ++i) {
        const Image gray = scene.Render(i);
        std::vector<uint8_t>& f = frames[size_t(i)];
        f.resize(size_t(w) * h * channels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) f[(size_t(y) * w + x) * channels + c] = gray.Row(uint64_t(y))[x];
    }
    CameraConfig config;
    config.id = 1;
    config.name = "bench";
    config.type = "FAKE";
    config.device = "bench";
    config.width = w;
    config.height = h;
    config.fps = int(fps);
    config.color = colour;
    config.daytimeDetect = true;
    config.camera_plugin_options = R"({"frames":1})";  // the plug-in starts the camera; the bench feeds it
    MeteorQueue queue;
    for (auto _ : state) {
        auto camera = std::make_shared<CamPlugin>(config, &queue, StationCfg{}, entry, &plugins.detector);
        if (!camera->Start()) {
            state.SkipWithError("camera did not start");
            return;
        }
        std::atomic<bool> done{false};
        std::atomic<uint64_t> meteors{0};
        std::thread saver([&] {
            while (!done.load()) {
                std::shared_ptr<Simd::Motion::Detector::Meteor> m;
                if (!queue.try_dequeue(m)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                uint64_t sum = 0;
                for (const auto& f : m->frames) {
                    if (!f) continue;
                    for (uint64_t y = 0; y < f->image.height; ++y) sum += f->image.Row(y)[y % f->image.width];
                    if (f->color && f->color->data) sum += f->color->Row(0)[0];
                }
                benchmark::DoNotOptimize(sum);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ++meteors;
            }
        });
        std::atomic<int64_t> maxQueued{0};
        std::thread watcher([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const int64_t q = camera->Counters().frames_queued;
                if (q > maxQueued.load()) maxQueued = q;
            }
        });
        const uint64_t faultsBefore = MinorFaults();
        const auto period = std::chrono::duration<double>(1.0 / fps);
        auto next = std::chrono::steady_clock::now();
        const int total = int(seconds * fps);
        for (int i = 0; i < total; ++i) {
            camera->OnFrame(frames[size_t(i % loop)].data(), w * channels, w, h,
                            colour ? FRAME_FORMAT_BGR24 : FRAME_FORMAT_GRAY8);
            if (i % 5 == 0) camera->TakePreview();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
        const uint64_t faults = MinorFaults() - faultsBefore;
        const uint64_t dropped = camera->Counters().frames_dropped;
        camera->Stop(false);
        done = true;
        saver.join();
        watcher.join();
        state.counters["meteors"] = double(meteors.load());
        state.counters["frames"] = double(total);
        state.counters["frames_dropped"] = double(dropped);
        state.counters["max_frames_queued"] = double(maxQueued.load());
        state.counters["page_faults_per_frame"] = double(faults) / double(std::max(total, 1));
        if (meteors.load() > 0) {
            state.counters["drops_per_meteor"] = double(dropped) / double(meteors.load());
            state.counters["page_faults_per_meteor"] = double(faults) / double(meteors.load());
        }
    }
}
BENCHMARK(BM_SaveWindow)
    ->ArgNames({"height", "colour"})
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The road alone, on one thread, for a 1080p frame as a camera delivers it
// (argument: 0 gray, 1 BGR, the camera without or with colour): the capture
// callback (the copy, the queued frame, the preview), then what detection
// takes from the queue and the gray view it reads. No plug-in, no detector:
// its time compares directly with BM_CopyFrame/1920/1080.
void BM_FrameIntake(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const int w = 1920, h = 1080, channels = colour ? 3 : 1;
    CameraConfig config;
    config.id = 1;
    config.name = "bench";
    config.type = "FAKE";
    config.color = colour;
    PluginManager plugins;
    plugins.LoadDirectory(VT_FAKE_CAMERA_DIR);
    MeteorQueue queue;
    CamPlugin camera(config, &queue, StationCfg{}, FindPluginEntry(plugins.camera, "FAKE"), nullptr);
    std::vector<uint8_t> pixels(size_t(w) * h * channels);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 37 + i / 7) & 0xff);
    const int32_t format = colour ? FRAME_FORMAT_BGR24 : FRAME_FORMAT_GRAY8;
    CamTestView::SetRunning(camera, true);
    const auto once = [&] {
        camera.OnFrame(pixels.data(), w * channels, w, h, format);
        std::shared_ptr<FrameBundle> queued;
        CamTestView::TakeQueuedFrame(camera, queued);
        if (queued) benchmark::DoNotOptimize(queued->Gray().data);
        camera.TakePreview();
    };
    for (int i = 0; i < 4; ++i) once();  // warm
    const uint64_t allocsBefore = AllocationCount();
    const uint64_t faultsBefore = MinorFaults();
    for (auto _ : state) once();
    const double frames = double(state.iterations());
    state.counters["allocs_per_frame"] = double(AllocationCount() - allocsBefore) / frames;
    state.counters["page_faults_per_frame"] = double(MinorFaults() - faultsBefore) / frames;
    CamTestView::SetRunning(camera, false);
}
BENCHMARK(BM_FrameIntake)->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arguments: colour (0 gray, 1 colour) and the downscale factor.
void BM_FrameRoute(benchmark::State& state) {
    PluginManager plugins;
    plugins.LoadDirectory(VT_FAKE_CAMERA_DIR);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "FAKE");
    if (!entry) {
        state.SkipWithError("fake camera plug-in not found");
        return;
    }
    const bool colour = state.range(0) != 0;
    CameraConfig config;
    config.id = 1;
    config.name = "bench";
    config.type = "FAKE";
    config.device = "bench";
    config.width = 1920;
    config.height = 1080;
    config.fps = 30;
    config.color = colour;
    config.downscale = float(state.range(1));
    config.daytimeDetect = true;
    config.camera_plugin_options =
        colour ? R"({"streak":true,"pixel_format":"bgr"})" : R"({"streak":true,"pixel_format":"gray"})";
    MeteorQueue queue;
    // Short unless a run length is given, so that the smoke run stays quick.
    const double seconds = RunSeconds(0.3);
    for (auto _ : state) {
        auto camera = std::make_shared<CamPlugin>(config, &queue, StationCfg{}, entry, &plugins.detector);
        if (!camera->Start()) {
            state.SkipWithError("camera did not start");
            return;
        }
        // Warm: the pools fill while the detector's frame ring and the queue fill.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(2.0, seconds / 2)));
        const FrameRouteCounts before = ReadFrameRouteCounts();
        const double cpuBefore = ProcessCpuSeconds();
        const uint64_t allocsBefore = AllocationCount();
        const uint64_t faultsBefore = MinorFaults();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::shared_ptr<Simd::Motion::Detector::Meteor> m;
            while (queue.try_dequeue(m)) {
            }
            camera->TakePreview();
        }
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const uint64_t allocs = AllocationCount() - allocsBefore;
        const uint64_t faults = MinorFaults() - faultsBefore;
        const FrameRouteCounts after = ReadFrameRouteCounts();
        camera->Stop(false);
        const double frames = double(after.frames - before.frames);
        state.counters["frames"] = frames;
        state.counters["frames_dropped"] = double(camera->Counters().frames_dropped);
        if (frames > 0) {
            state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / frames;
            state.counters["copies_per_frame"] = double(after.copies - before.copies) / frames;
            state.counters["downscales_per_frame"] = double(after.downscales - before.downscales) / frames;
            // The whole process over the window: capture, detection and the bench's own polling.
            state.counters["allocs_per_frame"] = double(allocs) / frames;
            state.counters["page_faults_per_frame"] = double(faults) / frames;
        }
    }
}
BENCHMARK(BM_FrameRoute)
    ->ArgNames({"colour", "downscale"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
