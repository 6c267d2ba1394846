// Per-frame cost of the Windows cameras' frame paths at 1080p, against a
// memcpy of the same frame measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "plugins/cam_directshow/frame_delivery.h"
#include "plugins/wincam_common/bgra_to_bgr.h"
#include "plugins/cam_mediafoundation/capture_loop.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Every byte value turns up: 31 is odd, so i * 31 modulo 256 runs through all 256 values before it
// repeats (i = 9 gives 279, stored as 23).
std::vector<uint8_t> Frame(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 31);
    return v;
}

void BM_MemcpyBgrFrame(benchmark::State& state) {
    // The braces make the product size_t from its first factor on: 1920 x 1080 x 3 is 6220800
    // bytes. dst is sized before the loop, so no allocation is timed.
    std::vector<uint8_t> src = Frame(size_t{kWidth} * kHeight * 3), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_MemcpyBgrFrame);

void BM_MfRgb32ToBgr(benchmark::State& state) {
    std::vector<uint8_t> src = Frame(size_t{kWidth} * kHeight * 4), out;
    mf::OutputGeometry g{kWidth, kHeight, kWidth * 4, state.range(0) != 0};
    for (auto _ : state) {
        mf::ConvertRgb32ToBgr(src.data(), src.size(), g, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MfRgb32ToBgr)->Arg(0)->Arg(1);

void BM_MfRgb32ToBgrScalarRows(benchmark::State& state) {
    // BgraRowToBgrScalar gets a bare pointer into out, so out needs its full size beforehand; the
    // benchmark above hands over the vector itself, which starts empty.
    std::vector<uint8_t> src = Frame(size_t{kWidth} * kHeight * 4), out(size_t{kWidth} * kHeight * 3);
    for (auto _ : state) {
        for (size_t y = 0; y < kHeight; ++y) {
            BgraRowToBgrScalar(src.data() + y * kWidth * 4, out.data() + y * kWidth * 3, kWidth);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MfRgb32ToBgrScalarRows);

void Ignore(void*, const uint8_t* data, int32_t, int32_t, int32_t, int32_t) {
    benchmark::DoNotOptimize(data);
}

// Arg: pixel kind of the connected graph.
void BM_DsDeliver(benchmark::State& state) {
    auto kind = static_cast<ds::PixelKind>(state.range(0));
    int bpp = kind == ds::kKindRgb32 ? 4 : kind == ds::kKindRgb24 ? 3 : kind == ds::kKindLuma ? 1 : 2;
    // A luma sample has half as many bytes again as pixels: factor 3 / 2 gives 3110400. The other
    // kinds get 2 / 2 and keep width * height * bpp, 4147200 for YUY2. Dividing last keeps the 1.5
    // exact in integers.
    size_t size = size_t{kWidth} * kHeight * bpp * (kind == ds::kKindLuma ? 3 : 2) / 2;
    std::vector<uint8_t> sample = Frame(size);
    ds::FrameDelivery delivery;
    delivery.SetGeometry({kind, kWidth, kHeight, kWidth * bpp, kind == ds::kKindRgb24});
    delivery.SetCallback(&Ignore, nullptr);
    delivery.delivering = true;
    for (auto _ : state) delivery.Deliver(sample.data(), static_cast<int32_t>(sample.size()));
}
BENCHMARK(BM_DsDeliver)->Arg(ds::kKindRgb24)->Arg(ds::kKindRgb32)->Arg(ds::kKindYuy2)->Arg(ds::kKindLuma);

}  // namespace
