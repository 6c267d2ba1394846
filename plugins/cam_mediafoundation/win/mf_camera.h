#pragma once
// The Media Foundation camera context: opening a device, the capture thread
// and its stop. The reader and source are swapped only under reader_mutex, so
// stop's flush and a reconnection of the capture thread never race on them.
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/wincam_common/camera_controls.h"
#include "plugins/cam_mediafoundation/mf_formats.h"
#include "plugins/common/plugin_error.h"

struct MediaFoundationCamera : PluginContext {
    std::mutex reader_mutex;
    IMFSourceReader* reader = nullptr;  // guarded by reader_mutex
    IMFMediaSource* source = nullptr;   // guarded by reader_mutex
    std::thread capture_thread;
    std::atomic<bool> running{false};
    FrameCallback frame_callback = nullptr;
    void* callback_user = nullptr;
    mf::OutputGeometry geometry;  // written by open and by the capture thread's reconnection
    std::string device;
    int requested_width = 0;
    int requested_height = 0;
    int requested_fps = 30;
    std::string format;
    std::string device_name;
    std::string device_link;
    CameraControlOptions controls;
    std::vector<uint8_t> frame_buffer;
};

bool OpenCamera(MediaFoundationCamera& camera, const std::string& device, int width, int height, int fps,
                const char* options);
bool OpenDevice(MediaFoundationCamera& camera, const std::string& device);
// Releases reader and source and zeroes the geometry.
void ReleaseDevice(MediaFoundationCamera& camera);

PluginStatus StartCapture(MediaFoundationCamera& camera, FrameCallback callback, void* user);
void StopCapture(MediaFoundationCamera& camera);
void CloseCamera(MediaFoundationCamera& camera);
