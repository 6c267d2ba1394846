/*
 * Runs the camera's read loop on the calling thread and turns each 32-bit frame into packed 24-bit
 * rows for the host callback. The loop asks the device for a sample, and the device hands the
 * locked bytes to the sink, which converts them and calls the host before the read returns. Failed
 * reads are repeated for a while; a lasting failure, a stream error or an end of stream releases
 * the device and starts the reconnect wait. The shared running flag ends both the loop and that
 * wait.
 */
#include "plugins/cam_mediafoundation/capture_loop.h"

#include <algorithm>
#include <cstring>

#include "plugins/common/plugin_log.h"
#include "plugins/wincam_common/bgra_to_bgr.h"

namespace mf {
namespace {

class FrameSink : public SampleSink {
public:
    FrameSink(CaptureDevice& device, const FrameTarget& target) : device_(device), target_(target) {}
    void OnSample(const uint8_t* data, size_t length) override {
        // Fetched for each sample, because a reconnect may have changed the size or row layout.
        OutputGeometry g = device_.Geometry();
        if (!ConvertRgb32ToBgr(data, length, g, *target_.buffer)) return;
        // The pointer leads into the reused buffer, so the next frame overwrites what the callback
        // was shown. The row length is exactly width * 3, with no padding.
        target_.callback(target_.user, target_.buffer->data(), static_cast<int32_t>(g.width * 3),
                         static_cast<int32_t>(g.width), static_cast<int32_t>(g.height), FRAME_FORMAT_BGR24);
    }

private:
    CaptureDevice& device_;
    FrameTarget target_;
};

// Waits before each attempt and reopens; false when capture was stopped.
bool Reconnect(CaptureDevice& device, Sleeper& sleeper, std::atomic<bool>& running) {
    for (int attempt = 0;; ++attempt) {
        if (!running.load()) return false;
        // Attempts wait 2, 5, 10, 30 and then 60 seconds; the index stops at 4, so later attempts
        // keep the 60.
        const int delay_s = kReconnectDelaysS[std::min(attempt, 4)];
        const std::string text = device.DeviceText();
        PluginLogPrint(2, "device lost for %s; reconnecting in %llds", text.c_str(), static_cast<long long>(delay_s));
        // The wait is cut into slices so that a stop is noticed within about 250 ms; a 2 second
        // delay becomes 8 sleeps.
        for (int left = delay_s * 1000; left > 0; left -= kWaitSliceMs) {
            if (!running.load()) return false;
            sleeper.SleepMs(std::min(left, kWaitSliceMs));
        }
        if (!running.load()) return false;
        if (device.ReopenDevice()) {
            PluginLogPrint(2, "reconnected %s", text.c_str());
            return true;
        }
    }
}

}  // namespace

bool ConvertRgb32ToBgr(const uint8_t* data, size_t length, const OutputGeometry& g, std::vector<uint8_t>& out) {
    if (!data || g.width == 0 || g.height == 0) return false;
    const uint64_t row_in = uint64_t{g.width} * 4;
    if (g.stride < row_in) return false;
    // The last row needs only its pixels, not a whole stride.
    const uint64_t needed = uint64_t{g.stride} * (g.height - 1) + row_in;
    // For 640x480 with a stride of 2600 this asks for 2600 * 479 + 2560 = 1247960 bytes. The
    // 64-bit arithmetic keeps large sizes from wrapping past the check.
    if (needed > length) return false;
    const size_t row_out = size_t{g.width} * 3;
    const size_t total = row_out * g.height;
    if (out.size() < total) out.resize(total);
    for (uint32_t i = 0; i < g.height; ++i) {
        // For a bottom-up image of 480 rows, output row 0 is taken from row 479 in memory.
        const uint32_t row = g.bottom_up ? g.height - 1 - i : i;
        BgraRowToBgr(data + uint64_t{row} * g.stride, out.data() + size_t{i} * row_out, g.width);
    }
    return true;
}

void RunCaptureLoop(CaptureDevice& device, Sleeper& sleeper, std::atomic<bool>& running, FrameTarget target) {
    FrameSink sink(device, target);
    int failures = 0;
    while (running.load()) {
        HResult hr = kHrOk;
        ReadOutcome outcome = device.ReadSample(sink, hr);
        if (outcome == ReadOutcome::kFailed) {
            if (!running.load()) break;
            PluginLogPrint(2, "ReadSample failed: 0x%08lx", HrBits(hr));
            // Failures 1 to 10 in a row pause 50 ms and read again; the 11th gives the device up.
            // A read without a sample leaves the count alone, and only a delivered sample or a
            // reconnect resets it.
            if (++failures <= kReadRetries) {
                sleeper.SleepMs(kRetryPauseMs);
                continue;
            }
        } else if (outcome == ReadOutcome::kStreamError) {
            PluginLogPrint(2, "stream error");
        } else if (outcome == ReadOutcome::kEndOfStream) {
            PluginLogPrint(2, "end of stream");
        } else {
            if (outcome == ReadOutcome::kSample) failures = 0;
            continue;
        }
        // The device is treated as lost.
        device.ReleaseDevice();
        if (!Reconnect(device, sleeper, running)) break;
        failures = 0;
    }
    running = false;
}

}  // namespace mf
