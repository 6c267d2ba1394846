#pragma once
// The clip-exporter service as the meteor saver uses it. The host's video
// exporter is adapted to this; tests use fakes.
#include <cstdint>
#include <string>

struct ClipRequest {
    std::string output_base;  // the exporter adds its own extension
    double fps = 25.0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t color = 0;  // 0 Gray8, 1 Bgr24
    int32_t camera_id = 0;
    int32_t event_id = 0;
    double event_time = 0.0;
};

struct ClipResult {
    std::string path;
    std::string content_type;
    std::string error;
};

class ClipExporter {
public:
    virtual ~ClipExporter() = default;
    virtual bool Ready() const = 0;
    virtual bool BeginEvent(const ClipRequest& request, ClipResult& result) = 0;
    virtual bool WriteFrame(const uint8_t* pixels, int32_t stride, double time) = 0;
    virtual bool EndEvent(ClipResult& result) = 0;
    // Drops the event in progress and its partial file.
    virtual void AbortEvent() = 0;
    // Why the last call failed, when the exporter can tell.
    virtual std::string LastError() const { return {}; }
};
