// Exports and table operations of the libav clip exporter.
#include <new>

#include "plugins/common/plugin_exports.h"
#include "plugins/vexp_mp4/libav_video_exporter.h"
#include "plugins/libav_common/av_log_route.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

const char kInfo[] =
    R"({"category":"video_exporter","type":"LIBAV","name":"libav Video Exporter","plugin_version":"1.0.0","api_major":1,"api_minor":2,"min_host_minor":0})";

// The keys have to match those ApplyExporterConfiguration reads, and the defaults repeat the
// initialisers in LibavVideoExporter. They are JSON texts, hence the quotes inside the strings.
const PluginOptionDescriptor kOptions[] = {
    {"encoder", "Encoder", PLUGIN_OPTION_STRING, 0, "\"libx264\"", 0, 0, 0, nullptr, 0, 0},
    {"preset", "Encoder preset", PLUGIN_OPTION_STRING, 0, "\"veryfast\"", 0, 0, 0, nullptr, PLUGIN_OPTION_FLAG_ADVANCED,
     0},
    {"crf", "Constant rate factor", PLUGIN_OPTION_INT, 0, "23", 0, 51, 1, nullptr, 0, 0},
    {"faststart", "Enable fast start", PLUGIN_OPTION_BOOL, 0, "true", 0, 0, 0, nullptr, PLUGIN_OPTION_FLAG_ADVANCED, 0},
};

// The handle is the PluginContext base pointer that Create stored, so it goes back through
// PluginContextOf instead of a direct cast to the derived type. Null gives null, which each caller
// tests before using the exporter.
LibavVideoExporter* Exporter(void* ctx) {
    return ctx ? PluginContextOf<LibavVideoExporter>(ctx) : nullptr;
}

