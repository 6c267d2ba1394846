// Per-frame cost of the whole detector (difference, segmentation, tracking,
// chains, meteor decision and pending release) on synthetic scenes, as a ratio to a memcpy of the same frame
// measured in the same run, and heap allocations per frame once warm.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "bench/allocation_count.h"
#include "tests/capture/detector/detector_scene.h"

namespace {

using Simd::Motion::vtFrame;
using Simd::Motion::Detector::Detector;
using Clock = std::chrono::steady_clock;

enum Scene { kStatic = 0, kStreak = 1, kRegionCap = 2 };

constexpr int kFrames = 12;

// A pool of noisy star-field frames; moving things are drawn into the frame
// about to be used and wiped from it afterwards, so their paths never repeat
// (a repeating path would be suppressed as a persistent hit).
struct SceneFrames {
    int64_t w, h;
    Scene scene;
    std::vector<std::shared_ptr<vtFrame>> pool;
    std::vector<std::pair<uint8_t*, uint8_t>> drawn;  // pixels to restore, reserved up front
    uint64_t n = 0;

    SceneFrames(int64_t width, int64_t height, Scene s) : w(width), h(height), scene(s) {
        detector_scene::StarField sky(w, h, static_cast<int>(w * h / 5000));
        for (int i = 0; i < kFrames; ++i) {
            auto f = detector_scene::MakeFrame(w, h);
            sky.Render(*f);
            pool.push_back(f);
        }
        drawn.reserve(1 << 16);
    }

    void Put(vtFrame& f, int64_t x, int64_t y, uint8_t v) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = f.image.data + y * f.image.stride + x;
        drawn.push_back({p, *p});
        *p = v;
    }

    const std::shared_ptr<vtFrame>& Next() {
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) *it->first = it->second;
        drawn.clear();
        const auto& f = pool[n % pool.size()];
        if (scene == kStreak) {
            // A streak 3 pixels wide crossing the frame diagonally in 60 frames.
            const int64_t len = w / 30, step = n % 60;
            const int64_t x0 = w / 10 + step * w * 7 / 600, y0 = h / 10 + step * h * 7 / 600;
            for (int64_t k = 0; k < len; ++k)
                for (int64_t t = 0; t < 3; ++t) Put(*f, x0 + k, y0 + k / 2 + t, 230);
        } else if (scene == kRegionCap && n % 2 == 0) {
            // 336 flashes of 7 x 7, farther apart than the merge border, so
            // each is a region of its own: more than the region cap. They land
            // somewhere new each time.
            const uint64_t r = n * 2654435761u;
            const int64_t ox = static_cast<int64_t>(r % static_cast<uint64_t>(std::max<int64_t>(w - 700, 1)));
            const int64_t oy = static_cast<int64_t>((r >> 16) % static_cast<uint64_t>(std::max<int64_t>(h - 420, 1)));
            for (int64_t row = 0; row < 14; ++row)
                for (int64_t c = 0; c < 24; ++c)
                    for (int64_t y = 0; y < 7; ++y)
                        for (int64_t x = 0; x < 7; ++x) Put(*f, 8 + ox + 28 * c + x, 8 + oy + 28 * row + y, 250);
        }
        ++n;
        return f;
    }
};

double MemcpyNanos(int64_t bytes, int reps) {
    std::vector<uint8_t> a(static_cast<size_t>(bytes), 1), b(static_cast<size_t>(bytes));
    std::memcpy(b.data(), a.data(), a.size());
    const auto start = Clock::now();
    for (int i = 0; i < reps; ++i) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / reps;
}

void BM_Detector(benchmark::State& state) {
    const int64_t w = state.range(0), h = state.range(1);
    const Scene scene = static_cast<Scene>(state.range(2));
    SceneFrames frames(w, h, scene);
    Detector detector(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    DetectorOptions options;
    detector.SetOptions(options);
    double t = 1.0;
    // Warm up: buffers, ring, object lists and their capacities, and the
    // regions the tracks hold: ten seconds, several tracks' lifetimes.
    for (int k = 0; k < 300; ++k, t += 1.0 / 30) detector.ProcessFrame(frames.Next(), t);

    uint64_t processed = 0, meteors = 0;
    const uint64_t capHitsBefore = detector.Memory().regionCapHits;
    const uint64_t allocationsBefore = AllocationCount();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto result = detector.ProcessFrame(frames.Next(), t);
        meteors += result.size();
        benchmark::DoNotOptimize(result);
        t += 1.0 / 30;
        ++processed;
    }
    const double frameNanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / processed;
    const uint64_t allocations = AllocationCount() - allocationsBefore;
    const double copyNanos = MemcpyNanos(w * h, 50);
    state.counters["x_memcpy"] = frameNanos / copyNanos;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / processed;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate);
    state.counters["meteors"] = static_cast<double>(meteors);
    state.counters["regions"] = static_cast<double>(detector.MovingRegionCount());
    state.counters["cap_hits_per_frame"] =
        static_cast<double>(detector.Memory().regionCapHits - capHitsBefore) / processed;
}

void BM_MemcpyFrame(benchmark::State& state) {
    const int64_t bytes = state.range(0) * state.range(1);
    std::vector<uint8_t> a(static_cast<size_t>(bytes), 1), b(static_cast<size_t>(bytes));
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}

void Sizes(benchmark::internal::Benchmark* b, bool scenes) {
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        if (scenes)
            for (int s : {kStatic, kStreak, kRegionCap}) b->Args({w, h, s});
        else
            b->Args({w, h});
    }
}

BENCHMARK(BM_MemcpyFrame)->Apply([](auto* b) { Sizes(b, false); }) -> Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detector)
    ->Apply([](auto* b) { Sizes(b, true); }) -> ArgNames({"w", "h", "scene"}) -> Unit(benchmark::kMicrosecond);

}  // namespace
