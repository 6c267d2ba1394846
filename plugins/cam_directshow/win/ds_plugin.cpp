// The cam_directshow library's exports and camera table.
#include <memory>
#include <new>

#include "plugins/wincam_common/camera_listing.h"
#include "plugins/cam_directshow/graph_controller.h"
#include "plugins/cam_directshow/win/com_graph.h"
#include "plugins/cam_directshow/win/ds_devices.h"
#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"

namespace {

// The handle behind the exported camera functions: it keeps the last_error text they use and the
// two parts they drive. Initialization follows declaration order, so graph must stay above
// controller, whose constructor takes it.
struct DirectShowCamera : PluginContext {
    DirectShowCamera()
        : graph(std::make_shared<ds::ComGraph>()), controller(std::make_unique<ds::GraphController>(graph, nullptr)) {
        // This needs a finished controller, because the graph is given the address of the
        // controller's own delivery object. That address is good only while the controller lives.
        graph->AttachDelivery(&controller->Delivery());
    }
    // The controller is destroyed first: it joins the graph thread.
    std::shared_ptr<ds::ComGraph> graph;
    std::unique_ptr<ds::GraphController> controller;
};

DirectShowCamera* Camera(void* ctx) {
    return PluginContextOf<DirectShowCamera>(ctx);
}

// Failures here go through SetPluginError, because no context exists yet that could hold the
// message. The output is cleared before the allocation, so a caller finds null after a failed
// create. On success it receives the PluginContext base pointer, so code that turns the void
// pointer back must go through PluginContext first.
PluginStatus Create(void** out) {
    return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
        if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *out = nullptr;
        DirectShowCamera* camera = nullptr;
        try {
            camera = new DirectShowCamera();
        } catch (const std::bad_alloc&) {
            return SetPluginError(PLUGIN_EXCEPTION, "camera context allocation failed");
        }
        *out = static_cast<PluginContext*>(camera);
        return PLUGIN_OK;
    });
}

// A null handle is ignored. The camera object survives a close, and only Destroy deletes it.
void Close(void* ctx) {
    if (!ctx) return;
    DirectShowCamera* camera = Camera(ctx);
    PluginGuardVoid(camera, "unknown close exception", [&] {
        camera->controller->Close();
        camera->last_error.clear();
    });
}

void Destroy(void* ctx) {
    if (!ctx) return;
    // The guard gets no context because the camera is deleted inside it, and an error could not be
    // stored there afterwards.
    PluginGuardVoid(nullptr, "unknown destroy exception", [&] {
        DirectShowCamera* camera = Camera(ctx);
        Close(ctx);
        // The order matters: the device is closed first, then the graph thread is stopped, and
        // only then is the memory that both use deleted.
        camera->controller->StopGraphThread();
        delete camera;
    });
}

// A null handle is reported through SetPluginError, while later errors are stored in the camera.
// Zero for width, height or fps passes this check, and only negative values are refused. The
// options pointer is handed on unchecked.
PluginStatus Open(void* ctx, const char* device, int width, int height, int fps, const char* options) {
    if (!ctx) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
    DirectShowCamera* camera = Camera(ctx);
    return PluginGuard(camera, "unknown open exception", [&]() -> PluginStatus {
        if (!device || width < 0 || height < 0 || fps < 0) {
            return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
        }
        return camera->controller->Open(device, width, height, fps, options, camera->last_error);
    });
}

// The user pointer may be null and is passed on with the callback, but a null callback is refused
// before the controller sees it.
PluginStatus Start(void* ctx, FrameCallback callback, void* user) {
    if (!ctx) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
    DirectShowCamera* camera = Camera(ctx);
    return PluginGuard(camera, "unknown start exception", [&]() -> PluginStatus {
        if (!callback) return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
        return camera->controller->Start(callback, user, camera->last_error);
    });
}

void Stop(void* ctx) {
    if (!ctx) return;
    DirectShowCamera* camera = Camera(ctx);
    PluginGuardVoid(camera, "unknown stop exception", [&] {
        camera->controller->Stop();
        camera->last_error.clear();
    });
}

PluginStatus ListDevices(void* ctx, char** out) {
    return PluginListDevices(ctx, out, &ds::ListDevices);
}

PluginStatus ListFormats(void* ctx, const char* device, char** out) {
    return PluginListFormats(ctx, device, out, &ds::ListFormats);
}

PluginStatus ListControls(void* ctx, const char* device, char** out) {
    return PluginListControls(ctx, device, out, &ds::ListControlsJson);
}

// Value-initialization makes an entry that is not assigned here null. The list entries name this
// namespace's wrappers, not the ds functions that produce the text.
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
    "{\"category\":\"camera\",\"type\":\"DSHOW\",\"name\":\"DirectShow Camera\","
    "\"plugin_version\":\"1.0.0\",\"api_major\":1,\"api_minor\":2,\"min_host_minor\":0}";

}  // namespace

extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    return kInfo;
}

// The version argument is unnamed and ignored, so the same table is built for whatever number the
// host passes.
extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* table) {
    return PluginGetApi(table, "invalid camera API output table", "unknown camera API getter exception", BuildTable);
}
