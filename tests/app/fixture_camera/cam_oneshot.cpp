// A camera plug-in for the camera-manager and one-shot tests. The device
// text chooses what it does: "<mode>[;gate=<path>]" with mode
//   gray, bgr      frames of the open size (8x6 when 0) from its own thread
//                  until stop; byte 0 holds the frame's index
//   mjpeg, yuy2    first a frame in that format, then BGR frames
//   silent         starts but never delivers
//   fail-open, fail-start
//   bars           BGR frames of four vertical bars: red, green, blue, white
// and gate=<path> making open fail while that file exists, and (last)
// hold=<path> delivering nothing while that file exists. When
// VT_FIXTURE_CAM_LEDGER names a file, every create, open, start, stop, close
// and destroy appends one letter to it (c o s t l d).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/host/plugin_api.h"

namespace {

const char kInfo[] = R"({"category":"camera","type":"ONESHOT","name":"One-shot fixture","plugin_version":"1.0.0",)"
                     R"("api_major":1,"api_minor":2,"min_host_minor":0})";

struct Camera : PluginContext {
    std::string mode;
    std::string gate;
    std::string hold;
    int width = 8;
    int height = 6;
    std::thread capture;
    std::atomic<bool> streaming{false};
};

Camera* Ctx(void* ctx) {
    return PluginContextOf<Camera>(ctx);
}

void Ledger(char letter) {
    const char* path = std::getenv("VT_FIXTURE_CAM_LEDGER");
    if (!path || !*path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fputc(letter, f);
        std::fclose(f);
    }
}

// Cuts a trailing ";hold=<path>" off the device text and returns the path.
std::string TakeHoldOption(std::string& device) {
    const size_t at = device.find(";hold=");
    if (at == std::string::npos) return {};
    std::string path = device.substr(at + 6);
    device.erase(at);
    return path;
}

bool Held(const Camera* cam) {
    return !cam->hold.empty() && std::filesystem::exists(cam->hold);
}

// Red, green, blue and white bars (BGR bytes), left to right.
void FillColourBars(std::vector<uint8_t>& pixels, int width, int height, int stride) {
    static const uint8_t kBars[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* bar = kBars[std::min(3, x * 4 / width)];
            std::copy(bar, bar + 3, pixels.begin() + size_t(y) * stride + size_t(x) * 3);
        }
    }
}

void Deliver(Camera* cam, FrameCallback callback, void* user) {
    const bool gray = cam->mode == "gray";
    const int channels = gray ? 1 : 3;
    const int stride = cam->width * channels + 4;  // padded rows
    std::vector<uint8_t> pixels(size_t(stride) * size_t(cam->height), 200);
    int64_t index = 0;
    if (cam->mode == "mjpeg" || cam->mode == "yuy2") {
        const int32_t format = cam->mode == "mjpeg" ? FRAME_FORMAT_MJPEG : FRAME_FORMAT_YUY2;
        callback(user, pixels.data(), cam->mode == "mjpeg" ? 16 : cam->width * 2, cam->width, cam->height, format);
        ++index;
    }
    const bool bars = cam->mode == "bars";
    if (bars) FillColourBars(pixels, cam->width, cam->height, stride);
    while (cam->streaming.load()) {
        if (Held(cam)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (!bars) pixels[0] = static_cast<uint8_t>(index++ & 0xff);
        callback(user, pixels.data(), stride, cam->width, cam->height, gray ? FRAME_FORMAT_GRAY8 : FRAME_FORMAT_BGR24);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void StopCapture(Camera* cam) {
    cam->streaming = false;
    if (cam->capture.joinable()) cam->capture.join();
}

CameraPluginApi Build() {
    CameraPluginApi t{};
    t.set_log = PluginSetLog;
    t.get_last_error = PluginGetLastError;
    t.free_string = PluginFreeString;
    t.create = [](void** out) -> PluginStatus {
        return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
            if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
            *out = static_cast<PluginContext*>(new Camera());
            Ledger('c');
            return PLUGIN_OK;
        });
    };
    t.destroy = [](void* ctx) {
        PluginGuardVoid(nullptr, "unknown destroy exception", [&] {
            if (Camera* cam = Ctx(ctx)) {
                StopCapture(cam);
                delete cam;
                Ledger('d');
            }
        });
    };
    t.open = [](void* ctx, const char* device, int width, int height, int, const char*) -> PluginStatus {
        Camera* cam = Ctx(ctx);
        return PluginGuard(cam, "unknown open exception", [&]() -> PluginStatus {
            if (!cam || !device) return PluginFail(cam, PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
            std::string text(device);
            cam->hold = TakeHoldOption(text);
            const size_t gate = text.find(";gate=");
            cam->mode = text.substr(0, gate);
            cam->gate = gate == std::string::npos ? std::string() : text.substr(gate + 6);
            if (cam->mode == "fail-open") return PluginFail(cam, PLUGIN_FAILED, "no such device");
            if (!cam->gate.empty() && std::filesystem::exists(cam->gate))
                return PluginFail(cam, PLUGIN_BUSY, "device is busy");
            if (width > 0) cam->width = width;
            if (height > 0) cam->height = height;
            Ledger('o');
            return PLUGIN_OK;
        });
    };
    t.close = [](void* ctx) { PluginGuardVoid(Ctx(ctx), "unknown close exception", [&] { Ledger('l'); }); };
    t.start = [](void* ctx, FrameCallback callback, void* user) -> PluginStatus {
        Camera* cam = Ctx(ctx);
        return PluginGuard(cam, "unknown start exception", [&]() -> PluginStatus {
            if (!cam || !callback) return PluginFail(cam, PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
            if (cam->mode == "fail-start") return PluginFail(cam, PLUGIN_FAILED, "stream refused");
            Ledger('s');
            if (cam->mode == "silent") return PLUGIN_OK;
            cam->streaming = true;
            cam->capture = std::thread(Deliver, cam, callback, user);
            return PLUGIN_OK;
        });
    };
    t.stop = [](void* ctx) {
        PluginGuardVoid(Ctx(ctx), "unknown stop exception", [&] {
            if (Camera* cam = Ctx(ctx)) StopCapture(cam);
            Ledger('t');
        });
    };
    return t;
}

}  // namespace

extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    return kInfo;
}

extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* table) {
    return PluginGetApi(table, "invalid camera API output table", "unknown camera API getter exception", Build);
}
