#pragma once
// The libav camera: one context per camera, the input it opens, its decoder
// and the reader thread that hands BGR24 (or GRAY8) pictures to the host.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "plugins/cam_avstream/band_converter.h"
#include "plugins/cam_avstream/corrupt_packets.h"
#include "plugins/cam_avstream/damage_gate.h"
#include "plugins/cam_avstream/luma_levels.h"
#include "plugins/libav_common/picture_colour.h"
#include "plugins/common/plugin_error.h"
#include "plugins/api/plugin_api.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct LibavCamera : PluginContext {
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;  // present means opened
    SwsContext* scaler = nullptr;
    int32_t video_stream = -1;
    AVBufferRef* hardware_device = nullptr;
    int32_t hardware_pixel_format = -1;
    std::thread reader_thread;
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> stop_requested{0};
    // av_gettime_relative microseconds; 0 = none. Written and read on the thread inside libav.
    int64_t interrupt_deadline = 0;
    FrameCallback frame_callback = nullptr;
    void* callback_user = nullptr;
    std::string source;
    int32_t requested_width = 0;
    int32_t requested_height = 0;
    int32_t requested_fps = 30;
    // Lower transport of an RTSP source, from the options of open.
    std::string rtsp_transport = "tcp";
    // Pictures go to the host as GRAY8 (luma only) instead of BGR24, from the
    // options of open: a host that reads only gray is spared the colour
    // conversion and a third of the bytes.
    bool gray_output = false;
    // A file scan's cancel word (another thread writes it); null for a camera.
    const volatile int32_t* cancel = nullptr;
    // Set for a file scan: decoded as fast as the decoder can, damage and all.
    bool scanning = false;
    // Colour set-up last handed to the scaler, so it is not rebuilt per frame.
    ScalerColour colour;
    // Gray output straight from the luma plane, at the scaler's levels.
    LumaLevels luma;
    // Several threads share each picture's conversion (file scans only).
    std::unique_ptr<BandConverter> bands;
    // Damaged live pictures held back (reader thread only).
    DamageGate damage;
    // Packets the demuxer found damaged whose pictures are still to come.
    CorruptPackets corrupt;
};

// Per-thread working set of decoding: one packet, one decoded frame, one
// frame for pictures downloaded from hardware and one BGR24 (or GRAY8)
// picture whose buffer is reused until the picture size or layout changes.
struct DecodeWork {
    DecodeWork();
    ~DecodeWork();
    DecodeWork(const DecodeWork&) = delete;
    DecodeWork& operator=(const DecodeWork&) = delete;
    bool Allocated() const { return packet && frame && transfer; }

    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* transfer = nullptr;
    uint8_t* dst_data[4] = {};
    int dst_linesize[4] = {};
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    uint8_t* buffer = nullptr;
    int32_t stride = 0;
    // Of the picture in `buffer`: the decoder reported it corrupt or
    // concealed damage in it.
    bool damaged = false;
    // It was decoded from a packet the demuxer found data missing from; the
    // decoder may have noticed nothing.
    bool incomplete = false;
    // It was decoded without reference to earlier pictures.
    bool key = false;
};

// Receives each converted picture (the BGR24 or GRAY8 picture of `work`).
using PictureSink = std::function<void(DecodeWork& work)>;

bool CameraInterrupted(const LibavCamera& camera);
void SetCameraDeadline(LibavCamera& camera, int64_t microseconds_from_now);

// Opens `url` with its best video stream and an opened decoder (hardware
// tried first when `try_hardware`); on failure everything is released.
bool OpenCameraInput(LibavCamera& camera, const std::string& url, bool try_hardware);
void CloseCameraInput(LibavCamera& camera);

// Sends `packet` (null: end of stream) to the decoder and hands every picture
// it then yields to `sink`; returns the number of pictures delivered.
int DecodeCameraPacket(LibavCamera& camera, const AVPacket* packet, DecodeWork& work, const PictureSink& sink);

// Whether a decoded live picture goes on to the host past the damage gate;
// `camera.damage.resumed` then says whether the host's comparison restarts
// at it. A passed picture may have its damaged rows held still in
// `work.buffer`. `now_us` is av_gettime_relative's clock.
bool GateLivePicture(LibavCamera& camera, DecodeWork& work, int64_t now_us);

// The body of open: stores the request, opens the source, decodes one picture
// and rewinds a seekable input.
bool OpenCameraSource(LibavCamera& camera, const char* device, int32_t width, int32_t height, int32_t fps);

void CameraReaderThread(LibavCamera* camera);

// The body of scan_file, after its argument checks.
PluginStatus ScanCameraFile(LibavCamera& camera, const char* path, FrameCallback frame_callback, void* frame_user,
                            ScanProgressCallback progress_callback, void* progress_user, const volatile int32_t* cancel,
                            double* fps_out, int64_t* frame_count_out, int64_t* file_time_out);
