#pragma once
// The Media Foundation camera's capture thread: reads samples, retries
// failed reads, reconnects a lost device with growing delays, and converts
// each 32-bit RGB frame to packed BGR for the host.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/wincam_common/hresult.h"
#include "plugins/cam_mediafoundation/mf_formats.h"
#include "plugins/api/plugin_api.h"

namespace mf {

constexpr int kReadRetries = 10;
constexpr int kRetryPauseMs = 50;
constexpr int kReconnectDelaysS[] = {2, 5, 10, 30, 60};
constexpr int kWaitSliceMs = 250;

enum class ReadOutcome { kFailed, kStreamError, kEndOfStream, kNoSample, kSample };

// Receives the locked bytes of one sample during ReadSample.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void OnSample(const uint8_t* data, size_t length) = 0;
};

// The open device as the capture thread uses it (the source reader on Windows).
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // One synchronous read; a sample whose buffer could be locked is passed to
    // the sink before the call returns. `hr` is set for kFailed.
    virtual ReadOutcome ReadSample(SampleSink& sink, HResult& hr) = 0;
    // Releases reader and source; the geometry becomes zero.
    virtual void ReleaseDevice() = 0;
    // Opens the stored device again (selection, controls, format).
    virtual bool ReopenDevice() = 0;
    virtual OutputGeometry Geometry() = 0;
    virtual std::string DeviceText() = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void SleepMs(int ms) = 0;
};

// Converts one locked RGB32 frame to top-down packed BGR in `out` (grown as
// needed, never shrunk). False, with nothing written, when the buffer is
// shorter than the frame it claims or the geometry is unusable.
bool ConvertRgb32ToBgr(const uint8_t* data, size_t length, const OutputGeometry& geometry, std::vector<uint8_t>& out);

struct FrameTarget {
    FrameCallback callback = nullptr;
    void* user = nullptr;
    std::vector<uint8_t>* buffer = nullptr;
};

// Runs until `running` is cleared; clears it on leaving.
void RunCaptureLoop(CaptureDevice& device, Sleeper& sleeper, std::atomic<bool>& running, FrameTarget target);

}  // namespace mf