// No context exists yet to hold an error, so failures are reported through SetPluginError. `*out`
// is nulled before the allocation, so a failed create leaves no stale handle.
PluginStatus Create(void** out) {
    return PluginGuard(nullptr, "unknown libav exporter create exception", [&]() -> PluginStatus {
        if (!out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *out = nullptr;
        RouteLibavLog();
        auto* exporter = new (std::nothrow) LibavVideoExporter();
        if (!exporter) return SetPluginError(PLUGIN_EXCEPTION, "libav exporter context allocation failed");
        ClearPluginError();
        *out = static_cast<PluginContext*>(exporter);
        return PLUGIN_OK;
    });
}

void Destroy(void* ctx) {
    LibavVideoExporter* exporter = Exporter(ctx);
    if (!exporter) return;
    // The guard gets no context, unlike in the other calls, because the body deletes it.
    PluginGuardVoid(nullptr, "unknown libav exporter destroy exception", [&] {
        // An event left open could never be played; its partial file goes with it.
        AbortOpenEvent(*exporter);
        delete exporter;
    });
}

// The settings are read when an event opens, so a change made during an event takes effect from
// the next one.
PluginStatus Configure(void* ctx, const char* options_json) {
    LibavVideoExporter* exporter = Exporter(ctx);
    if (!exporter) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid exporter configure arguments");
    return PluginGuard(exporter, "unknown libav exporter configure exception", [&]() -> PluginStatus {
        if (!options_json) return PluginFail(exporter, PLUGIN_INVALID_ARGUMENT, "invalid exporter configure arguments");
        if (!ApplyExporterConfiguration(*exporter, options_json)) {
            if (exporter->last_error.empty()) exporter->last_error = "invalid exporter configuration";
            return PLUGIN_INVALID_ARGUMENT;
        }
        return PLUGIN_OK;
    });
}

// Hands out the static table itself: the caller must not free it or use it after the library is
// unloaded.
PluginStatus GetOptions(const PluginOptionDescriptor** out, uint32_t* count) {
    if (!out || !count) return PLUGIN_INVALID_ARGUMENT;
    *out = kOptions;
    *count = sizeof kOptions / sizeof kOptions[0];
    return PLUGIN_OK;
}

// Runs before the argument checks, so that a refused call does not leave pointers from an earlier
// event in `out`.
void ClearOutput(VideoEventOutput* out) {
    if (out) *out = VideoEventOutput{nullptr, nullptr, nullptr};
}

// `desc->path` comes without its extension; OpenEventOutput appends ".mp4". A refused request
// leaves an event that is already open as it was, while an accepted one abandons it.
PluginStatus BeginEvent(void* ctx, const VideoEventDesc* desc, VideoEventOutput* out) {
    ClearOutput(out);
    LibavVideoExporter* exporter = Exporter(ctx);
    if (!exporter) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid begin_event request");
    return PluginGuard(exporter, "unknown libav exporter begin_event exception", [&]() -> PluginStatus {
        // A NaN frame rate passes (it is not <= 0) and ends as 25 frames per second.
        if (!desc || !desc->path || desc->width <= 0 || desc->height <= 0 || desc->fps <= 0 ||
            (desc->format != 0 && desc->format != 1))
            return PluginFail(exporter, PLUGIN_INVALID_ARGUMENT, "invalid begin_event request");
        if (OpenEventOutput(*exporter, *desc, out)) return PLUGIN_OK;
        // The status depends on the wording of the message: "avcodec_open2 failed for encoder
        // libx264: ..." gives PLUGIN_UNSUPPORTED, "avio_open failed: ..." gives PLUGIN_FAILED.
        // Rewording a message in OpenEventOutput can therefore change what the host is told.
        const std::string& text = exporter->last_error;
        return text.find("encoder") != std::string::npos || text.find("H.264") != std::string::npos ? PLUGIN_UNSUPPORTED
                                                                                                    : PLUGIN_FAILED;
    });
}

// A refused or failed frame does not close the event; the host still has to end or abort it.
PluginStatus WriteFrame(void* ctx, const VideoExportFrame* frame) {
    LibavVideoExporter* exporter = Exporter(ctx);
    if (!exporter) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid exporter frame");
    return PluginGuard(exporter, "unknown libav exporter write_frame exception", [&]() -> PluginStatus {
        if (!exporter->active || !frame || !frame->data || frame->stride <= 0)
            return PluginFail(exporter, PLUGIN_INVALID_ARGUMENT, "invalid exporter frame");
        // Computed in 64 bits, because three times a large width does not fit in 32. A 640 pixel
        // wide picture needs a stride of at least 1920 as BGR and 640 as gray.
        const int64_t row = static_cast<int64_t>(exporter->width) * (exporter->input_layout == 1 ? 3 : 1);
        if (frame->stride < row)
            return PluginFail(exporter, PLUGIN_INVALID_ARGUMENT, "frame stride is smaller than image width");
        return EncodeExporterFrame(*exporter, *frame) ? PLUGIN_OK : PLUGIN_FAILED;
    });
}

PluginStatus EndEvent(void* ctx, VideoEventOutput* out) {
    ClearOutput(out);
    LibavVideoExporter* exporter = Exporter(ctx);
    if (!exporter) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "no active event");
    return PluginGuard(exporter, "unknown libav exporter end_event exception", [&]() -> PluginStatus {
        if (!exporter->active) return PluginFail(exporter, PLUGIN_INVALID_ARGUMENT, "no active event");
        bool finished = FinishEvent(*exporter, out);
        // FinishEvent does not clear last_error, so the text of an earlier failed frame would
        // otherwise be handed out with a clip that finished well.
        if (finished && out) out->error = nullptr;
        return finished ? PLUGIN_OK : PLUGIN_FAILED;
    });
}

void AbortEvent(void* ctx) {
    LibavVideoExporter* exporter = Exporter(ctx);
    if (!exporter) return;
    PluginGuardVoid(exporter, "unknown libav exporter abort_event exception", [&] {
        // Only an open event's file is partial; a clip that end_event finished stays.
        AbortOpenEvent(*exporter);
        // AbortOpenEvent leaves last_error alone, so an earlier failure's text is dropped here
        // along with the event.
        exporter->last_error.clear();
    });
}

VideoExporterPluginApi BuildTable() {
    // Value-initialised, so an entry not assigned below stays null.
    VideoExporterPluginApi api{};
    api.set_log = PluginSetLog;
    api.create = Create;
    api.destroy = Destroy;
    api.get_last_error = PluginGetLastError;
    api.configure = Configure;
    api.begin_event = BeginEvent;
    api.write_frame = WriteFrame;
    api.end_event = EndEvent;
    api.abort_event = AbortEvent;
    api.get_options = GetOptions;
    return api;
}

}  // namespace

// The text is static and stays the library's own. Routing is set here too, since a host may ask
// for this before it creates an exporter.
extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    RouteLibavLog();
    return kInfo;
}

// The first argument is ignored: each caller is offered the same table.
extern "C" PLUGIN_EXPORT PluginStatus vexp_plugin_get_api_v1(uint32_t, VideoExporterPluginApi* table) {
    return PluginGetApi(table, "invalid libav exporter API output table", "unknown libav exporter API getter exception",
                        BuildTable);
}
