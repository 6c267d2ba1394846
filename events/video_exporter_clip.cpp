/*
 * Forwards the life of a clip to a host exporter held by pointer: BeginEvent copies the request
 * into the host's form, WriteFrame passes the pixels on, and EndEvent or AbortEvent closes the
 * clip. The pointer may be null, so each call tests it first, and the calls that return bool then
 * report false.
 */
#include "events/video_exporter_clip.h"

#include "plugins/host/video_exporter.h"

namespace {

void CopyResult(const VideoExportResult& from, ClipResult& to) {
    to.path = from.path;
    to.content_type = from.mime_type;
    to.error = from.error;
}

}  // namespace

bool VideoExporterClip::Ready() const {
    return exporter_ && exporter_->ready();
}

bool VideoExporterClip::BeginEvent(const ClipRequest& request, ClipResult& result) {
    // Without an exporter the caller's result is left as it was.
    if (!exporter_) return false;
    VideoExportRequest r;
    r.output_base = request.output_base;
    r.fps = request.fps;
    r.width = request.width;
    r.height = request.height;
    r.color = request.color;
    r.camera_id = request.camera_id;
    r.event_id = request.event_id;
    r.event_time = request.event_time;
    VideoExportResult out;
    const bool ok = exporter_->BeginEvent(r, &out);
    // Copied on failure too, so the exporter's error text reaches the caller.
    CopyResult(out, result);
    return ok;
}

bool VideoExporterClip::WriteFrame(const uint8_t* pixels, int32_t stride, double time) {
    return exporter_ && exporter_->WriteFrame(pixels, stride, time);
}

bool VideoExporterClip::EndEvent(ClipResult& result) {
    if (!exporter_) return false;
    VideoExportResult out;
    const bool ok = exporter_->EndEvent(&out);
    CopyResult(out, result);
    return ok;
}

void VideoExporterClip::AbortEvent() {
    if (exporter_) exporter_->AbortEvent();
}

std::string VideoExporterClip::LastError() const {
    return exporter_ ? exporter_->ErrorText() : std::string("no video exporter");
}
