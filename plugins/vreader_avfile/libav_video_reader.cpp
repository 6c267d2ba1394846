/*
 * Reads the video stream of a file through libav and hands out its frames as packed RGB24 with a
 * time in seconds. OpenReader sets up the demuxer, the decoder and the output buffer. Each
 * ReadReaderFrame call then takes a frame from the decoder, feeding it packets until one is ready,
 * and ConvertFrame scales it into the reader's single output buffer. ResetReader brings the reader
 * back to its unopened state, and failures pass through Record, which keeps both text and status.
 */
#include "plugins/vreader_avfile/libav_video_reader.h"

#include <limits>

#include "plugins/libav_common/av_error_text.h"
#include "plugins/libav_common/picture_colour.h"
#include "plugins/libav_common/av_log_route.h"

namespace {

// Returns the status, so that a caller can record and return in one statement. It is also stored,
// because ConvertFrame reports only true or false and ReadReaderFrame fetches the reason from
// last_status.
PluginStatus Record(LibavVideoReader& reader, PluginStatus status, std::string text) {
    reader.last_error = std::move(text);
    reader.last_status = status;
    return status;
}

// Builds the text first, then closes everything, then records it.
PluginStatus FailOpen(LibavVideoReader& reader, PluginStatus status, std::string text) {
    ResetReader(reader);
    return Record(reader, status, std::move(text));
}

// A missing demuxer or decoder means this libav cannot handle the format; other errors, such as a
// path that does not exist, are plain failures.
PluginStatus OpenStatus(int code) {
    return code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_DECODER_NOT_FOUND ? PLUGIN_UNSUPPORTED : PLUGIN_FAILED;
}

// The end is not an error, so older error text is cleared. Further calls end here again until the
// reader is reopened.
PluginStatus EndOfVideo(LibavVideoReader& reader) {
    reader.input_ended = true;
    reader.last_error.clear();
    reader.last_status = 0;
    return PLUGIN_END_OF_STREAM;
}

// `out.data` points into the reader's own buffer, so the pixels last only until the next frame is
// converted or the reader is reset.
bool ConvertFrame(LibavVideoReader& reader, const AVFrame* frame, VideoReaderFrame& out) {
    if (frame->width <= 0 || frame->height <= 0) {
        Record(reader, PLUGIN_FAILED, "invalid decoded video frame");
        return false;
    }
    // A stream may change its picture size midway; the buffer and stride follow the frame, not the
    // size found at opening.
    if (frame->width != reader.width || frame->height != reader.height || reader.output.empty()) {
        if (!ResizeReaderOutput(reader, frame->width, frame->height)) {
            Record(reader, PLUGIN_FAILED, "invalid frame dimensions");
            return false;
        }
    }
    // Full-range sources keep their range, as everywhere else pictures are converted.
    bool full_range = false;
    const AVPixelFormat format = ScalerSourceFormat(*frame, reader.decoder, full_range);
    // Returns the same scaler while size and format are unchanged, otherwise frees it and makes
    // another. The result has to be stored back, since the old pointer may be dead.
    reader.scaler = sws_getCachedContext(reader.scaler, frame->width, frame->height, format, frame->width,
                                         frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!reader.scaler) {
        Record(reader, PLUGIN_FAILED, "sws_getCachedContext failed");
        return false;
    }
    // Comes after the scaler is fetched, because a new one starts with default colour settings.
    ApplyScalerColour(reader.colour, reader.scaler, frame->colorspace, full_range);
    uint8_t* planes[4] = {reader.output.data(), nullptr, nullptr, nullptr};
    int strides[4] = {reader.stride, 0, 0, 0};
    if (sws_scale(reader.scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) {
        Record(reader, PLUGIN_FAILED, "sws_scale failed");
        return false;
    }
    out.data = reader.output.data();
    out.stride = reader.stride;
    out.width = frame->width;
    out.height = frame->height;
    out.format = 0;
    const AVRational tb = reader.demuxer && reader.stream_index >= 0
                              ? reader.demuxer->streams[reader.stream_index]->time_base
                              : AVRational{0, 0};
    // The timestamp is in ticks of the stream's time base: 1536 ticks of 1/12800 s give 0.12 s.
    // The stream's start time is not subtracted, so the first frame need not be at 0.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE && tb.den > 0)
        out.time = static_cast<double>(tb.num) / static_cast<double>(tb.den) *
                   static_cast<double>(frame->best_effort_timestamp);
    else
        out.time = reader.fps > 0 ? static_cast<double>(reader.frames_delivered) / reader.fps : 0.0;
    ++reader.frames_delivered;
    return true;
}

}  // namespace

void ResetReader(LibavVideoReader& reader) {
    sws_freeContext(reader.scaler);
    // sws_freeContext takes the pointer by value, so it is nulled by hand; the other free
    // functions here do that themselves.
    reader.scaler = nullptr;
    // Cleared together with the scaler: a later one could get the same address and be taken for
    // one whose colours are already set.
    reader.colour = ScalerColour{};
    avcodec_free_context(&reader.decoder);
    avformat_close_input(&reader.demuxer);
    av_packet_free(&reader.packet);
    av_frame_free(&reader.frame);
    reader.stream_index = -1;
    reader.fps = 25.0;
    reader.width = reader.height = reader.stride = 0;
    reader.input_ended = reader.decoder_flushed = false;
    reader.frames_delivered = 0;
    reader.output.clear();
}

// All checks come before the first change, so a refused size leaves the reader as it was.
bool ResizeReaderOutput(LibavVideoReader& reader, int64_t w, int64_t h) {
    // The width limit keeps the row size within the 32-bit stride: 715827882 * 3 = 2147483646, and
    // one pixel more would exceed 2147483647.
    if (w < 1 || h < 1 || w > 715827882) return false;
    const uint64_t row = static_cast<uint64_t>(w) * 3;
    // Tested by division, because the product itself could wrap around and look small.
    if (static_cast<uint64_t>(h) > std::numeric_limits<uint64_t>::max() / row) return false;
    const uint64_t size = static_cast<uint64_t>(h) * row;
    if (size > reader.output.max_size()) return false;
    reader.output.resize(static_cast<size_t>(size));
    reader.width = static_cast<int32_t>(w);
    reader.height = static_cast<int32_t>(h);
    reader.stride = static_cast<int32_t>(row);
    return true;
}

// A reader can be reused: the file open before is closed first, even if the new one then fails to
// open.
PluginStatus OpenReader(LibavVideoReader& reader, const char* path) {
    RouteLibavLog();
    ResetReader(reader);
    reader.last_error.clear();
    reader.last_status = 0;
    reader.packet = av_packet_alloc();
    reader.frame = av_frame_alloc();
    if (!reader.packet || !reader.frame)
        return FailOpen(reader, PLUGIN_EXCEPTION, "failed to allocate decoder packet/frame");
    int rc = avformat_open_input(&reader.demuxer, path, nullptr, nullptr);
    if (rc < 0) return FailOpen(reader, OpenStatus(rc), "avformat_open_input failed: " + AvErrorText(rc));
    rc = avformat_find_stream_info(reader.demuxer, nullptr);
    if (rc < 0) return FailOpen(reader, PLUGIN_FAILED, "avformat_find_stream_info failed: " + AvErrorText(rc));
    const AVCodec* codec = nullptr;
    // Picks the video stream and a decoder for it in one step; the two -1 values ask for no
    // particular stream and no related one.
    int stream = av_find_best_stream(reader.demuxer, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return FailOpen(reader, PLUGIN_UNSUPPORTED, "no supported video stream found");
    reader.stream_index = stream;
    reader.decoder = avcodec_alloc_context3(codec);
    if (!reader.decoder) return FailOpen(reader, PLUGIN_EXCEPTION, "avcodec_alloc_context3 failed");
    const AVStream* s = reader.demuxer->streams[stream];
    rc = avcodec_parameters_to_context(reader.decoder, s->codecpar);
    if (rc < 0) return FailOpen(reader, PLUGIN_FAILED, "avcodec_parameters_to_context failed: " + AvErrorText(rc));
    // 0 lets libav choose the number of threads, and has to be set before avcodec_open2. With
    // several threads the decoder may take a number of packets before it gives its first frame.
    reader.decoder->thread_count = 0;
    rc = avcodec_open2(reader.decoder, codec, nullptr);
    if (rc < 0) return FailOpen(reader, OpenStatus(rc), "avcodec_open2 failed: " + AvErrorText(rc));

    double fps = 0;
    // The average rate is preferred, then r_frame_rate, then 25. The denominator tests keep out a
    // division by zero; 30000/1001 gives about 29.97.
    if (s->avg_frame_rate.den >= 1) fps = av_q2d(s->avg_frame_rate);
    if (!(fps > 0) && s->r_frame_rate.den >= 1) fps = av_q2d(s->r_frame_rate);
    reader.fps = fps > 0 ? fps : 25.0;

    // The container's size stands in when the decoder does not know its own yet; ConvertFrame
    // corrects the buffer if the frames differ.
    int w = reader.decoder->width >= 1 ? reader.decoder->width : s->codecpar->width;
    int h = reader.decoder->height >= 1 ? reader.decoder->height : s->codecpar->height;
    if (!ResizeReaderOutput(reader, w, h)) return FailOpen(reader, PLUGIN_FAILED, "invalid video dimensions");
    reader.input_ended = reader.decoder_flushed = false;
    return PLUGIN_OK;
}

PluginStatus ReadReaderFrame(LibavVideoReader& reader, VideoReaderFrame& out) {
    if (!reader.demuxer || !reader.decoder || reader.stream_index < 0)
        return Record(reader, PLUGIN_INVALID_ARGUMENT, "reader is not open");
    // Asks the decoder first and reads a packet only on EAGAIN, so one packet that yields several
    // frames is used up before the next is sent.
    for (;;) {
        int rc = avcodec_receive_frame(reader.decoder, reader.frame);
        if (rc >= 0) {
            bool converted = ConvertFrame(reader, reader.frame, out);
            // The pixels are already in the output buffer, so the decoder can have its picture
            // back whether or not the conversion worked.
            av_frame_unref(reader.frame);
            if (!converted) {
                out = VideoReaderFrame{};
                return reader.last_status;
            }
            reader.last_error.clear();
            reader.last_status = 0;
            return PLUGIN_OK;
        }
        if (rc == AVERROR_EOF) return EndOfVideo(reader);
        if (rc != AVERROR(EAGAIN))
            return Record(reader, PLUGIN_FAILED, "avcodec_receive_frame failed: " + AvErrorText(rc));
        // The decoder wants more input but there is none, so this is the end; going on would only
        // read past the end of the file.
        if (reader.input_ended) return EndOfVideo(reader);

        rc = av_read_frame(reader.demuxer, reader.packet);
        if (rc == AVERROR_EOF) {
            if (!reader.decoder_flushed) {
                // A null packet tells the decoder to give up the frames it still holds. The loop
                // then collects them until it reports EOF.
                int flush = avcodec_send_packet(reader.decoder, nullptr);
                if (flush < 0 && flush != AVERROR_EOF)
                    return Record(reader, PLUGIN_FAILED, "avcodec flush failed: " + AvErrorText(flush));
                reader.decoder_flushed = true;
            }
            reader.input_ended = true;
            continue;
        }
        if (rc < 0) return Record(reader, PLUGIN_FAILED, "av_read_frame failed: " + AvErrorText(rc));
        if (reader.packet->stream_index != reader.stream_index) {
            // Packets of other streams, such as sound, have to be released before av_read_frame
            // fills the packet again.
            av_packet_unref(reader.packet);
            continue;
        }
        rc = avcodec_send_packet(reader.decoder, reader.packet);
        // Released before the result is checked, so a packet the decoder refuses does not leak.
        // The reader stays open after such a failure, and another call goes on with the next
        // packet.
        av_packet_unref(reader.packet);
        if (rc < 0) return Record(reader, PLUGIN_FAILED, "avcodec_send_packet failed: " + AvErrorText(rc));
    }
}
