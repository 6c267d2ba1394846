// Per-frame cost of the detector's front half (difference, segmentation,
// tracking) on synthetic scenes, as a ratio to a memcpy of the same frame
// measured in the same run, and heap allocations per frame once warm.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "tests/detector/detector_scene.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Simd::Motion::vtFrame;
using Simd::Motion::Detector::Detector;
using Clock = std::chrono::steady_clock;

enum Scene { kStatic = 0, kStreak = 1, kRegionCap = 2 };

constexpr int kFrames = 12;

std::vector<std::shared_ptr<vtFrame>> MakeScene(int64_t w, int64_t h, Scene scene) {
    detector_scene::StarField sky(w, h, static_cast<int>(w * h / 5000));
    std::vector<std::shared_ptr<vtFrame>> frames;
    for (int i = 0; i < kFrames; ++i) {
        auto f = detector_scene::MakeFrame(w, h);
        sky.Render(*f);
        if (scene == kStreak) {
            // A bright streak 3 pixels wide advancing diagonally.
            const int64_t x0 = w / 8 + i * w / 40, y0 = h / 8 + i * h / 40;
            for (int64_t k = 0; k < w / 30; ++k)
                for (int64_t t = 0; t < 3; ++t) detector_scene::At(*f, x0 + k, y0 + k / 2 + t) = 230;
        } else if (scene == kRegionCap && i % 2) {
            // Far more separate flashes than the region cap.
            for (int64_t y = 8; y + 4 < h && y < 8 + 20 * 8; y += 8)
                for (int64_t x = 8; x + 4 < w && x < 8 + 30 * 8; x += 8) detector_scene::FillRect(*f, x, y, x + 4, y + 4, 250);
        }
        frames.push_back(f);
    }
    return frames;
}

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
    const auto frames = MakeScene(w, h, scene);
    Detector detector(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    DetectorOptions options;
    detector.SetOptions(options);
    double t = 1.0;
    size_t i = 0;
    // Warm up: buffers, ring, object lists and their capacities.
    for (int k = 0; k < 3 * kFrames; ++k, t += 1.0 / 30) detector.ProcessFrame(frames[i++ % frames.size()], t);

    uint64_t processed = 0;
    const uint64_t allocationsBefore = g_allocations.load();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto result = detector.ProcessFrame(frames[i++ % frames.size()], t);
        benchmark::DoNotOptimize(result);
        t += 1.0 / 30;
        ++processed;
    }
    const double frameNanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / processed;
    const uint64_t allocations = g_allocations.load() - allocationsBefore;
    const double copyNanos = MemcpyNanos(w * h, 50);
    state.counters["x_memcpy"] = frameNanos / copyNanos;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / processed;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(processed), benchmark::Counter::kIsRate);
    state.counters["regions"] = static_cast<double>(detector.regions.size());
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

BENCHMARK(BM_MemcpyFrame)->Apply([](auto* b) { Sizes(b, false); })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detector)->Apply([](auto* b) { Sizes(b, true); })->ArgNames({"w", "h", "scene"})->Unit(benchmark::kMicrosecond);

}  // namespace
