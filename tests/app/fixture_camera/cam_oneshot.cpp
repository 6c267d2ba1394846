// A camera plug-in for the camera-manager and one-shot tests. The device
// text chooses what it does: "<mode>[;gate=<path>]" with mode
//   gray, bgr      frames of the open size (8x6 when 0) from its own thread
//                  until stop; byte 0 holds the frame's index
//   mjpeg, yuy2    first a frame in that format, then BGR frames
//   bars           BGR colour bars of the open size (8x6 when 0)
//   silent         starts but never delivers
//   fail-open, fail-start
// and gate=<path> making open fail while that file exists, and (last)
// hold=<path> delivering nothing while that file exists. When
// VT_FIXTURE_CAM_LEDGER names a file, every create, open, start, stop, close
// and destroy appends one letter to it (c o s t l d), and every device,
// format and control listing one more (D F C).
//
// The listings answer from the JSON file named by VT_FIXTURE_CAM_LISTINGS:
// {"devices"|"formats"|"controls": {"status": n, "text": "...", "error": "..."}}
// where a missing "text" returns no text; without the file every listing is
// an empty answer. The plug-in declares one option of every type.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/common/plugin_text.h"
#include "plugins/api/plugin_api.h"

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

// Eight vertical bars: white, yellow, cyan, green, magenta, red, blue, black.
void PaintBars(std::vector<uint8_t>& pixels, int width, int height, int stride) {
    static const uint8_t kBgr[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[size_t(y) * size_t(stride) + size_t(x) * 3 + size_t(c)] = kBgr[x * 8 / width][c];
}

void Deliver(Camera* cam, FrameCallback callback, void* user) {
    const bool gray = cam->mode == "gray";
    const bool bars = cam->mode == "bars";
    const int channels = gray ? 1 : 3;
    const int stride = cam->width * channels + 4;  // padded rows
    std::vector<uint8_t> pixels(size_t(stride) * size_t(cam->height), 200);
    if (bars) PaintBars(pixels, cam->width, cam->height, stride);
    int64_t index = 0;
    if (cam->mode == "mjpeg" || cam->mode == "yuy2") {
        const int32_t format = cam->mode == "mjpeg" ? FRAME_FORMAT_MJPEG : FRAME_FORMAT_YUY2;
        callback(user, pixels.data(), cam->mode == "mjpeg" ? 16 : cam->width * 2, cam->width, cam->height, format);
        ++index;
    }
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

struct ListingAnswer {
    PluginStatus status = PLUGIN_OK;
    bool has_text = true;
    std::string text = "[]";
    std::string error;
};

ListingAnswer ReadListingAnswer(const std::string& script, const char* which) {
    ListingAnswer answer;
    if (std::string(which) == "controls") answer.text = "{}";
    const nlohmann::json all = nlohmann::json::parse(script, nullptr, false);
    if (!all.is_object() || !all.contains(which)) return answer;
    const nlohmann::json& entry = all[which];
    answer.status = entry.value("status", 0);
    answer.has_text = entry.contains("text");
    answer.text = entry.value("text", std::string());
    answer.error = entry.value("error", std::string());
    return answer;
}

// The scripted answer of one listing.
PluginStatus Listing(void* ctx, const char* which, char letter, char** json_out) {
    Camera* cam = Ctx(ctx);
    return PluginGuard(cam, "unknown listing exception", [&]() -> PluginStatus {
        if (!cam || !json_out) return PluginFail(cam, PLUGIN_INVALID_ARGUMENT, "invalid listing arguments");
        *json_out = nullptr;
        Ledger(letter);
        const char* path = std::getenv("VT_FIXTURE_CAM_LISTINGS");
        std::string script;
        if (path && *path) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            script = text.str();
        }
        ListingAnswer answer = ReadListingAnswer(script, which);
        if (answer.has_text) *json_out = PluginDupString(answer.text);
        if (answer.status != PLUGIN_OK) return PluginFail(cam, answer.status, answer.error);
        return PLUGIN_OK;
    });
}

const PluginOptionDescriptor kOptions[] = {
    {"enabled", "Enabled", PLUGIN_OPTION_BOOL, 0, "true", 0.0, 0.0, 0.0, nullptr, 0, 0},
    {"count", "Count", PLUGIN_OPTION_INT, 0, "4", 0.0, 10.0, 1.0, nullptr, 0, 0},
    {"ratio", nullptr, PLUGIN_OPTION_NUMBER, 0, "0.5", 0.0, 1.0, 0.1, nullptr, 0, 0},
    {"label", "Label", PLUGIN_OPTION_STRING, 0, "\"cam\"", 0.0, 0.0, 0.0, nullptr, 0, 0},
    {"speed", "Speed", PLUGIN_OPTION_ENUM, 0, "\"fast\"", 0.0, 0.0, 0.0,
     "[{\"value\":\"fast\",\"label\":\"\"},{\"value\":\"slow\",\"label\":\"Slow\"}]", PLUGIN_OPTION_FLAG_ADVANCED, 0},
    {"notes", "Notes", PLUGIN_OPTION_TEXT, 0, "\"\"", 0.0, 0.0, 0.0, nullptr, PLUGIN_OPTION_FLAG_READ_ONLY, 0},
};

PluginStatus GetOptions(const PluginOptionDescriptor** out, uint32_t* count) {
    if (!out || !count) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid get_options arguments");
    *out = kOptions;
    *count = sizeof kOptions / sizeof kOptions[0];
    return PLUGIN_OK;
}

CameraPluginApi Build() {
    CameraPluginApi t{};
    t.set_log = PluginSetLog;
    t.get_last_error = PluginGetLastError;
    t.free_string = PluginFreeString;
    t.get_options = GetOptions;
    t.list_devices = [](void* ctx, char** json_out) { return Listing(ctx, "devices", 'D', json_out); };
    t.list_formats = [](void* ctx, const char*, char** json_out) { return Listing(ctx, "formats", 'F', json_out); };
    t.list_controls = [](void* ctx, const char*, char** json_out) { return Listing(ctx, "controls", 'C', json_out); };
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
