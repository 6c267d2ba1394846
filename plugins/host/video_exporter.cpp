/*
 * Runs one video-exporter plug-in through its function table and owns the context that plug-in
 * creates. SetBackend chooses the entry, Configure creates the context and sets ready_, and
 * BeginEvent, WriteFrame and EndEvent then work on it, refusing while Usable is false. The context
 * lives until SetBackend or Destroy releases it.
 */
#include "plugins/host/video_exporter.h"

#include <spdlog/spdlog.h>

namespace {

// No options (a camera that never set any, or no camera at all) means the
// exporter's own defaults, which an empty JSON object asks for.
std::string OptionsOrDefaults(const std::string& options_json) {
    // The search gives npos for an empty text as well as for blanks only; any other text passes
    // through unchecked.
    if (options_json.find_first_not_of(" \t\r\n") == std::string::npos) return "{}";
    return options_json;
}

// A std::string must not be built from null, hence the tests. All three fields are overwritten, so
// no text of an earlier event remains.
void CopyOutput(const VideoEventOutput& out, VideoExportResult& result) {
    result.path = out.path ? out.path : "";
    result.mime_type = out.mime_type ? out.mime_type : "";
    result.error = out.error ? out.error : "";
}

}  // namespace

void VideoExporter::SetBackend(const VideoExporterPluginEntry* entry) {
    // The context must go back to the table that created it, so this comes before entry_ changes.
    // Setting the same entry again also drops the context.
    if (context_ && entry_ && entry_->table.destroy) entry_->table.destroy(context_);
    context_ = nullptr;
    ready_ = false;
    entry_ = entry;
}

bool VideoExporter::Configure(const std::string& options_json) {
    // Cleared first, so a failed reconfiguration blocks new events even when an earlier one had
    // succeeded.
    ready_ = false;
    if (!entry_ || !entry_->table.create || !entry_->table.configure) {
        spdlog::error("VideoExporter: no backend set");
        return false;
    }
    if (!context_) {
        void* created = nullptr;
        PluginStatus status = entry_->table.create(&created);
        if (status != PLUGIN_OK || !created) {
            // The text is fetched before the destroy call below; null is passed because there is
            // no context to ask.
            std::string text = PluginLastErrorText(*entry_, nullptr);
            spdlog::error("VideoExporter: create failed: {}", text);
            if (created && entry_->table.destroy) entry_->table.destroy(created);
            context_ = nullptr;
            return false;
        }
        context_ = created;
    }
    // The temporary string lives until the call returns. On failure the context is kept, so
    // ErrorText can query it and a later Configure can try again on it.
    ready_ = entry_->table.configure(context_, OptionsOrDefaults(options_json).c_str()) == PLUGIN_OK;
    if (!ready_) spdlog::error("VideoExporter: configure failed: {}", ErrorText());
    return ready_;
}

bool VideoExporter::Usable() const {
    return ready_ && entry_ && context_;
}

bool VideoExporter::BeginEvent(const VideoExportRequest& request, VideoExportResult* result) {
    if (!Usable() || !entry_->table.begin_event) {
        if (result) result->error = "video exporter not ready";
        return false;
    }
    VideoEventDesc desc{};
    // Borrowed from `request`, which outlives the call.
    desc.path = request.output_base.c_str();
    desc.fps = request.fps;
    desc.width = request.width;
    desc.height = request.height;
    desc.format = request.color;
    desc.camera_id = request.camera_id;
    desc.event_id = request.event_id;
    desc.reserved = 0;
    desc.event_time = request.event_time;
    VideoEventOutput out{};
    PluginStatus status = entry_->table.begin_event(context_, &desc, &out);
    if (result) {
        CopyOutput(out, *result);
        // The plug-in's own event error takes precedence; the last-error text only fills a gap.
        if (status != PLUGIN_OK && result->error.empty()) result->error = ErrorText();
    }
    return status == PLUGIN_OK;
}

bool VideoExporter::WriteFrame(const uint8_t* pixels, int32_t stride, double time) {
    if (!Usable() || !entry_->table.write_frame) return false;
    // Carries no size or pixel format; those were given once in BeginEvent.
    VideoExportFrame frame{};
    frame.data = pixels;
    frame.stride = stride;
    frame.reserved = 0;
    frame.time = time;
    return entry_->table.write_frame(context_, &frame) == PLUGIN_OK;
}

bool VideoExporter::EndEvent(VideoExportResult* result) {
    if (!Usable() || !entry_->table.end_event) {
        if (result) result->error = "video exporter not ready";
        return false;
    }
    VideoEventOutput out{};
    PluginStatus status = entry_->table.end_event(context_, &out);
    if (result) {
        CopyOutput(out, *result);
        if (status != PLUGIN_OK && result->error.empty()) result->error = ErrorText();
    }
    return status == PLUGIN_OK;
}

void VideoExporter::AbortEvent() {
    // Does not ask for ready_, so an event can still be aborted after a failed reconfiguration.
    if (entry_ && entry_->table.abort_event && context_) entry_->table.abort_event(context_);
}

std::string VideoExporter::ErrorText() const {
    if (!entry_) return {};
    return PluginLastErrorText(*entry_, context_);
}

void VideoExporter::Destroy() {
    if (context_ && entry_ && entry_->table.destroy) entry_->table.destroy(context_);
    // Makes a second call harmless and Usable false.
    context_ = nullptr;
}
