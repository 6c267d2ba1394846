/*
 * Writes one MP4 clip per event with libav. OpenEventOutput builds the muxer, the encoder and, for
 * BGR input, a scaler; EncodeExporterFrame then converts each input into one reused YUV 4:2:0
 * picture, numbers it and sends it to the encoder, and DrainPackets moves finished packets on to
 * the muxer. FinishEvent flushes the encoder, writes the trailer and closes the file. All state
 * lives in the exporter, whose `active` flag marks an event that is open and whose file is still
 * partial. Failures return false with their text in last_error.
 */
#include "plugins/vexp_mp4/libav_video_exporter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "plugins/libav_common/av_error_text.h"
#include "plugins/libav_common/av_log_route.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

bool Fail(LibavVideoExporter& exporter, std::string text) {
    exporter.last_error = std::move(text);
    return false;
}

void RemoveFile(const std::string& path) {
    if (!path.empty()) std::remove(path.c_str());
}

// Sends every packet the encoder has ready to the muxer.
bool DrainPackets(LibavVideoExporter& exporter) {
    for (;;) {
        int rc = avcodec_receive_packet(exporter.encoder, exporter.packet);
        // EAGAIN means the encoder wants another frame, EOF that a flush is complete; both are the
        // normal end of a drain.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return Fail(exporter, "avcodec_receive_packet failed: " + AvErrorText(rc));
        // libx264 leaves the duration at 0; without it the muxer drops the last frame's time.
        if (exporter.packet->duration <= 0) exporter.packet->duration = 1;
        // The encoder counts time in frames, but avformat_write_header may have given the stream a
        // finer time base. With 1/25 in the encoder and 1/12800 in the stream, frame 3 becomes 3 *
        // 512 = 1536.
        av_packet_rescale_ts(exporter.packet, exporter.encoder->time_base, exporter.stream->time_base);
        exporter.packet->stream_index = exporter.stream->index;
        rc = av_interleaved_write_frame(exporter.output, exporter.packet);
        av_packet_unref(exporter.packet);
        if (rc < 0) return Fail(exporter, "av_interleaved_write_frame failed: " + AvErrorText(rc));
    }
}

}  // namespace

// The pointers borrow the exporter's own strings, so they hold only until the next call that
// changes or resets those strings, or until the exporter is destroyed.
void FillEventOutput(const LibavVideoExporter& exporter, VideoEventOutput* out) {
    if (!out) return;
    out->path = exporter.output_path.empty() ? nullptr : exporter.output_path.c_str();
    out->mime_type = exporter.mime_type.empty() ? nullptr : exporter.mime_type.c_str();
    out->error = exporter.last_error.empty() ? nullptr : exporter.last_error.c_str();
}

// A key missing from the text keeps its present value. Wrong types throw inside the try block and
// end in the same error as malformed JSON.
bool ApplyExporterConfiguration(LibavVideoExporter& exporter, const char* text) {
    exporter.last_error.clear();
    try {
        // No callback, exceptions on, comments in the JSON refused.
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, true, false);
        if (!doc.is_object()) throw std::invalid_argument("not an object");
        if (doc.contains("encoder")) exporter.encoder_name = doc.at("encoder").get<std::string>();
        if (doc.contains("preset")) exporter.preset = doc.at("preset").get<std::string>();
        if (doc.contains("crf")) {
            const nlohmann::json& crf = doc.at("crf");
            if (!crf.is_number()) throw std::invalid_argument("crf");
            // Far outside any encoder's range; refused rather than narrowed.
            double value = crf.get<double>();
            // The check comes before the cast because converting an out-of-range double to an
            // integer is undefined. Fractions are cut towards zero: 23.9 is stored as 23.
            if (!(value > -2147483648.0 && value < 2147483648.0)) throw std::out_of_range("crf");
            exporter.crf = static_cast<int32_t>(value);
        }
        if (doc.contains("faststart")) exporter.faststart = doc.at("faststart").get<bool>();
    } catch (const std::exception&) {
        exporter.last_error = "invalid exporter configuration json";
        return false;
    }
    return true;
}

