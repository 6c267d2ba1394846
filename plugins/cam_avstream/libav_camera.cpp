/*
 * Turns a network stream or a video file into packed BGR24 or GRAY8 pictures, with libav demuxing
 * and decoding. Opening sets up input and decoder and decodes one picture as proof that the source
 * delivers. The reader loop then feeds packets to the decoder, converts what comes out and lets
 * the damage gate decide whether the host callback sees it. Everything shared sits in LibavCamera:
 * atomics and the cancel word carry requests between threads, while a deadline set around a
 * blocking call is polled from inside libav. A lost network stream is closed and reopened after
 * growing delays; a file ends at its end.
 */
#include "plugins/cam_avstream/libav_camera.h"

#include <chrono>

#include "plugins/cam_avstream/luma_levels.h"
#include "plugins/libav_common/picture_colour.h"
#include "plugins/cam_avstream/source_url.h"
#include "plugins/common/plugin_log.h"
#include "plugins/libav_common/av_error_text.h"
#include "plugins/libav_common/av_log_route.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

namespace {

// Microseconds, the unit of av_gettime_relative, so the deadlines below can be added to its clock
// directly.
constexpr int64_t kSecond = 1000000;
constexpr int64_t kOpenDeadline = 8 * kSecond;
constexpr int64_t kAnalysisDeadline = 5 * kSecond;
constexpr int64_t kProbeDeadline = 5 * kSecond;
constexpr int64_t kReadDeadline = 2 * kSecond;
// In seconds, unlike the deadlines above. The last entry repeats for as long as the source stays
// away.
constexpr int64_t kReconnectDelays[] = {2, 5, 10, 30, 60};
constexpr int kMaxReadErrors = 30;
// Largest picture one decoding thread keeps up with at a camera's rate (1080p).
constexpr int64_t kSliceThreadsMostPixels = 1920 * 1088;

// libav polls this while it blocks on input; a nonzero result makes the blocked call return with
// an error.
int InterruptCallback(void* opaque) {
    if (!opaque) return 0;
    return CameraInterrupted(*static_cast<const LibavCamera*>(opaque)) ? 1 : 0;
}

// Called by the decoder with the formats it can produce, in a list ended by AV_PIX_FMT_NONE. When
// the format of the opened device is not among them, the first offer is taken, so decoding goes on
// without it. DeliverPicture therefore checks the format picture by picture.
AVPixelFormat SelectHardwareFormat(AVCodecContext* decoder, const AVPixelFormat* offered) {
    if (!offered || offered[0] == AV_PIX_FMT_NONE) return AV_PIX_FMT_NONE;
    const auto* camera = static_cast<const LibavCamera*>(decoder->opaque);
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
        if (camera && *f == camera->hardware_pixel_format) return *f;
    return offered[0];
}

// Must run before avcodec_open2, which needs the device and the format callback in place. The
// first device type that can really be created wins; if none can, the decoder is left untouched
// and hardware_pixel_format stays -1, which means software decoding.
void TryHardwareDecoding(LibavCamera& camera, const AVCodec* codec) {
    for (AVHWDeviceType type : {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_VDPAU}) {
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
            if (!config) break;
            // A codec can list several configurations for one device type. Those that need more
            // than a device context are passed over, since a device context is what gets set up
            // here.
            if (config->device_type != type || !(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0) < 0) continue;
            camera.hardware_device = device;
            camera.hardware_pixel_format = config->pix_fmt;
            // The decoder gets a reference of its own, so it and the camera each release theirs in
            // CloseCameraInput.
            camera.decoder->hw_device_ctx = av_buffer_ref(device);
            camera.decoder->opaque = &camera;
            camera.decoder->get_format = SelectHardwareFormat;
            return;
        }
    }
}

