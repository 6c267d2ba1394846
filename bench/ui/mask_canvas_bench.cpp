// One frame of the mask maker's canvas at 1920x1080: the mask tinted over
// the reference picture and the upload of the result (into a stand-in of
// the GL calls that copies the pixels, as a driver does), against a memcpy
// of the same RGB picture. Report MaskCanvas/Frame as a ratio to
// Baseline/MemcpyPicture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ui/headless_imgui.h"
#include "imaging/image_helpers.h"
#include "ui/camera_editor/mask_maker.h"
#include "ui/texture_upload.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

MaskMakerState Maker() {
    MaskMakerState state;
    state.reference = MakeFilledImage(kWidth, kHeight, ImageFormatRgb24, 40, 80, 120);
    state.mask = MakeFilledImage(kWidth, kHeight, ImageFormatGray8, 255, 255, 255);
    for (int i = 0; i < 20; ++i) PaintMaskCircle(state.mask, 90 * i + 40, 50 * i + 30, 60, 0);
    return state;
}

void Baseline_MemcpyPicture(benchmark::State& state) {
    std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight * 3, 7);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Baseline_MemcpyPicture)->Unit(benchmark::kMillisecond);

void MaskCanvas_Frame(benchmark::State& state) {
    MaskMakerState maker = Maker();
    CopyingTextureGl gl;
    SetTextureGl(&gl);
    uint32_t texture = 0;
    std::string error;
    Image picture;  // kept between frames, as the maker keeps it
    for (auto _ : state) {
        if (!BuildMaskCanvasPicture(maker, picture, &error)) state.SkipWithError(error.c_str());
        UploadTexture(&texture, picture.data, static_cast<int>(picture.width), static_cast<int>(picture.height),
                      static_cast<int>(picture.stride));
    }
    SetTextureGl(nullptr);
}
BENCHMARK(MaskCanvas_Frame)->Unit(benchmark::kMillisecond);

}  // namespace
