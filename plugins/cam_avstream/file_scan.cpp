// Decoding a whole video file on the caller's thread for the batch detection.
#include <algorithm>
#include <chrono>
#include <thread>

#include "plugins/cam_avstream/libav_camera.h"
#include "plugins/cam_avstream/source_url.h"
#include "plugins/common/plugin_log.h"
#include "platform/file_time.h"
#include "plugins/libav_common/av_error_text.h"

namespace {

// A null cancel word means the scan cannot be cancelled. The atomic load is needed because the
// word may be set from another thread while the scan runs.
bool Cancelled(const volatile int32_t* cancel) {
    return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0;
}

// Takes the average rate, then r_frame_rate, then 25. A rate of 30000/1001 gives about 29.97,
// while 0/1 counts as unknown and moves on to the next choice.
double StreamFps(const AVStream* stream) {
    double fps = 0;
    if (stream->avg_frame_rate.den >= 1) fps = av_q2d(stream->avg_frame_rate);
    if (!(fps > 0) && stream->r_frame_rate.den > 0) fps = av_q2d(stream->r_frame_rate);
    return fps > 0 ? fps : 25.0;
}

// Gives 0 when the creation time cannot be read.
int64_t FileTimeSeconds(const std::string& path) {
    auto created = platform::FileCreationTime(path);
    if (!created) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(created->time_since_epoch()).count();
}

// Releases the scan's private input, decoder and hardware device however the scan ends.
struct ScanRecord {
    LibavCamera camera;
    ~ScanRecord() { CloseCameraInput(camera); }
};

}  // namespace

// Opens the file in a private camera, fills the outputs from the stream's header, then hands each
// decoded picture to the frame callback on this thread. The outputs are written before the first
// picture, so the callback can already rely on them.
PluginStatus ScanCameraFile(LibavCamera& owner, const char* path, FrameCallback frame_callback, void* frame_user,
                            ScanProgressCallback progress_callback, void* progress_user, const volatile int32_t* cancel,
                            double* fps_out, int64_t* frame_count_out, int64_t* file_time_out) {
    if (Cancelled(cancel)) return PluginFail(&owner, PLUGIN_CANCELLED, "file scan cancelled");

    ScanRecord record;
    LibavCamera& scan = record.camera;
    scan.source = path;
    // A stalled read of a cancelled scan is interrupted through the cancel word.
    scan.cancel = cancel;
    scan.scanning = true;
    // The scan converts as fast as the decoder yields; share that work.
    const unsigned cores = std::thread::hardware_concurrency();
    // The core count may be reported as 0, which the clamp turns into one band; 2 cores also give
    // one, and 8 or more give four.
    scan.bands = std::make_unique<BandConverter>(static_cast<int>(std::clamp(cores / 2, 1u, 4u)));
    bool opened = OpenCameraInput(scan, scan.source, true);
    if (!opened) {
        // A cancel can interrupt the open itself, and is then reported as cancelled and not as a
        // failure.
        if (Cancelled(cancel)) return PluginFail(&owner, PLUGIN_CANCELLED, "file scan cancelled");
        return PluginFail(&owner, PLUGIN_FAILED, "failed to scan video file");
    }

    const AVStream* stream = scan.input->streams[scan.video_stream];
    const int64_t frame_count = std::max<int64_t>(0, stream->nb_frames);
    if (fps_out) *fps_out = StreamFps(stream);
    if (frame_count_out) *frame_count_out = frame_count;
    if (file_time_out) *file_time_out = FileTimeSeconds(scan.source);
    // Gives about 200 progress steps: every 30th picture of 6000, or each one of 100. When the
    // container states no frame count, only the start and the end are reported.
    const int64_t interval = frame_count > 0 ? std::max<int64_t>(1, frame_count / 200) : 0;

    auto progress = [&](float fraction) {
        if (progress_callback) progress_callback(progress_user, fraction);
    };
    progress(0.0f);

    int64_t n = 0;
    bool draining = false;  // drained pictures are delivered but not counted
    const std::string shown = RedactSourceUrl(scan.source);
    {
        DecodeWork work;
        if (!work.Allocated()) throw std::bad_alloc();
        const PictureSink deliver = [&](DecodeWork& w) {
            frame_callback(frame_user, w.buffer, w.stride, w.width, w.height, FRAME_FORMAT_BGR24);
            if (draining) return;
            ++n;
            // The header's count can be lower than the number of pictures decoded, so the fraction
            // is capped at 1.
            if (interval > 0 && n % interval == 0)
                progress(static_cast<float>(std::min(1.0, static_cast<double>(n) / static_cast<double>(frame_count))));
        };
        int rc = 0;
        // Each packet read holds a reference that must be released before the next read, on the
        // skipping and cancelling paths too.
        while ((rc = av_read_frame(scan.input, work.packet)) >= 0) {
            if (Cancelled(cancel)) {
                av_packet_unref(work.packet);
                break;
            }
            if (work.packet->stream_index != scan.video_stream) {
                av_packet_unref(work.packet);
                continue;
            }
            DecodeCameraPacket(scan, work.packet, work, deliver);
            av_packet_unref(work.packet);
            if (Cancelled(cancel)) break;
        }
        // A read error ends the scan early but not as a failure: the pictures already delivered
        // stand and the status is still OK.
        if (rc < 0 && rc != AVERROR_EOF && !Cancelled(cancel))
            PluginLogPrint(PLUGIN_LOG_WARN, "[cam_avstream] file scan of %s stopped early after %lld frames: %s",
                           shown.c_str(), static_cast<long long>(n), AvErrorText(rc, 128).c_str());
        // The pictures the decoder still holds belong to the file as well.
        draining = true;
        // A null packet tells the decoder that no more input follows, so it gives out the pictures
        // it held for reordering.
        if (!Cancelled(cancel)) DecodeCameraPacket(scan, nullptr, work, deliver);
    }
    // Sent after a cancelled scan as well, before the status is returned.
    progress(1.0f);
    if (Cancelled(cancel)) return PluginFail(&owner, PLUGIN_CANCELLED, "file scan cancelled");
    return PLUGIN_OK;
}