// Converts one decoded picture into the BGR24 (or GRAY8) picture of `work`.
bool ConvertPicture(LibavCamera& camera, AVFrame* picture, DecodeWork& work) {
    if (picture->width <= 0 || picture->height <= 0) return false;
    bool full_range = false;
    const AVPixelFormat format = ScalerSourceFormat(*picture, camera.decoder, full_range);
    const AVPixelFormat out = camera.gray_output ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
    const int w = picture->width;
    const int h = picture->height;
    // The buffer is kept from picture to picture and rebuilt when size or layout changes, as a
    // camera may switch resolution in mid-stream. With alignment 1 the rows are packed: a
    // 1920x1080 BGR24 picture has a stride of 5760 bytes and takes 6,220,800 bytes.
    if (!work.buffer || work.width != w || work.height != h || work.format != out) {
        av_freep(&work.buffer);
        // Cleared before the allocation, so that a failure leaves no old size standing beside a
        // null buffer.
        work.width = work.height = 0;
        const int size = av_image_get_buffer_size(out, w, h, 1);
        if (size <= 0) return false;
        work.buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size)));
        if (!work.buffer) return false;
        av_image_fill_arrays(work.dst_data, work.dst_linesize, work.buffer, out, w, h, 1);
        work.width = w;
        work.height = h;
        work.format = out;
    }
    work.stride = work.dst_linesize[0];
    if (out == AV_PIX_FMT_GRAY8) {
        // Costs a few comparisons while format, range and width stay the same; a change of any of
        // them runs a test pattern through the scaler again. If that finds no plain luma-to-gray
        // table, the picture takes the scaler path below.
        LearnLumaLevels(camera.luma, format, full_range, w);
        if (camera.luma.usable) {
            MapLumaLevels(camera.luma, *picture, work.buffer, work.stride);
            return true;
        }
    }
    if (camera.bands && out == AV_PIX_FMT_BGR24 && BandConverter::Splittable(format))
        return camera.bands->Convert(*picture, format, full_range, work.buffer, work.stride);
    // Source and target have the same size, so this changes the pixel format without resizing. The
    // cached context is reused while the parameters match and replaced when they change.
    camera.scaler =
        sws_getCachedContext(camera.scaler, w, h, format, w, h, out, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!camera.scaler) return false;
    ApplyScalerColour(camera.colour, camera.scaler, picture->colorspace, full_range);
    return sws_scale(camera.scaler, picture->data, picture->linesize, 0, h, work.dst_data, work.dst_linesize) > 0;
}

// One decoded picture: downloaded from hardware when needed, converted and
// handed on. Pictures that fail anywhere are skipped.
bool DeliverPicture(LibavCamera& camera, DecodeWork& work, const PictureSink& sink) {
    AVFrame* picture = work.frame;
    work.damaged = (picture->flags & AV_FRAME_FLAG_CORRUPT) != 0 || picture->decode_error_flags != 0;
    // Finds the mark DecodeCameraPacket noted for the packet. The timestamp links the two because
    // pictures can leave the decoder later than, and in another order from, their packets.
    work.incomplete = camera.corrupt.Take(picture->pts, AV_NOPTS_VALUE);
    work.key = picture->key_frame != 0 || picture->pict_type == AV_PICTURE_TYPE_I;
    if (camera.hardware_pixel_format >= 0 && picture->format == camera.hardware_pixel_format) {
        // The transfer allocates its target itself, which needs a frame that holds no buffers from
        // the picture before.
        av_frame_unref(work.transfer);
        if (av_hwframe_transfer_data(work.transfer, picture, 0) < 0) {
            av_frame_unref(picture);
            return false;
        }
        // The transfer moves pixels alone. Colour space and range travel with the properties, and
        // ConvertPicture needs them to choose the right conversion.
        av_frame_copy_props(work.transfer, picture);
        picture = work.transfer;
    }
    bool converted = ConvertPicture(camera, picture, work);
    // The decoder's buffers go back before the sink runs, so a slow sink does not hold them. The
    // sink must work from work.buffer, not from work.frame.
    av_frame_unref(work.frame);
    av_frame_unref(work.transfer);
    if (!converted) return false;
    if (sink) sink(work);
    return true;
}

