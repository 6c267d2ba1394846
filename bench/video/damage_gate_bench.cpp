// The live camera's damage gate on a clean stream, where every picture is
// sampled for change, against a copy of the same picture (the baseline):
// 1080p gray and BGR pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/cam_avstream/damage_gate.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> Sky(int32_t bytes_per_pixel, uint8_t seed) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * bytes_per_pixel);
    uint32_t x = seed;
    for (uint8_t& v : p) {
        x = x * 1664525u + 1013904223u;
        v = uint8_t(20 + (x >> 28));
    }
    return p;
}

void BM_CopyPicture(benchmark::State& state) {
    const int32_t bpp = int32_t(state.range(0));
    const std::vector<uint8_t> src = Sky(bpp, 1);
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}
BENCHMARK(BM_CopyPicture)->Arg(1)->Arg(3);

void BM_GateCleanPicture(benchmark::State& state) {
    const int32_t bpp = int32_t(state.range(0));
    std::vector<uint8_t> a = Sky(bpp, 1), b = Sky(bpp, 2);
    DamageGate gate;
    int64_t now = 0, n = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& p = (n++ & 1) ? b : a;
        benchmark::DoNotOptimize(
            gate.PassPicture(p.data(), kWidth * bpp, kWidth, kHeight, bpp, false, n % 25 == 0, now));
        now += 40000;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_GateCleanPicture)->Arg(1)->Arg(3);

}  // namespace
