// The cam_mediafoundation library's exports and camera table.
#include <new>

#include "plugins/wincam_common/camera_listing.h"
#include "plugins/cam_mediafoundation/win/mf_camera.h"
#include "plugins/cam_mediafoundation/win/mf_listings.h"
#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"

namespace {

// Create hands contexts out as PluginContext pointers, so every entry point converts back through
// here; casting the void pointer straight to the camera type would skip that step.
MediaFoundationCamera* Camera(void* ctx) {
    return PluginContextOf<MediaFoundationCamera>(ctx);
}

// No context exists yet, so failures go to the calling thread's error text. The output is nulled
// before the allocation, which leaves the host no stale pointer if that fails.
PluginStatus Create(void** out) {
    return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
        if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *out = nullptr;
        auto* camera = new (std::nothrow) MediaFoundationCamera();
        if (!camera) return SetPluginError(PLUGIN_EXCEPTION, "camera context allocation failed");
        *out = static_cast<PluginContext*>(camera);
        return PLUGIN_OK;
    });
}

// Closes the camera but keeps the context allocated, so its error text can still be read
// afterwards; Destroy is what frees it.
void Close(void* ctx) {
    if (!ctx) return;
    MediaFoundationCamera* camera = Camera(ctx);
    PluginGuardVoid(camera, "unknown close exception", [&] { CloseCamera(*camera); });
}

void Destroy(void* ctx) {
    if (!ctx) return;
    // The guard gets null instead of the camera because the context's own error slot disappears
    // with the delete. Close runs first, under its own guard, while the context is still whole.
    PluginGuardVoid(nullptr, "unknown destroy exception", [&] {
        Close(ctx);
        delete Camera(ctx);
    });
}

// Zero is accepted for width, height and fps, while negative values are refused. The null test on
// device must precede OpenCamera, whose std::string parameter cannot be built from a null pointer.
PluginStatus Open(void* ctx, const char* device, int width, int height, int fps, const char* options) {
    if (!ctx) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
    MediaFoundationCamera* camera = Camera(ctx);
    return PluginGuard(camera, "unknown open exception", [&]() -> PluginStatus {
        if (!device || width < 0 || height < 0 || fps < 0) {
            return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
        }
        // Both tests are needed: a capture thread that has ended by itself stays joinable until it
        // is joined, even with running already false. Opening over it would change the device
        // state before that thread is collected.
        if (camera->running || camera->capture_thread.joinable()) {
            return PluginFail(camera, PLUGIN_BUSY, "camera is already running");
        }
        if (!OpenCamera(*camera, device, width, height, fps, options)) {
            return PluginFail(camera, PLUGIN_FAILED, "failed to open camera device");
        }
        return PLUGIN_OK;
    });
}

// The callback is required, while user is passed on unexamined and may be null.
PluginStatus Start(void* ctx, FrameCallback callback, void* user) {
    if (!ctx) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
    MediaFoundationCamera* camera = Camera(ctx);
    return PluginGuard(camera, "unknown start exception", [&]() -> PluginStatus {
        if (!callback) return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
        return StartCapture(*camera, callback, user);
    });
}

// There is no status to return, so a null context is ignored and an exception is left to the
// guard, which is given the camera as the place to report.
void Stop(void* ctx) {
    if (!ctx) return;
    MediaFoundationCamera* camera = Camera(ctx);
    PluginGuardVoid(camera, "unknown stop exception", [&] { StopCapture(*camera); });
}

// The three listing entries differ just in the producer they pass on. Producers return malloc text
// or null, and the shared helpers turn that into a status and an output.
PluginStatus ListDevices(void* ctx, char** out) {
    return PluginListDevices(ctx, out, &mf::ListDevicesJson);
}

PluginStatus ListFormats(void* ctx, const char* device, char** out) {
    return PluginListFormats(ctx, device, out, &mf::ListFormatsJson);
}

PluginStatus ListControls(void* ctx, const char* device, char** out) {
    return PluginListControls(ctx, device, out, &mf::ListControlsJson);
}

// The braces zero the whole table first, so an entry left unassigned here reads as null.
CameraPluginApi BuildTable() {
    CameraPluginApi t{};
    t.set_log = &PluginSetLog;
    t.create = &Create;
    t.destroy = &Destroy;
    t.get_last_error = &PluginGetLastError;
    t.open = &Open;
    t.close = &Close;
    t.start = &Start;
    t.stop = &Stop;
    t.list_devices = &ListDevices;
    t.list_formats = &ListFormats;
    t.list_controls = &ListControls;
    t.free_string = &PluginFreeString;
    return t;
}

const char kInfo[] =
    "{\"category\":\"camera\",\"type\":\"MF\",\"name\":\"Media Foundation Camera\","
    "\"plugin_version\":\"1.0.0\",\"api_major\":1,\"api_minor\":2,\"min_host_minor\":0}";

}  // namespace

// The text has static storage: the host may keep the pointer while the library is loaded and must
// not pass it to free_string.
extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    return kInfo;
}

// The first argument is not read. A null table is reported through the first message and an
// exception through the second.
extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* table) {
    return PluginGetApi(table, "invalid camera API output table", "unknown camera API getter exception", BuildTable);
}