void SleepMilliseconds(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool KeepReading(const LibavCamera& camera) {
    return camera.running.load() && !camera.stop_requested.load();
}

// Waits out one reconnect delay in slices of at most 250 ms; false when the
// camera was stopped meanwhile.
bool WaitToReconnect(const LibavCamera& camera, int64_t seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!KeepReading(camera)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // With 90 ms left it sleeps 90 ms, with 1.5 s left 250 ms. Less than a millisecond left
        // truncates to 0 and is raised to 1, which keeps the loop from spinning.
        SleepMilliseconds(static_cast<int>(std::min<int64_t>(250, std::max<int64_t>(1, left.count()))));
    }
    return KeepReading(camera);
}

// Says how many damaged pictures were kept from the host, at most once per
// window of the gate (or now, with `flush`).
void ReportWithheld(LibavCamera& camera, const std::string& shown, bool flush) {
    const int64_t now = av_gettime_relative();
    if (!camera.damage.ReportDue(now, flush)) return;
    // Half a second is added to round to the nearest second: a window of 9,600,000 us gives
    // 10,100,000 / 1,000,000 = 10.
    const int64_t seconds = (now - camera.damage.window_start_us + kSecond / 2) / kSecond;
    const int64_t withheld = camera.damage.TakeReport();
    PluginLogPrint(PLUGIN_LOG_INFO,
                   "[cam_avstream] withheld %lld damaged pictures of %s from detection in the last %llds (%lld in all)",
                   static_cast<long long>(withheld), shown.c_str(), static_cast<long long>(seconds),
                   static_cast<long long>(camera.damage.withheld_total));
}

}  // namespace

// Any of the three allocations may fail and leave a null pointer, so callers check Allocated()
// before use.
DecodeWork::DecodeWork() : packet(av_packet_alloc()), frame(av_frame_alloc()), transfer(av_frame_alloc()) {}

DecodeWork::~DecodeWork() {
    av_freep(&buffer);
    av_frame_free(&transfer);
    av_frame_free(&frame);
    av_packet_free(&packet);
}

// Ends a blocking call for one of three reasons: a stop request, a scan's cancel word, or a
// deadline that has passed. It runs on the thread inside libav, which is why interrupt_deadline
// needs no atomic while the other two are read atomically.
bool CameraInterrupted(const LibavCamera& camera) {
    if (camera.stop_requested.load()) return true;
    if (camera.cancel && __atomic_load_n(camera.cancel, __ATOMIC_ACQUIRE) != 0) return true;
    return camera.interrupt_deadline > 0 && av_gettime_relative() >= camera.interrupt_deadline;
}

// Stores a point in time, not a span: at clock 40,000,000 a budget of 2,000,000 gives 42,000,000.
// Zero or less switches the deadline off, which is how files are read without a time limit.
void SetCameraDeadline(LibavCamera& camera, int64_t microseconds_from_now) {
    camera.interrupt_deadline = microseconds_from_now > 0 ? av_gettime_relative() + microseconds_from_now : 0;
}

// Also serves a half-opened camera, since the libav release functions accept null pointers. What
// belongs to the stream is reset with it, including the colour and luma records, so the next
// scaler starts from nothing. The damage gate is left alone and lives on across a reconnect.
void CloseCameraInput(LibavCamera& camera) {
    sws_freeContext(camera.scaler);
    camera.scaler = nullptr;
    camera.colour = ScalerColour{};
    camera.luma = LumaLevels{};
    avcodec_free_context(&camera.decoder);
    avformat_close_input(&camera.input);
    av_buffer_unref(&camera.hardware_device);
    camera.hardware_pixel_format = -1;
    camera.video_stream = -1;
    camera.corrupt.Forget();
    camera.interrupt_deadline = 0;
}

