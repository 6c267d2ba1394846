// Exports and table operations of the libav video reader.
#include <new>

#include "plugins/common/plugin_exports.h"
#include "plugins/vreader_avfile/libav_video_reader.h"
#include "plugins/libav_common/av_log_route.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char kInfo[] =
    R"({"category":"video_reader","type":"LIBAV","name":"libav Video Reader","plugin_version":"1.0.0","api_major":1,"api_minor":2,"min_host_minor":0})";

// A null handle stays null here, so callers test the reader once instead of testing ctx first.
LibavVideoReader* Reader(void* ctx) {
    return ctx ? PluginContextOf<LibavVideoReader>(ctx) : nullptr;
}

// Failures are recorded with their status beside the text.
PluginStatus Fail(LibavVideoReader* reader, PluginStatus status, const char* text) {
    // Without a reader there is no last_status to set, so only the text and status go to
    // SetPluginError.
    if (!reader) return SetPluginError(status, text);
    reader->last_status = status;
    return PluginFail(reader, status, text);
}

PluginStatus Create(void** out) {
    return PluginGuard(nullptr, "unknown libav reader create exception", [&]() -> PluginStatus {
        if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *out = nullptr;
        RouteLibavLog();
        // The nothrow form turns a failed allocation into a null that the next line reports as a
        // status. The handle handed out is the PluginContext base pointer, not the derived one.
        auto* reader = new (std::nothrow) LibavVideoReader();
        if (!reader) return SetPluginError(PLUGIN_EXCEPTION, "libav reader context allocation failed");
        ClearPluginError();
        *out = static_cast<PluginContext*>(reader);
        return PLUGIN_OK;
    });
}

// Destroying null does nothing. The guard is given a null context instead of the reader, because
// the reader is deleted inside the guarded body.
void Destroy(void* ctx) {
    LibavVideoReader* reader = Reader(ctx);
    if (!reader) return;
    PluginGuardVoid(nullptr, "unknown libav reader destroy exception", [&] {
        ResetReader(*reader);
        delete reader;
    });
}

PluginStatus Open(void* ctx, const char* path, const char* options) {
    (void)options;
    LibavVideoReader* reader = Reader(ctx);
    // An empty path is refused like a null one. Fail copes with a null reader, so one branch
    // serves both cases.
    if (!reader || !path || !*path) return Fail(reader, PLUGIN_INVALID_ARGUMENT, "invalid video path");
    return PluginGuard(reader, "unknown libav reader open exception",
                       [&]() -> PluginStatus { return OpenReader(*reader, path); });
}

// The context stays allocated, unlike in Destroy. Error text and status are cleared after the
// reset, so the closed reader reports neither.
void Close(void* ctx) {
    LibavVideoReader* reader = Reader(ctx);
    if (!reader) return;
    PluginGuardVoid(reader, "unknown libav reader close exception", [&] {
        ResetReader(*reader);
        reader->last_error.clear();
        reader->last_status = 0;
    });
}

PluginStatus ReadFrame(void* ctx, VideoReaderFrame* out) {
    // Cleared before the checks, so a call refused for a null context still leaves a default
    // record, not the previous frame.
    if (out) *out = VideoReaderFrame{};
    LibavVideoReader* reader = Reader(ctx);
    if (!reader || !out) return Fail(reader, PLUGIN_INVALID_ARGUMENT, "invalid reader read_frame arguments");
    return PluginGuard(reader, "unknown libav reader read_frame exception",
                       [&]() -> PluginStatus { return ReadReaderFrame(*reader, *out); });
}

int Width(void* ctx) {
    return ctx ? Reader(ctx)->width : 0;
}
int Height(void* ctx) {
    return ctx ? Reader(ctx)->height : 0;
}
double Fps(void* ctx) {
    return ctx ? Reader(ctx)->fps : 0.0;
}

// Value-initialising the table leaves any entry not assigned below at zero.
VideoReaderPluginApi BuildTable() {
    VideoReaderPluginApi api{};
    api.set_log = PluginSetLog;
    api.create = Create;
    api.destroy = Destroy;
    api.get_last_error = PluginGetLastError;
    api.open = Open;
    api.close = Close;
    api.read_frame = ReadFrame;
    api.width = Width;
    api.height = Height;
    api.fps = Fps;
    return api;
}

}  // namespace

extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    // Routed here as well as in Create, so libav messages are redirected whichever of the two runs
    // first.
    RouteLibavLog();
    return kInfo;
}

extern "C" PLUGIN_EXPORT PluginStatus vreader_plugin_get_api_v1(uint32_t, VideoReaderPluginApi* table) {
    return PluginGetApi(table, "invalid libav reader API output table", "unknown libav reader API getter exception",
                        BuildTable);
}
