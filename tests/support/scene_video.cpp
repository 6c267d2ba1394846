/*
 * Renders a scene to gray images, encodes them and writes them to a video file through FFmpeg. The
 * encoder is opened before its parameters go to the stream, and the header is written before the
 * first packet. Each frame is rendered, copied, sent and drained in turn, and the encoder is
 * flushed before the trailer. Failed steps throw, and the smart pointers then release what was
 * made so far.
 */
#include "tests/support/scene_video.h"

#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace sky_scene {

namespace {

// FFmpeg reports errors as negative codes. Positive results must pass, since avformat_write_header
// can return 1 on success.
void Check(int rc, const char* step) {
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        throw std::runtime_error(std::string(step) + ": " + text);
    }
}

// avformat_free_context does not close the output file, so pb is closed first. It is still null
// when a step before avio_open failed.
struct FormatCloser {
    void operator()(AVFormatContext* f) const {
        if (f && f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Gray when the encoder takes it, else 4:2:0 with neutral chroma.
AVPixelFormat PickFormat(const AVCodec* codec) {
    // A null list means the encoder does not state its formats; otherwise the list ends with
    // AV_PIX_FMT_NONE.
    const AVPixelFormat* formats = codec->pix_fmts;
    if (!formats) return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
        if (*f == AV_PIX_FMT_GRAY8) return AV_PIX_FMT_GRAY8;
    return AV_PIX_FMT_YUV420P;
}

// Writes out the packets the encoder has ready. One frame in can give no packet or several out,
// hence the loop. EAGAIN means the encoder wants another frame and EOF that the flush is done, so
// both are normal ends.
void Drain(AVCodecContext* enc, AVFormatContext* fmt, AVStream* stream, AVPacket* pkt) {
    for (;;) {
        const int rc = avcodec_receive_packet(enc, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        Check(rc, "receive packet");
        // The encoder counts in its own time base, while the muxer may have chosen another one for
        // the stream. At 25 fps, frame 50 becomes 180000 in a base of 1/90000, both 2 s.
        av_packet_rescale_ts(pkt, enc->time_base, stream->time_base);
        pkt->stream_index = stream->index;
        Check(av_interleaved_write_frame(fmt, pkt), "write packet");
    }
}

}  // namespace

void WriteSceneVideo(const SkyScene& scene, int frames, const std::string& path, const VideoSettings& settings) {
    const SkyConfig& c = scene.Config();
    AVFormatContext* rawFmt = nullptr;
    Check(avformat_alloc_output_context2(&rawFmt, nullptr, nullptr, path.c_str()), "output format");
    std::unique_ptr<AVFormatContext, FormatCloser> fmt(rawFmt);
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder.c_str());
    if (!codec) throw std::runtime_error("no encoder " + settings.encoder);
    AVStream* stream = avformat_new_stream(fmt.get(), nullptr);
    if (!stream) throw std::runtime_error("new stream");
    std::unique_ptr<AVCodecContext, CodecCloser> enc(avcodec_alloc_context3(codec));
    // The rate in thousandths, rounded: 25 fps gives 25000 and a time base of 1000/25000 s, so one
    // tick is one frame.
    const int fpsNum = static_cast<int>(c.fps * 1000 + 0.5);
    enc->width = c.width;
    enc->height = c.height;
    enc->pix_fmt = PickFormat(codec);
    enc->time_base = AVRational{1000, fpsNum};
    enc->framerate = AVRational{fpsNum, 1000};
    enc->bit_rate = settings.bitRate;
    enc->gop_size = 25;
    // Some containers, such as MP4, keep the codec headers in one place instead of in the packets.
    // The encoder must know this before it is opened.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Left to itself x264 takes as many threads as the machine has cores and
    // the fastest code the processor runs, and the stream it writes differs
    // with the thread count: fixed, with its plain code, it writes the same
    // stream on every machine, so a test's draws of damage strike the same
    // bytes.
    AVDictionary* fixed = nullptr;
    if (settings.encoder == "libx264") {
        enc->thread_count = 3;
        av_dict_set(&fixed, "x264-params", "asm=0", 0);
    }
    const int opened = avcodec_open2(enc.get(), codec, &fixed);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before
    // Check can throw.
    av_dict_free(&fixed);
    Check(opened, "open encoder");
    Check(avcodec_parameters_from_context(stream->codecpar, enc.get()), "stream parameters");
    stream->time_base = enc->time_base;
    if (!(fmt->oformat->flags & AVFMT_NOFILE)) Check(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    Check(avformat_write_header(fmt.get(), nullptr), "write header");

    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
    frame->format = enc->pix_fmt;
    frame->width = c.width;
    frame->height = c.height;
    Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    Image gray(static_cast<uint64_t>(c.width), static_cast<uint64_t>(c.height), ImageFormatGray8);
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold the last frame's buffer; this call then gives the frame a new
        // one, so the pixels being encoded are not overwritten.
        Check(av_frame_make_writable(frame.get()), "frame writable");
        scene.Render(i, gray);
        // Copied row by row, because linesize may be wider than the picture.
        for (int y = 0; y < c.height; ++y)
            std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0],
                        gray.Row(static_cast<uint64_t>(y)), static_cast<size_t>(c.width));
        // 128 is neutral chroma. Half sizes round up, so 241 rows of gray need 121 of chroma.
        if (enc->pix_fmt == AV_PIX_FMT_YUV420P)
            for (int p = 1; p < 3; ++p)
                for (int y = 0; y < (c.height + 1) / 2; ++y)
                    std::memset(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], 128,
                                static_cast<size_t>((c.width + 1) / 2));
        frame->pts = i;
        Check(avcodec_send_frame(enc.get(), frame.get()), "send frame");
        Drain(enc.get(), fmt.get(), stream, pkt.get());
    }
    // A null frame starts the flush; without it, frames the encoder still holds would be missing
    // from the file.
    Check(avcodec_send_frame(enc.get(), nullptr), "flush encoder");
    Drain(enc.get(), fmt.get(), stream, pkt.get());
    Check(av_write_trailer(fmt.get()), "write trailer");
}

void WriteSkyVideo(const std::filesystem::path& path, const std::vector<double>& meteor_starts) {
    std::filesystem::create_directories(path.parent_path());
    SkyConfig sky;
    sky.seed = 5;
    SkyScene scene(sky);
    // Each meteor starts 90 pixels below the one before: 50, 140, 230.
    double y = 50;
    for (double start : meteor_starts) {
        MeteorSpec m;
        m.start = scene.Time(0) + start;
        m.duration = 0.5;
        m.x0 = 50;
        m.y0 = y;
        m.angleDeg = 15;
        m.speed = 300;
        m.peak = 200;
        scene.meteors.push_back(m);
        y += 90;
    }
    VideoSettings settings;
    settings.encoder = "mpeg2video";
    WriteSceneVideo(scene, 100, path.string(), settings);
}

}  // namespace sky_scene