bool OpenCameraInput(LibavCamera& camera, const std::string& url, bool try_hardware) {
    RouteLibavLog();
    const bool network = IsNetworkSource(camera.source);
    const std::string shown = RedactSourceUrl(url);
    // A pipe or a device as file source would block the open for good.
    if (!network && !IsRegularFileSource(url)) {
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] open_input(%s): not a regular file", shown.c_str());
        return false;
    }
    // Allocated here instead of by avformat_open_input, because the interrupt callback has to be
    // in place before the open starts to block.
    camera.input = avformat_alloc_context();
    if (!camera.input) {
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] avformat_alloc_context failed");
        return false;
    }
    camera.input->interrupt_callback.callback = InterruptCallback;
    camera.input->interrupt_callback.opaque = &camera;

    AVDictionary* options = nullptr;
    if (IsRtspSource(camera.source)) {
        av_dict_set(&options, "rtsp_transport", camera.rtsp_transport.c_str(), 0);
        av_dict_set(&options, "stimeout", "5000000", 0);
    }
    av_dict_set(&options, "analyzeduration", "3000000", 0);
    av_dict_set(&options, "probesize", "5000000", 0);
    av_dict_set(&options, "protocol_whitelist", SourceProtocolWhitelist(network), 0);

    // Each stage gets its own budget and clears it afterwards; a deadline left behind would abort
    // the next input call as soon as it passed. A network source thus has 8 s to open and 5 s for
    // analysis.
    SetCameraDeadline(camera, network ? kOpenDeadline : 0);
    int rc = avformat_open_input(&camera.input, NormalizeSourceScheme(url).c_str(), nullptr, &options);
    camera.interrupt_deadline = 0;
    // libav leaves the options it did not use in the dictionary, so it is freed whether or not the
    // open succeeded.
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] open_input(%s): %s", shown.c_str(),
                       AvErrorText(rc, 128).c_str());
        CloseCameraInput(camera);
        return false;
    }
    SetCameraDeadline(camera, network ? kAnalysisDeadline : 0);
    rc = avformat_find_stream_info(camera.input, nullptr);
    camera.interrupt_deadline = 0;
    if (rc < 0) {
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] find_stream_info failed");
        CloseCameraInput(camera);
        return false;
    }
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(camera.input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] no video stream found");
        CloseCameraInput(camera);
        return false;
    }
    camera.video_stream = stream;
    camera.decoder = avcodec_alloc_context3(codec);
    if (!camera.decoder || avcodec_parameters_to_context(camera.decoder, camera.input->streams[stream]->codecpar) < 0) {
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] avcodec_open2 failed");
        CloseCameraInput(camera);
        return false;
    }
    // Zero lets libav choose the number of threads.
    camera.decoder->thread_count = 0;
    // Decoding threads that each take a whole picture lose the decoder's
    // damage marks between them; a live camera keeps them by sharing out
    // slices only, on pictures one thread decodes in time.
    const AVCodecParameters* par = camera.input->streams[stream]->codecpar;
    // 1920x1080 is 2,073,600 pixels, within the limit of 2,088,960, and gets slice threads.
    // 2560x1440, at 3,686,400, keeps libav's default threading, as does a file scan of any size.
    // The product is taken in 64 bits so large dimensions cannot overflow it.
    if (!camera.scanning && int64_t{par->width} * par->height <= kSliceThreadsMostPixels)
        camera.decoder->thread_type = FF_THREAD_SLICE;
    // Damaged pictures come out marked, never silently patched up.
    camera.decoder->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (try_hardware) TryHardwareDecoding(camera, codec);
    if (avcodec_open2(camera.decoder, codec, nullptr) < 0) {
        PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] avcodec_open2 failed");
        CloseCameraInput(camera);
        return false;
    }
    return true;
}