// Works on a half-built exporter and when called twice: the libav free functions used here accept
// null, and each pointer ends up null. No trailer is written, so a clip that should be playable
// has to go through FinishEvent.
void ResetExporter(LibavVideoExporter& exporter) {
    av_packet_free(&exporter.packet);
    av_frame_free(&exporter.picture);
    avcodec_free_context(&exporter.encoder);
    sws_freeContext(exporter.scaler);
    exporter.scaler = nullptr;
    if (exporter.output) {
        // The muxer context does not close its file when freed, so this has to come first, while
        // `pb` can still be reached.
        if (!(exporter.output->oformat->flags & AVFMT_NOFILE) && exporter.output->pb) avio_closep(&exporter.output->pb);
        avformat_free_context(exporter.output);
        exporter.output = nullptr;
    }
    // The stream belongs to the muxer context and went with it; only the pointer is left to clear.
    exporter.stream = nullptr;
    exporter.width = exporter.height = 0;
    exporter.next_frame_number = 0;
    exporter.input_layout = 0;
    exporter.active = false;
    exporter.output_path.clear();
    exporter.mime_type = "video/mp4";
}

void AbortOpenEvent(LibavVideoExporter& exporter) {
    // A finished clip also leaves output_path set, so `active` decides whether the file is
    // partial. The path is copied because ResetExporter clears it, and the file is removed only
    // after that call has closed it.
    const std::string partial = exporter.active ? exporter.output_path : std::string();
    ResetExporter(exporter);
    RemoveFile(partial);
}

