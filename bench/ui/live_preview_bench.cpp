// The Live page's new-frame path at 1920x1080: take the camera's preview
// frame, BGR to RGB into the kept buffer, upload into the kept texture and
// copy into PreviewImage, against a memcpy of the frame (the least any
// display of a new frame costs). Report LivePreview/NewFrame as a ratio to
// Baseline/MemcpyFrame. The upload is measured apart: through a stand-in
// that copies the pixels as a driver does (part of NewFrame), and on the real
// GL driver when a display is available (Upload/RealGl).
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/ui/headless_imgui.h"
#include "capture/cam_plugin.h"
#include "records/frame_format.h"
#include "tests/capture/cam_test_view.h"
#include "ui/pages/live/live_preview.h"
#include "ui/texture_upload.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<uint8_t> BgrFrame() {
    std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    return bytes;
}

void Baseline_MemcpyFrame(benchmark::State& state) {
    const std::vector<uint8_t> frame = BgrFrame();
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(Baseline_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void LivePreview_NewFrame(benchmark::State& state) {
    CopyingTextureGl gl;
    SetTextureGl(&gl);
    CameraConfig config;
    config.name = "bench";
    CamPlugin camera(config, nullptr, StationCfg(), nullptr, nullptr);
    const std::vector<uint8_t> bytes = BgrFrame();
    const std::shared_ptr<FrameBundle> frame =
        MakeFrameBundle(bytes.data(), kWidth * 3, kWidth, kHeight, FRAME_FORMAT_BGR24);
    LivePreview preview;
    for (auto _ : state) {
        // What the capture thread does for each frame it delivers.
        CamTestView::ShowPreview(camera, frame);
        std::shared_ptr<FrameBundle> taken = camera.TakePreview();
        ShowPreviewFrame(preview, *taken, 1500.0f, 900.0f, 1);
    }
    SetTextureGl(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(LivePreview_NewFrame)->Unit(benchmark::kMicrosecond);

// The texture upload alone, through the stand-in.
void Upload_StandIn(benchmark::State& state) {
    CopyingTextureGl gl;
    SetTextureGl(&gl);
    const std::vector<uint8_t> rgb = BgrFrame();
    uint32_t texture = 0;
    for (auto _ : state) UploadTexture(&texture, rgb.data(), kWidth, kHeight, kWidth * 3);
    SetTextureGl(nullptr);
}
BENCHMARK(Upload_StandIn)->Unit(benchmark::kMicrosecond);

// The texture upload on the system's GL driver (software GL under Xvfb).
void Upload_RealGl(benchmark::State& state) {
    GLFWwindow* window = nullptr;
    if (glfwInit()) {
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    }
    if (!window) {
        glfwTerminate();
        state.SkipWithError("no display for a GL context");
        for (auto _ : state) {
        }
        return;
    }
    glfwMakeContextCurrent(window);
    const std::vector<uint8_t> rgb = BgrFrame();
    uint32_t texture = 0;
    for (auto _ : state) UploadTexture(&texture, rgb.data(), kWidth, kHeight, kWidth * 3);
    glfwDestroyWindow(window);
    glfwTerminate();
}
BENCHMARK(Upload_RealGl)->Unit(benchmark::kMicrosecond);

}  // namespace