// Once a null packet has started the drain, the decoder takes no further packets until it is
// flushed or replaced. Callers must do one or the other before they send more.
int DecodeCameraPacket(LibavCamera& camera, const AVPacket* packet, DecodeWork& work, const PictureSink& sink) {
    if (!camera.decoder) return 0;
    int delivered = 0;
    // A packet may yield several pictures (frame threading, field pairs, the drain).
    auto receive_all = [&] {
        // Ends on any negative result: more input needed, fully drained, or a decoding error.
        while (avcodec_receive_frame(camera.decoder, work.frame) >= 0) {
            if (DeliverPicture(camera, work, sink)) ++delivered;
            // Checked between pictures, so a cancelled scan does not wait for everything the
            // decoder still holds.
            if (camera.cancel && __atomic_load_n(camera.cancel, __ATOMIC_ACQUIRE) != 0) return false;
        }
        return true;
    };
    // Noted before the packet is sent, because its picture may come out in this same call.
    if (packet && (packet->flags & AV_PKT_FLAG_CORRUPT)) camera.corrupt.Note(packet->pts, AV_NOPTS_VALUE);
    int rc = avcodec_send_packet(camera.decoder, packet);
    if (rc == AVERROR(EAGAIN)) {
        // The decoder wants its pictures taken before it accepts this packet.
        if (!receive_all()) return delivered;
        rc = avcodec_send_packet(camera.decoder, packet);
    }
    // End of stream is let through because pictures may still be waiting in a decoder that is
    // already draining. After any other error this packet is given up and the next one gets its
    // chance.
    if (rc < 0 && rc != AVERROR_EOF) return delivered;
    receive_all();
    return delivered;
}

// The gate judges by the decoder's damage report alone. A packet the demuxer marked does not hold
// its picture back; it sets `unsettled`, which the reader passes to the host as a flag.
bool GateLivePicture(LibavCamera& camera, DecodeWork& work, int64_t now_us) {
    const bool passed =
        camera.damage.PassPicture(work.buffer, work.stride, work.width, work.height,
                                  work.format == AV_PIX_FMT_GRAY8 ? 1 : 3, work.damaged, work.key, now_us);
    // Withheld, it would take the meteors in the pictures after it with it;
    // marked, only a short track beside it is doubted.
    if (passed && work.incomplete) camera.damage.unsettled = true;
    return passed;
}

