// Exports and table operations of the libav camera.
#include <new>
#include <system_error>

#include "plugins/cam_avstream/camera_options.h"
#include "plugins/cam_avstream/libav_camera.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/libav_common/av_log_route.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char kInfo[] =
    R"({"category":"camera","type":"LIBAV","name":"FFmpeg/libav Camera","plugin_version":"1.0.0","api_major":1,"api_minor":2,"min_host_minor":0})";

// Turns the host's handle back into the camera. The handle is the PluginContext pointer Create
// gave out, so the way back goes through PluginContextOf and not a direct cast from void.
LibavCamera* Camera(void* ctx) {
    return ctx ? PluginContextOf<LibavCamera>(ctx) : nullptr;
}

// Raises the stop flag before joining, as the join blocks until the reader returns. last_error is
// cleared only when no reader is left to join; otherwise it says why the join did not happen.
void StopCamera(LibavCamera& camera) {
    camera.stop_requested.store(1);
    camera.running.store(0);
    if (camera.reader_thread.joinable()) {
        // A thread cannot join itself. The reader stays joinable here, so Open and Start answer
        // busy until a stop from another thread has joined it.
        if (camera.reader_thread.get_id() == std::this_thread::get_id()) {
            camera.last_error = std::make_error_code(std::errc::resource_deadlock_would_occur).message();
            return;
        }
        try {
            camera.reader_thread.join();
        } catch (const std::system_error& e) {
            camera.last_error = e.what();
            return;
        }
    }
    camera.last_error.clear();
}

// Sets the output to null before anything can fail, so a failed create leaves no stale handle with
// the host. On success the host owns the camera until Destroy.
PluginStatus Create(void** out) {
    return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
        if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *out = nullptr;
        RouteLibavLog();
        auto* camera = new (std::nothrow) LibavCamera();
        if (!camera) return SetPluginError(PLUGIN_EXCEPTION, "camera context allocation failed");
        ClearPluginError();
        *out = static_cast<PluginContext*>(camera);
        return PLUGIN_OK;
    });
}

// The reader is stopped before the input is released. The error text is cleared last, so a message
// left by StopCamera does not outlast the close.
void Close(void* ctx) {
    LibavCamera* camera = Camera(ctx);
    if (!camera) return;
    PluginGuardVoid(camera, "unknown close exception", [&] {
        StopCamera(*camera);
        camera->stop_requested.store(1);
        CloseCameraInput(*camera);
        camera->last_error.clear();
    });
}

void Destroy(void* ctx) {
    LibavCamera* camera = Camera(ctx);
    if (!camera) return;
    // The guard gets no camera, because the camera is deleted inside it.
    PluginGuardVoid(nullptr, "unknown destroy exception", [&] {
        Close(ctx);
        delete camera;
    });
}

// Zero is accepted for width, height and fps; only negative values are refused. The options are
// checked before the old input is closed, so a refused option leaves that input open.
PluginStatus Open(void* ctx, const char* device, int width, int height, int fps, const char* options) {
    LibavCamera* camera = Camera(ctx);
    if (!camera) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
    return PluginGuard(camera, "unknown open exception", [&]() -> PluginStatus {
        if (!device || width < 0 || height < 0 || fps < 0)
            return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid open arguments");
        // A reader that returned by itself is still joinable, so the camera stays busy until Stop
        // or Close has joined it.
        if (camera->running.load() || camera->reader_thread.joinable())
            return PluginFail(camera, PLUGIN_BUSY, "camera is already running");
        if (!ReadRtspTransport(options, camera->rtsp_transport))
            return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "rtsp_transport must be \"tcp\" or \"udp\"");
        if (!ReadGrayOutput(options, camera->gray_output))
            return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "pixel_format must be \"bgr\" or \"gray\"");
        // The host closes before it opens again; release anything left all the same.
        CloseCameraInput(*camera);
        if (!OpenCameraSource(*camera, device, width, height, fps))
            return PluginFail(camera, PLUGIN_FAILED, "failed to open video source");
        return PLUGIN_OK;
    });
}

PluginStatus Start(void* ctx, FrameCallback callback, void* user) {
    LibavCamera* camera = Camera(ctx);
    if (!camera) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
    return PluginGuard(camera, "unknown start exception", [&]() -> PluginStatus {
        if (!callback) return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid start arguments");
        // Assigning to a std::thread that is still joinable would terminate the process, so an
        // unjoined reader is refused even when running is already 0.
        if (camera->running.load() || camera->reader_thread.joinable())
            return PluginFail(camera, PLUGIN_BUSY, "camera is already running");
        if (!camera->decoder || !camera->input)
            return PluginFail(camera, PLUGIN_FAILED, "failed to start video capture");
        // The callback and both flags are set before the thread exists, so the reader sees them
        // from its first instruction. stop_requested has to be cleared, as the last stop or close
        // left it at 1.
        camera->frame_callback = callback;
        camera->callback_user = user;
        camera->running.store(1);
        camera->stop_requested.store(0);
        try {
            camera->reader_thread = std::thread(CameraReaderThread, camera);
        } catch (...) {
            // No thread was made, so running is taken back; left at 1, it would make the next Open
            // or Start answer busy. The guard handles the exception.
            camera->running.store(0);
            throw;
        }
        return PLUGIN_OK;
    });
}

// Releases neither the input nor the decoder; that is left to Close.
void Stop(void* ctx) {
    LibavCamera* camera = Camera(ctx);
    if (!camera) return;
    PluginGuardVoid(camera, "unknown stop exception", [&] { StopCamera(*camera); });
}

// Only the path and the frame callback are required; the progress callback, cancel word and
// outputs may be null. The scan decodes through a camera of its own and uses this one just to
// report errors.
PluginStatus ScanFile(void* ctx, const char* path, FrameCallback frame_callback, void* frame_user,
                      ScanProgressCallback progress_callback, void* progress_user, const volatile int32_t* cancel,
                      double* fps_out, int64_t* frame_count_out, int64_t* file_time_out) {
    LibavCamera* camera = Camera(ctx);
    if (!camera) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid scan_file arguments");
    return PluginGuard(camera, "unknown scan_file exception", [&]() -> PluginStatus {
        if (!path || !frame_callback) return PluginFail(camera, PLUGIN_INVALID_ARGUMENT, "invalid scan_file arguments");
        return ScanCameraFile(*camera, path, frame_callback, frame_user, progress_callback, progress_user, cancel,
                              fps_out, frame_count_out, file_time_out);
    });
}

CameraPluginApi BuildTable() {
    // Value-initialised, so a table entry not set below is null.
    CameraPluginApi api{};
    api.set_log = PluginSetLog;
    api.create = Create;
    api.destroy = Destroy;
    api.get_last_error = PluginGetLastError;
    api.open = Open;
    api.close = Close;
    api.start = Start;
    api.stop = Stop;
    api.scan_file = ScanFile;
    return api;
}

}  // namespace

extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    RouteLibavLog();
    return kInfo;
}

extern "C" PLUGIN_EXPORT PluginStatus cam_plugin_get_api_v1(uint32_t, CameraPluginApi* table) {
    return PluginGetApi(table, "invalid camera API output table", "unknown camera API getter exception", BuildTable);
}
