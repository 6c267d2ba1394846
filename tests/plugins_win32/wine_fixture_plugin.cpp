// A small camera plug-in built with the common layer for the Windows build.
#include <stdexcept>
#include <string>

#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/common/plugin_log.h"

namespace {

// Adds nothing to the base, which is what the common layer's error functions work on.
struct Context : PluginContext {};

// The context is converted to PluginContext before it becomes a void pointer, so the address
// handed out is that of the base.
PluginStatus Create(void** out) {
    return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
        if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *out = static_cast<PluginContext*>(new Context());
        return PLUGIN_OK;
    });
}

void Destroy(void* ctx) {
    // The guard gets no context, because the one being deleted could not hold an error text
    // afterwards.
    PluginGuardVoid(nullptr, "unknown destroy exception", [&] { delete PluginContextOf<Context>(ctx); });
}

// The device name acts as a command: two names throw, to exercise the guard, and others succeed
// with a log line. Size, rate and options are ignored.
PluginStatus Open(void* raw, const char* device, int, int, int, const char*) {
    Context* ctx = PluginContextOf<Context>(raw);
    return PluginGuard(ctx, "unknown open exception", [&]() -> PluginStatus {
        if (!ctx || !device) return PluginFail(ctx, PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
        std::string what(device);
        if (what == "throw-std") throw std::runtime_error("open exploded");
        if (what == "throw-other") throw 5;
        PluginLogPrint(PLUGIN_LOG_INFO, "[wine] opened %s", device);
        return PLUGIN_OK;
    });
}

// Entries not set here, such as the listing functions, stay null because the table starts zeroed.
CameraPluginApi Build() {
    CameraPluginApi t{};
    t.set_log = PluginSetLog;
    t.create = Create;
    t.destroy = Destroy;
    t.get_last_error = PluginGetLastError;
    t.open = Open;
    t.close = [](void*) {};
    t.start = [](void*, FrameCallback, void*) -> PluginStatus { return PLUGIN_OK; };
    t.stop = [](void*) {};
    return t;
}

}  // namespace

extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    return R"({"category":"camera","type":"WINE","api_major":1,"api_minor":2,"min_host_minor":0})";
}

// The requested version is ignored; PluginGetApi takes the caller's table and Build, and handles
// the stated size.
extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* table) {
    return PluginGetApi(table, "invalid camera API output table", "unknown camera API getter exception", Build);
}
