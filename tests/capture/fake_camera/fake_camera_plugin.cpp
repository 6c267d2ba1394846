// A threaded fake camera: after start, its own thread delivers Gray8 or BGR24
// frames at the requested rate until stop. Byte 0 of every frame holds the
// frame's index modulo 256, so a test can tell which frames arrived.
//
// Options (the host's JSON): "width", "height", "fps" as usual; "frames"
// (stop delivering after that many, 0 = no limit), "pixel_format" ("gray" or
// "bgr"), "streak" (true: a bright dot crosses the frame for 10 frames out of
// every 90), "sky_meteor" (true: gray frames of a noisy star field with one
// meteor flying from 0.8 s to 1.4 s after start, at (60, 60) heading 25
// degrees at 300 px/s). The device text selects failures: "fail-open",
// "fail-start", "until:<path>" (open fails while <path> does not exist),
// "slow-open:<ms>" (open takes that long).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/api/plugin_api.h"
#include "tests/support/sky_scene.h"

namespace {

// State shared between the host's calls and the capture thread. The settings are written in Open
// before Start creates the thread, which reads them without a lock; only streaming changes while
// both sides are at work, so it is the one atomic.
struct FakeCamera : PluginContext {
    int width = 64;
    int height = 48;
    double fps = 30.0;
    int64_t frames = 0;
    bool bgr = false;
    bool streak = false;
    bool sky = false;
    bool open = false;
    std::string device;
    std::thread capture;
    std::atomic<bool> streaming{false};
};

FakeCamera* Ctx(void* ctx) {
    return PluginContextOf<FakeCamera>(ctx);
}

// A 3x3 dot moving 8 px per frame along the middle row while frame i % 90 < 10.
void DrawStreak(FakeCamera* cam, std::vector<uint8_t>& pixels, int channels, int64_t i) {
    // The buffer is reused from frame to frame, so the refill wipes the previous dot; it also
    // overwrites byte 0, which Deliver therefore stamps afterwards.
    std::fill(pixels.begin(), pixels.end(), uint8_t(16));
    const int64_t phase = i % 90;
    if (phase >= 10) return;
    // The centre runs from x = 20 at phase 0 to x = 92 at phase 9. In a 64 px wide frame phase 5
    // (x = 60) is the last one visible, and the bounds test below drops the rest.
    const int64_t cx = 20 + phase * 8;
    const int64_t cy = cam->height / 2;
    for (int64_t y = cy - 1; y <= cy + 1; ++y)
        for (int64_t x = cx - 1; x <= cx + 1; ++x)
            if (x >= 0 && x < cam->width && y >= 0 && y < cam->height)
                for (int c = 0; c < channels; ++c) pixels[size_t((y * cam->width + x) * channels + c)] = 250;
}

// Body of the capture thread. One buffer serves all frames, so a receiver must copy what it wants
// to keep before the callback returns. Reaching the frame limit ends the loop but leaves streaming
// set and the thread still to be joined by StopCapture.
void Deliver(FakeCamera* cam, FrameCallback callback, void* user) {
    const int channels = cam->bgr ? 3 : 1;
    const int stride = cam->width * channels;
    std::vector<uint8_t> pixels(size_t(stride) * size_t(cam->height), 16);
    const auto period = std::chrono::duration<double>(1.0 / cam->fps);
    std::unique_ptr<sky_scene::SkyScene> scene;
    Image rendered;
    // The scene is copied at one byte per pixel, so sky is ignored when BGR is chosen.
    if (cam->sky && !cam->bgr) {
        sky_scene::SkyConfig config;
        config.width = cam->width;
        config.height = cam->height;
        config.fps = cam->fps;
        config.seed = 5;
        scene = std::make_unique<sky_scene::SkyScene>(config);
        scene->meteors.push_back(sky_scene::FakeCameraMeteor());
    }
    auto next = std::chrono::steady_clock::now();
    for (int64_t i = 0; cam->streaming.load() && (cam->frames == 0 || i < cam->frames); ++i) {
        if (cam->streak) DrawStreak(cam, pixels, channels, i);
        if (scene) {
            // The rendered image replaces the whole buffer, so a streak drawn just before is lost
            // and byte 0 is a scene pixel, not the index. Copying goes row by row because the
            // image may pad its rows, while the buffer does not.
            rendered = scene->Render(static_cast<int>(i));
            for (int y = 0; y < cam->height; ++y)
                std::copy_n(rendered.Row(uint64_t(y)), cam->width, pixels.data() + size_t(y) * size_t(stride));
        } else {
            // Frame 256 is stamped 0 again. In BGR this is only the blue byte of the first pixel.
            pixels[0] = static_cast<uint8_t>(i & 0xff);
        }
        callback(user, pixels.data(), stride, cam->width, cam->height,
                 cam->bgr ? FRAME_FORMAT_BGR24 : FRAME_FORMAT_GRAY8);
        // A late frame does not make the next ones come in a burst.
        next = std::max(next + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period),
                        std::chrono::steady_clock::now());
        // At 30 fps the step is about 33 ms. If a callback took 100 ms, next becomes the present
        // time, the sleep ends at once and the schedule goes on from there.
        std::this_thread::sleep_until(next);
    }
}

// The flag must drop before the join, or a stream without a frame limit would never end. The wait
// can last for a running callback plus one frame period. Repeated calls, or calls before any
// start, do nothing; it must not run on the capture thread, which cannot join itself.
void StopCapture(FakeCamera* cam) {
    cam->streaming = false;
    if (cam->capture.joinable()) cam->capture.join();
}

