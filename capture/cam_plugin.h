#pragma once
// The camera that drives a camera plug-in: opens and starts it, receives its
// frames on the plug-in's capture thread and feeds the detection thread.
#include <atomic>
#include <cstdint>

#include "capture/cam.h"
#include "plugins/host/plugin_registry.h"

struct ScanContext;
extern "C" void OnScanFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                            int32_t format);
void SettleScanPieces(ScanContext& scan, MeteorPtrList pieces, bool enqueue);

class CamPlugin : public Cam {
public:
    CamPlugin(const CameraConfig& config, MeteorQueue* meteor_queue, const StationCfg& station,
              const CameraPluginEntry* entry, const DetectorRegistry* detectors);
    ~CamPlugin() override;

    bool ResetStopRequest() override;
    bool RequestStop() override;
    bool Start() override;
    void Stop(bool unused) override;
    // Scans the configured file through the plug-in's scan_file (capture/file_scan.cpp).
    MeteorPtrList Detect(bool enqueue, const std::function<void(float)>* progress, const std::atomic<bool>* cancel,
                         const int64_t* start_time) override;

    // The frame handler, on the plug-in's capture thread; the bytes are valid
    // during the call only.
    void OnFrame(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format);

    void LogOpenFailure(PluginStatus status);
    void LogStartFailure(PluginStatus status);

    const CameraPluginEntry* entry = nullptr;
    void* ctx = nullptr;
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> opened{false};
    // Touched only by the capture thread.
    uint32_t skip_counter = 0;
    // Frames were withheld before the next frame to queue.
    bool resume_pending = false;
    // Likewise, a skipped frame changed as unflagged damage does.
    bool unsettled_pending = false;
    int32_t fps_window_count = 0;
    double fps_window_start = 0.0;

private:
    // The file scan's frame handler and its hand-over feed this camera's detector.
    friend void OnScanFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                            int32_t format);
    friend void SettleScanPieces(ScanContext& scan, MeteorPtrList pieces, bool enqueue);

    void CloseDevice();
};

// The host's frame callback for live capture; `user` is the CamPlugin.
extern "C" void CamFrameCallback(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                 int32_t format);