bool OpenCameraSource(LibavCamera& camera, const char* device, int32_t width, int32_t height, int32_t fps) {
    camera.stop_requested.store(0);
    camera.source = device ? device : "";
    camera.requested_width = width;
    camera.requested_height = height;
    // A rate below 1 counts as not given and becomes 30.
    camera.requested_fps = fps < 1 ? 30 : fps;
    camera.damage = DamageGate{};
    if (!OpenCameraInput(camera, camera.source, true)) return false;

    const bool network = IsNetworkSource(camera.source);
    bool decoded = false;
    {
        DecodeWork probe;
        if (probe.Allocated()) {
            // One budget for the whole probe, not for each read: a network source that sends
            // packets but no decodable picture fails after about 5 s.
            SetCameraDeadline(camera, network ? kProbeDeadline : 0);
            int rc = 0;
            // `decoded` is tested first, so no further packet is read and lost once a picture has
            // come out.
            while (!decoded && (rc = av_read_frame(camera.input, probe.packet)) >= 0) {
                if (probe.packet->stream_index == camera.video_stream)
                    decoded = DecodeCameraPacket(camera, probe.packet, probe, nullptr) > 0;
                av_packet_unref(probe.packet);
                if (!decoded && camera.stop_requested.load()) break;
            }
            // A short file can end while a threaded decoder still holds all its pictures.
            if (!decoded && rc == AVERROR_EOF) decoded = DecodeCameraPacket(camera, nullptr, probe, nullptr) > 0;
            camera.interrupt_deadline = 0;
        }
    }
    if (!decoded) {
        CloseCameraInput(camera);
        return false;
    }
    // Rewinds so that the reader starts at the first picture again. The flush drops old reference
    // pictures and ends a drain, and the corrupt marks go because their packets will be read anew.
    // A live stream cannot seek and simply continues after the probe; `pb` is null for demuxers
    // that do their own input, such as RTSP.
    if (camera.input->pb && (camera.input->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
        av_seek_frame(camera.input, camera.video_stream, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(camera.decoder);
        camera.corrupt.Forget();
    }
    return true;
}

// Expects an opened camera with `running` already set. It returns on a stop, at the end of a file
// or after too many read errors, and leaves the input open unless a reconnect was under way.
void CameraReaderThread(LibavCamera* camera_ptr) {
    LibavCamera& camera = *camera_ptr;
    const bool network = IsNetworkSource(camera.source);
    const std::string shown = RedactSourceUrl(camera.source);
    {
        // This scope releases the working set before `running` is cleared at the end.
        DecodeWork work;
        const PictureSink deliver = [&camera, &shown](DecodeWork& w) {
            const bool passed = GateLivePicture(camera, w, av_gettime_relative());
            // Called before the gate's verdict is acted on, so a long run of withheld pictures is
            // reported while it lasts.
            ReportWithheld(camera, shown, false);
            if (!passed) return;
            int32_t code = w.format == AV_PIX_FMT_GRAY8 ? FRAME_FORMAT_GRAY8 : FRAME_FORMAT_BGR24;
            if (camera.damage.resumed) code |= FRAME_FLAG_RESUMED;
            if (camera.damage.unsettled) code |= FRAME_FLAG_UNSETTLED;
            // Runs on this thread, and the next converted picture overwrites the same buffer.
            camera.frame_callback(camera.callback_user, w.buffer, w.stride, w.width, w.height, code);
        };
        int errors = 0;
        while (work.Allocated() && camera.running.load()) {
            if (!camera.input) break;  // a reconnect wait ended without a source
            SetCameraDeadline(camera, network ? kReadDeadline : 0);
            int rc = av_read_frame(camera.input, work.packet);
            camera.interrupt_deadline = 0;
            if (rc >= 0) {
                if (work.packet->stream_index == camera.video_stream) {
                    // Counts errors in a row; a packet of another stream, such as sound, does not
                    // reset it.
                    errors = 0;
                    DecodeCameraPacket(camera, work.packet, work, deliver);
                }
                av_packet_unref(work.packet);
                continue;
            }
            // A stop makes the blocked read fail too, so it has to be told apart from a lost
            // stream before any retry.
            if (camera.stop_requested.load()) break;
            if (!network) {
                if (rc == AVERROR_EOF) {
                    // The decoder still holds the last pictures of the file.
                    DecodeCameraPacket(camera, nullptr, work, deliver);
                    PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] end of file %s", shown.c_str());
                    break;
                }
                // Errors 1 to 30 are each followed by a 100 ms pause and the 31st ends the thread,
                // after about 3 s without a video packet.
                if (++errors > kMaxReadErrors) {
                    PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] giving up on %s after %d read errors: %s",
                                   shown.c_str(), errors, AvErrorText(rc, 128).c_str());
                    break;
                }
                SleepMilliseconds(100);
                continue;
            }
            PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] read failed for %s: %s", shown.c_str(),
                           AvErrorText(rc, 128).c_str());
            // The decoder still holds the last pictures the stream sent (one
            // per decoding thread): they are delivered, not dropped with it.
            DecodeCameraPacket(camera, nullptr, work, deliver);
            // Comes after the drain, since closing frees the decoder along with the pictures it
            // holds.
            CloseCameraInput(camera);
            bool reopened = false;
            for (size_t attempt = 0; !reopened; ++attempt) {
                if (!KeepReading(camera)) break;
                const size_t count = sizeof kReconnectDelays / sizeof kReconnectDelays[0];
                // Attempts 0 to 4 wait 2, 5, 10, 30 and 60 s, later ones 60 s each. Every new loss
                // starts again at 2 s.
                const int64_t delay = kReconnectDelays[attempt < count ? attempt : count - 1];
                PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] stream lost for %s; reconnecting in %llds",
                               shown.c_str(), static_cast<long long>(delay));
                if (!WaitToReconnect(camera, delay)) break;
                // Not OpenCameraSource, which clears stop_requested and would lose a stop asked
                // for in the meantime.
                reopened = OpenCameraInput(camera, camera.source, true);
            }
            if (!reopened) break;
            PluginLogPrint(PLUGIN_LOG_INFO, "[cam_avstream] reconnected %s", shown.c_str());
            // Done before the first picture of the new connection is decoded, as it does not
            // follow on from the last one of the old.
            camera.damage.Restart();
            errors = 0;
        }
    }
    // Flushed so that pictures withheld since the last report are still mentioned.
    ReportWithheld(camera, shown, true);
    camera.interrupt_deadline = 0;
    camera.running.exchange(0);
}
