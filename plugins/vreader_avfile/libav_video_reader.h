#pragma once
// The video reader: one open video per context, read forward frame by frame
// as packed RGB24.
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/libav_common/picture_colour.h"
#include "plugins/common/plugin_error.h"
#include "plugins/api/plugin_api.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct LibavVideoReader : PluginContext {
    AVFormatContext* demuxer = nullptr;
    AVCodecContext* decoder = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int32_t stream_index = -1;
    int32_t width = 0;
    int32_t height = 0;
    double fps = 25.0;
    bool input_ended = false;
    bool decoder_flushed = false;
    int64_t frames_delivered = 0;
    std::vector<uint8_t> output;
    int32_t stride = 0;
    int32_t last_status = 0;
    ScalerColour colour;  // colour set-up last given to the scaler
};

void ResetReader(LibavVideoReader& reader);
bool ResizeReaderOutput(LibavVideoReader& reader, int64_t w, int64_t h);

// Bodies of open and read_frame after their argument checks; each failure has
// recorded its text and status on the context.
PluginStatus OpenReader(LibavVideoReader& reader, const char* path);
PluginStatus ReadReaderFrame(LibavVideoReader& reader, VideoReaderFrame& out);