PluginStatus Create(void** ctx_out) {
    return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
        if (!ctx_out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *ctx_out = static_cast<PluginContext*>(new FakeCamera());
        return PLUGIN_OK;
    });
}

void Destroy(void* ctx) {
    PluginGuardVoid(nullptr, "unknown destroy exception", [&] {
        if (FakeCamera* cam = Ctx(ctx)) {
            // The thread uses cam until it is joined, and destroying a joinable std::thread
            // terminates the process.
            StopCapture(cam);
            delete cam;
        }
    });
}

PluginStatus Open(void* raw, const char* device, int width, int height, int fps, const char* options) {
    FakeCamera* cam = Ctx(raw);
    return PluginGuard(cam, "unknown open exception", [&]() -> PluginStatus {
        if (!cam || !device) return PluginFail(cam, PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
        // Stored before the failure checks because Start later compares it with "fail-start".
        cam->device = device;
        if (cam->device.find("fail-open") != std::string::npos) return PluginFail(cam, PLUGIN_FAILED, "no such device");
        if (cam->device.rfind("until:", 0) == 0 && !std::filesystem::exists(cam->device.substr(6)))
            return PluginFail(cam, PLUGIN_FAILED, "not there yet");
        // "slow-open:250" leaves "250" after the ten-character prefix, so the call blocks for 250
        // ms.
        if (cam->device.rfind("slow-open:", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(cam->device.substr(10))));
        // Zero or negative values keep the current setting, which also keeps the frame period
        // finite.
        if (width > 0) cam->width = width;
        if (height > 0) cam->height = height;
        if (fps > 0) cam->fps = fps;
        // With exceptions off, malformed text gives a discarded value that is not an object, so
        // the earlier options stay. A valid object resets each key it lacks to its default.
        const auto json = nlohmann::json::parse(options ? options : "{}", nullptr, false);
        if (json.is_object()) {
            cam->frames = json.value("frames", int64_t(0));
            cam->bgr = json.value("pixel_format", std::string("gray")) == "bgr";
            cam->streak = json.value("streak", false);
            cam->sky = json.value("sky_meteor", false);
        }
        cam->open = true;
        return PLUGIN_OK;
    });
}

void Close(void* raw) {
    PluginGuardVoid(Ctx(raw), "unknown close exception", [&] {
        if (FakeCamera* cam = Ctx(raw)) {
            StopCapture(cam);
            cam->open = false;
        }
    });
}

PluginStatus Start(void* raw, FrameCallback callback, void* user) {
    FakeCamera* cam = Ctx(raw);
    return PluginGuard(cam, "unknown start exception", [&]() -> PluginStatus {
        if (!cam || !callback) return PluginFail(cam, PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
        if (!cam->open) return PluginFail(cam, PLUGIN_FAILED, "device is not open");
        if (cam->device == "fail-start") return PluginFail(cam, PLUGIN_FAILED, "stream refused");
        // Assigning to a std::thread that is still joinable terminates the process, so a previous
        // capture, even one that ran out of frames, is joined first.
        StopCapture(cam);
        // Set before the thread exists; otherwise its loop could see false and end without a
        // frame.
        cam->streaming = true;
        cam->capture = std::thread(Deliver, cam, callback, user);
        return PLUGIN_OK;
    });
}

void Stop(void* raw) {
    PluginGuardVoid(Ctx(raw), "unknown stop exception", [&] {
        // Once the join is done no further callback arrives, so the receiver behind user may then
        // go away.
        if (FakeCamera* cam = Ctx(raw)) StopCapture(cam);
    });
}

PluginStatus Unsupported(void* raw) {
    return PluginFail(Ctx(raw), PLUGIN_UNSUPPORTED, "not supported by the fake camera");
}

PluginStatus GetOptions(const PluginOptionDescriptor** out, uint32_t* count) {
    if (!out || !count) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid get_options arguments");
    *out = nullptr;
    *count = 0;
    // Having no options to describe is a success with a null list and a count of 0.
    return PLUGIN_OK;
}

CameraPluginApi Build() {
    CameraPluginApi t{};
    t.set_log = PluginSetLog;
    t.create = Create;
    t.destroy = Destroy;
    t.get_last_error = PluginGetLastError;
    t.open = Open;
    t.close = Close;
    t.start = Start;
    t.stop = Stop;
    // The lambdas capture nothing, so they convert to plain function pointers that fit each
    // entry's signature to the shared refusal.
    t.scan_file = [](void* ctx, const char*, FrameCallback, void*, ScanProgressCallback, void*, const volatile int32_t*,
                     double*, int64_t*, int64_t*) { return Unsupported(ctx); };
    t.list_devices = [](void* ctx, char**) { return Unsupported(ctx); };
    t.list_formats = [](void* ctx, const char*, char**) { return Unsupported(ctx); };
    t.list_controls = [](void* ctx, const char*, char**) { return Unsupported(ctx); };
    t.free_string = PluginFreeString;
    t.get_options = GetOptions;
    return t;
}

}  // namespace

extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    return R"({"category":"camera","type":"FAKE","name":"Threaded fake camera","plugin_version":"1.0.0",)"
           R"("api_major":1,"api_minor":2,"min_host_minor":0})";
}

extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* table) {
    return PluginGetApi(table, "invalid camera API output table", "unknown camera API getter exception", Build);
}
