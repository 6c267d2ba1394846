/*
 * Adapts a host exporter to the clip interface, so the code that writes clips depends on that
 * interface and not on the host's type.
 */
#pragma once
// The host's video-exporter service behind the saver's clip interface.
#include "events/clip_exporter_port.h"

class VideoExporter;

class VideoExporterClip : public ClipExporter {
public:
    explicit VideoExporterClip(VideoExporter* exporter) : exporter_(exporter) {}
    bool Ready() const override;
    bool BeginEvent(const ClipRequest& request, ClipResult& result) override;
    bool WriteFrame(const uint8_t* pixels, int32_t stride, double time) override;
    bool EndEvent(ClipResult& result) override;
    void AbortEvent() override;
    std::string LastError() const override;

private:
    // Not deleted here, so it must outlive this object.
    VideoExporter* exporter_;
};
