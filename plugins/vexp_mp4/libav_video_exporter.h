#pragma once
// The clip exporter: one MP4/H.264 file per event, one event open at a time.
#include <cstdint>
#include <string>

#include "plugins/common/plugin_error.h"
#include "plugins/api/plugin_api.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct LibavVideoExporter : PluginContext {
    AVFormatContext* output = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::string output_path;
    std::string mime_type = "video/mp4";
    std::string encoder_name = "libx264";
    std::string preset = "veryfast";
    int32_t crf = 23;
    bool faststart = true;
    int32_t width = 0;
    int32_t height = 0;
    int64_t next_frame_number = 0;
    int32_t input_layout = 0;  // 0 gray, 1 BGR
    bool active = false;
};

// Reads "encoder", "preset", "crf" and "faststart" from a JSON object.
bool ApplyExporterConfiguration(LibavVideoExporter& exporter, const char* text);

// begin_event's work; fills `out` (when given) at every exit.
bool OpenEventOutput(LibavVideoExporter& exporter, const VideoEventDesc& desc, VideoEventOutput* out);
bool EncodeExporterFrame(LibavVideoExporter& exporter, const VideoExportFrame& frame);
bool FinishEvent(LibavVideoExporter& exporter, VideoEventOutput* out);

// Releases every libav object of the open event and closes its file (left on disk).
void ResetExporter(LibavVideoExporter& exporter);

// Ends an open event and removes its partial file; a finished clip is kept.
void AbortOpenEvent(LibavVideoExporter& exporter);

// Points `out` at the context's texts, null for empty ones.
void FillEventOutput(const LibavVideoExporter& exporter, VideoEventOutput* out);
