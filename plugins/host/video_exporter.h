#pragma once
// The process-wide owner of the video-exporter plug-in's context: configured
// once at start-up, then used by the meteor saver for one event at a time.
// No lock: the start-up thread configures it before the meteor worker runs.
#include <cstdint>
#include <string>

#include "plugins/host/plugin_registry.h"

// What the caller asks for one event's clip.
struct VideoExportRequest {
    std::string output_base;  // without extension; the plug-in adds its own
    double fps = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t color = 0;  // 0 Gray8 frames, 1 BGR frames
    int32_t camera_id = -1;
    int32_t event_id = -1;
    double event_time = 0;  // seconds since the Unix epoch
};

// Host copy of the plug-in's event outputs; null texts become empty.
struct VideoExportResult {
    std::string path;
    std::string mime_type;
    std::string error;
};

class VideoExporter {
public:
    VideoExporter() = default;
    VideoExporter(const VideoExporter&) = delete;
    VideoExporter& operator=(const VideoExporter&) = delete;

    // Destroys any context of the previous back-end.
    void SetBackend(const VideoExporterPluginEntry* entry);
    // Creates the context on first use and configures it; the result is `ready`.
    bool Configure(const std::string& options_json);
    bool BeginEvent(const VideoExportRequest& request, VideoExportResult* result = nullptr);
    bool WriteFrame(const uint8_t* pixels, int32_t stride, double time);
    bool EndEvent(VideoExportResult* result = nullptr);
    void AbortEvent();
    // The plug-in's error text for the context; empty without an entry or text.
    std::string ErrorText() const;
    // Destroys the context; runs once when the process ends.
    void Destroy();

    bool ready() const { return ready_; }

private:
    bool Usable() const;

    const VideoExporterPluginEntry* entry_ = nullptr;
    void* context_ = nullptr;
    bool ready_ = false;
};
