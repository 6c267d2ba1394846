// The libav plug-ins against the ffmpeg command doing the same work in the
// same run: a file scan against `ffmpeg -i F -f null -`, and one event clip
// against ffmpeg encoding the same frames with the same settings.
// Full sizes (a 60 s 1080p file, a 3 s 1080p clip) with VT_BENCH_FULL=1; the
// default is a 2 s file and a 1 s clip, so the smoke run stays short.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool FullSize() {
    const char* text = std::getenv("VT_BENCH_FULL");
    return text && std::string(text) == "1";
}

struct Plugins {
    PluginManager manager;
    Plugins() { LoadLibavPlugins(manager); }
};

void NoFrame(void*, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {}

void BM_FileScanVsFfmpegDecode(benchmark::State& state) {
    TempDir dir;
    const std::string path = dir / "night.mp4";
    const int seconds = FullSize() ? 60 : 2;
    MakeVideo(path, 1920, 1080, 25 * seconds, "25", {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
    Plugins plugins;
    const CameraPluginApi& api = FindPluginEntry(plugins.manager.camera, "LIBAV")->table;
    void* ctx = nullptr;
    api.create(&ctx);
    double scan_s = 0, ffmpeg_s = 0;
    int64_t frames = 0;
    const std::vector<std::string> decode{"-loglevel", "error", "-i", path, "-f", "null", "-"};
    for (auto _ : state) {
        // ffmpeg before and after the scan, so a change in machine load falls on both alike.
        auto t0 = Clock::now();
        RunTool("ffmpeg", decode);
        auto t1 = Clock::now();
        double fps = 0;
        int64_t count = 0, file_time = 0;
        api.scan_file(ctx, path.c_str(), NoFrame, nullptr, nullptr, nullptr, nullptr, &fps, &count, &file_time);
        auto t2 = Clock::now();
        RunTool("ffmpeg", decode);
        auto t3 = Clock::now();
        ffmpeg_s += (Seconds(t0, t1) + Seconds(t2, t3)) / 2;
        scan_s += Seconds(t1, t2);
        frames += count;
    }
    api.destroy(ctx);
    state.counters["scan_fps"] = static_cast<double>(frames) / scan_s;
    state.counters["ffmpeg_fps"] = static_cast<double>(frames) / ffmpeg_s;
    // Above 1 means the scan is faster than ffmpeg's own decode.
    state.counters["throughput_ratio"] = ffmpeg_s / scan_s;
}
BENCHMARK(BM_FileScanVsFfmpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A 1080p gray clip at 25 frames per second (3 s at full size): a sky
// gradient with noise and a moving streak.
std::vector<std::vector<uint8_t>> ClipFrames() {
    std::vector<std::vector<uint8_t>> frames(FullSize() ? 75 : 25, std::vector<uint8_t>(1920 * 1080));
    uint32_t noise = 12345;
    for (size_t f = 0; f < frames.size(); ++f)
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) {
                noise = noise * 1103515245u + 12345u;
                int v = 20 + y / 40 + static_cast<int>((noise >> 16) & 3);
                if (std::abs(y - 300 - static_cast<int>(f) * 4) < 2 && x > 400 + static_cast<int>(f) * 10 &&
                    x < 520 + static_cast<int>(f) * 10)
                    v = 220;
                frames[f][static_cast<size_t>(y) * 1920 + x] = static_cast<uint8_t>(v);
            }
    return frames;
}

void BM_ExportClipVsFfmpegEncode(benchmark::State& state) {
    TempDir dir;
    const std::vector<std::vector<uint8_t>> frames = ClipFrames();
    const std::string raw = dir / "frames.gray";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const auto& f : frames)
            out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    Plugins plugins;
    const VideoExporterPluginApi& api = FindPluginEntry(plugins.manager.video_exporter, "LIBAV")->table;
    void* ctx = nullptr;
    api.create(&ctx);
    const std::string base = dir / "event";
    // The same frames with the exporter's settings: veryfast, crf 23, zero latency, GOP 25, no B-frames.
    const std::vector<std::string> encode{"-y",          "-loglevel", "error",      "-f",
                                          "rawvideo",    "-pix_fmt",  "gray",       "-s",
                                          "1920x1080",   "-r",        "25",         "-i",
                                          raw,           "-c:v",      "libx264",    "-preset",
                                          "veryfast",    "-crf",      "23",         "-tune",
                                          "zerolatency", "-g",        "25",         "-bf",
                                          "0",           "-pix_fmt",  "yuv420p",    "-sws_flags",
                                          "bilinear",    "-movflags", "+faststart", dir / "ffmpeg.mp4"};
    double export_s = 0, ffmpeg_s = 0;
    for (auto _ : state) {
        // ffmpeg before and after the exporter, so a change in machine load falls on both alike.
        auto t0 = Clock::now();
        RunTool("ffmpeg", encode);
        auto t1 = Clock::now();
        VideoEventDesc desc{};
        desc.path = base.c_str();
        desc.fps = 25;
        desc.width = 1920;
        desc.height = 1080;
        desc.format = 0;
        api.begin_event(ctx, &desc, nullptr);
        for (const auto& f : frames) {
            VideoExportFrame frame{};
            frame.data = f.data();
            frame.stride = 1920;
            api.write_frame(ctx, &frame);
        }
        api.end_event(ctx, nullptr);
        auto t2 = Clock::now();
        RunTool("ffmpeg", encode);
        auto t3 = Clock::now();
        export_s += Seconds(t1, t2);
        ffmpeg_s += (Seconds(t0, t1) + Seconds(t2, t3)) / 2;
    }
    api.destroy(ctx);
    const double n = static_cast<double>(state.iterations());
    state.counters["export_s_per_clip"] = export_s / n;
    state.counters["ffmpeg_s_per_clip"] = ffmpeg_s / n;
    // Below 1 means the exporter is faster than ffmpeg.
    state.counters["time_ratio"] = export_s / ffmpeg_s;
}
BENCHMARK(BM_ExportClipVsFfmpegEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