bool OpenEventOutput(LibavVideoExporter& exporter, const VideoEventDesc& desc, VideoEventOutput* out) {
    // The destructor runs after the return expression, so `out` sees the final path and last_error
    // on each way out of the function.
    struct FillOnExit {
        LibavVideoExporter& exporter;
        VideoEventOutput* out;
        ~FillOnExit() { FillEventOutput(exporter, out); }
    } fill{exporter, out};

    RouteLibavLog();
    // An event still open is abandoned whole: its file could never be played.
    AbortOpenEvent(exporter);
    exporter.last_error.clear();
    // Set after the reset, which zeroes them. WriteFrame checks strides against width and layout,
    // and the scaler is given the height.
    exporter.width = desc.width;
    exporter.height = desc.height;
    exporter.input_layout = desc.format;
    exporter.output_path = std::string(desc.path) + ".mp4";

    // Turns the rate into a fraction: 12.5 becomes 25/2, 30 becomes 30/1. A rate that gives a zero
    // numerator or denominator, such as infinity, falls back to 25.
    AVRational rate = av_d2q(desc.fps, 1001000);
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};

    const AVCodec* codec = nullptr;
    if (!exporter.encoder_name.empty()) codec = avcodec_find_encoder_by_name(exporter.encoder_name.c_str());
    // An encoder name this libav does not know is no error; its default H.264 encoder is used
    // instead.
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return Fail(exporter, "no H.264 encoder available");

    int rc = avformat_alloc_output_context2(&exporter.output, nullptr, "mp4", exporter.output_path.c_str());
    if (rc < 0 || !exporter.output) return Fail(exporter, "avformat_alloc_output_context2 failed: " + AvErrorText(rc));

    // Until `active` is set, AbortOpenEvent will not delete the file, so a failing open has to do
    // it here. `remove_file` is false up to and including avio_open: before that succeeds, a file
    // of this name is not one this event has written.
    auto fail_reset = [&](std::string text, bool remove_file) {
        const std::string path = exporter.output_path;
        ResetExporter(exporter);
        if (remove_file) RemoveFile(path);
        return Fail(exporter, std::move(text));
    };

    exporter.stream = avformat_new_stream(exporter.output, nullptr);
    if (!exporter.stream) return fail_reset("avformat_new_stream failed", false);
    exporter.encoder = avcodec_alloc_context3(codec);
    if (!exporter.encoder) return fail_reset("avcodec_alloc_context3 failed", false);

    AVCodecContext* enc = exporter.encoder;
    enc->codec_id = codec->id;
    enc->codec_type = AVMEDIA_TYPE_VIDEO;
    enc->width = desc.width;
    enc->height = desc.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so timestamps are plain frame numbers: at 25/2 frames per second a
    // tick lasts 2/25 s.
    enc->time_base = AVRational{rate.den, rate.num};
    enc->framerate = rate;
    // A key frame about once a second, but at least 12 frames apart: 30/1 gives 30, 25/2 gives 12,
    // and 5/1 also gives 12.
    enc->gop_size = std::max(12, rate.num / std::max(1, rate.den));
    enc->max_b_frames = 0;
    // MP4 keeps the H.264 parameter sets in its header instead of in the stream. The flag has to
    // be set before avcodec_open2, which then puts them where avcodec_parameters_from_context can
    // copy them.
    if (exporter.output->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", exporter.preset.c_str(), 0);
    av_dict_set(&options, "crf", std::to_string(exporter.crf).c_str(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    // The whole clip is written at once, so nothing waits on a frame: frame
    // threads let the caller convert the next frame while earlier ones
    // encode, where slice threads make it wait for each frame.
    if (std::string(codec->name) == "libx264") av_dict_set(&options, "x264-params", "sliced-threads=0", 0);
    rc = avcodec_open2(enc, codec, &options);
    // avcodec_open2 leaves options the encoder does not know in the dictionary, so a fallback
    // encoder without "crf" or "preset" still opens; what is left is freed here.
    av_dict_free(&options);
    if (rc < 0)
        return fail_reset("avcodec_open2 failed for encoder " + std::string(codec->name) + ": " + AvErrorText(rc),
                          false);
    // Has to follow avcodec_open2, since only the opened encoder has the header data the muxer
    // needs.
    rc = avcodec_parameters_from_context(exporter.stream->codecpar, enc);
    if (rc < 0) return fail_reset("avcodec_parameters_from_context failed: " + AvErrorText(rc), false);
    exporter.stream->time_base = enc->time_base;

    if (!(exporter.output->oformat->flags & AVFMT_NOFILE)) {
        rc = avio_open(&exporter.output->pb, exporter.output_path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return fail_reset("avio_open failed: " + AvErrorText(rc), false);
    }
    AVDictionary* mux_options = nullptr;
    // Has the muxer move the index to the front of the file when the trailer is written, so
    // playback can start before the whole file has been fetched.
    if (exporter.faststart) av_dict_set(&mux_options, "movflags", "+faststart", 0);
    rc = avformat_write_header(exporter.output, &mux_options);
    av_dict_free(&mux_options);
    if (rc < 0) return fail_reset("avformat_write_header failed: " + AvErrorText(rc), true);

    exporter.picture = av_frame_alloc();
    exporter.packet = av_packet_alloc();
    if (!exporter.picture || !exporter.packet) return fail_reset("failed to allocate frame or packet", true);
    exporter.picture->format = enc->pix_fmt;
    exporter.picture->width = enc->width;
    exporter.picture->height = enc->height;
    rc = av_frame_get_buffer(exporter.picture, 32);
    if (rc < 0) return fail_reset("av_frame_get_buffer failed: " + AvErrorText(rc), true);

    // Gray frames need no scaler: their luma is a table lookup (below).
    if (desc.format == 1) {
        // Both sizes are the same, so this only changes the pixel format. EncodeExporterFrame
        // tells BGR from gray by whether a scaler exists.
        exporter.scaler =
            sws_getCachedContext(nullptr, desc.width, desc.height, AV_PIX_FMT_BGR24, desc.width, desc.height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!exporter.scaler) return fail_reset("sws_getCachedContext failed", true);
    }

    // Set last, because it lets WriteFrame use the encoder and picture and makes AbortOpenEvent
    // remove the file.
    exporter.active = true;
    exporter.next_frame_number = 0;
    return true;
}

// Full-range gray to video-range luma, rounded as the scaler rounds it, with
// neutral chroma: the picture the scaler would make, without its passes.
void GrayToYuv420(const uint8_t* gray, int stride, AVFrame* picture) {
    // Built once, on the first call, and shared by all exporters.
    static const auto luma = [] {
        std::array<uint8_t, 256> table{};
        // Maps 0..255 onto 16..235; adding 127 before the division rounds to nearest. 0 gives 16,
        // 128 gives 28159 / 255 + 16 = 126, and 255 gives 55972 / 255 + 16 = 235.
        for (int g = 0; g < 256; ++g) table[g] = static_cast<uint8_t>((g * 219 + 127) / 255 + 16);
        return table;
    }();
    for (int y = 0; y < picture->height; ++y) {
        // Widened before multiplying, so that the offset of a late row in a large picture does not
        // overflow int.
        const uint8_t* in = gray + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        for (int x = 0; x < picture->width; ++x) out[x] = luma[in[x]];
    }
    // Chroma has half the size, rounded up so that an odd last column or row is covered: width 5
    // gives 3.
    const int chroma_width = (picture->width + 1) / 2, chroma_height = (picture->height + 1) / 2;
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < chroma_height; ++y)
            std::memset(picture->data[plane] + static_cast<ptrdiff_t>(y) * picture->linesize[plane], 128,
                        static_cast<size_t>(chroma_width));
}

// Relies on the caller for an open event and a stride that covers a full row; WriteFrame checks
// both.
bool EncodeExporterFrame(LibavVideoExporter& exporter, const VideoExportFrame& frame) {
    // The encoder may still hold the buffers of the frame sent before. This gives the picture
    // fresh ones in that case; writing over the old ones would alter a frame not yet encoded.
    int rc = av_frame_make_writable(exporter.picture);
    if (rc < 0) return Fail(exporter, "av_frame_make_writable failed: " + AvErrorText(rc));
    if (exporter.scaler) {
        const uint8_t* planes[1] = {frame.data};
        const int strides[1] = {frame.stride};
        sws_scale(exporter.scaler, planes, strides, 0, exporter.height, exporter.picture->data,
                  exporter.picture->linesize);
    } else {
        GrayToYuv420(frame.data, frame.stride, exporter.picture);
    }
    // The first frame is 0, so at 25 frames per second frame 50 is shown at 2.0 s.
    exporter.picture->pts = exporter.next_frame_number++;
    rc = avcodec_send_frame(exporter.encoder, exporter.picture);
    if (rc < 0) return Fail(exporter, "avcodec_send_frame failed: " + AvErrorText(rc));
    // Emptying the encoder after each frame leaves it ready for the next, which is why
    // avcodec_send_frame above may treat any error, EAGAIN included, as a failure.
    return DrainPackets(exporter);
}

// If a step fails, the event stays active, so a later abort, begin or destroy still removes the
// partial file.
bool FinishEvent(LibavVideoExporter& exporter, VideoEventOutput* out) {
    struct FillOnExit {
        LibavVideoExporter& exporter;
        VideoEventOutput* out;
        ~FillOnExit() { FillEventOutput(exporter, out); }
    } fill{exporter, out};

    // A null frame starts the flush, and DrainPackets then runs until EOF. EOF from this call
    // means that an earlier attempt already started it.
    int rc = avcodec_send_frame(exporter.encoder, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) return Fail(exporter, "flush avcodec_send_frame failed: " + AvErrorText(rc));
    if (!DrainPackets(exporter)) return false;
    // The trailer holds the index a player needs, so it comes after the last packet and before the
    // reset closes the file.
    rc = av_write_trailer(exporter.output);
    if (rc < 0) return Fail(exporter, "av_write_trailer failed: " + AvErrorText(rc));
    // The finished clip's path stays for the outputs.
    const std::string path = exporter.output_path;
    ResetExporter(exporter);
    exporter.output_path = path;
    return true;
}
