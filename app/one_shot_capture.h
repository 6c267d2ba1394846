#pragma once
// One frame from a camera device without a running camera: the camera pages'
// "Test Stream" preview and the stills for the editor and the mask maker.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "records/camera_config.h"
#include "app/ui_data.h"  // UiDataMutex
#include "imaging/image.h"
#include "plugins/host/plugin_registry.h"

// The preview the camera page shows and the id of the camera it came from
// (-1 unknown); both guarded by UiDataMutex and always set together.
extern Image PreviewImage;
extern int32_t PreviewImageCameraId;

// The hand-over of the first delivered frame from the plug-in's thread.
struct OneShotWaiter {
    std::mutex handover_mutex;  // guards the fields below
    std::condition_variable handover;
    bool received = false;
    Image image;
    std::string message;
};

constexpr std::chrono::milliseconds kOneShotTimeout{3000};

// Opens the device through its camera plug-in, waits for the first frame
// and closes it again. `text` is the error, or "ok <width>x<height>". The
// plug-in context is always released before returning.
bool CaptureCameraFrame(const CameraConfig& config, Image& out, std::string& text,
                        std::chrono::milliseconds timeout = kOneShotTimeout);

// The plug-in's frame callback; `user` is the OneShotWaiter.
extern "C" void OnOneShotFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                               int32_t format);

// BGR24 or GRAY8 frame bytes to an owned Rgb24 image.
bool ConvertOneShotFrame(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format, Image& out,
                         std::string& text);

// One capture's plug-in context and how far it got.
struct CaptureContext {
    const CameraPluginEntry* entry = nullptr;
    void* ctx = nullptr;
    bool opened = false;
    bool started = false;
};
// Stops if started, closes if opened, destroys the context.
void CloseCaptureContext(CaptureContext& capture);

// CaptureCameraFrame with an empty image counted as a failure; `text` is
// cleared on success.
bool CaptureCameraImage(const CameraConfig& config, Image& out, std::string* text = nullptr,
                        std::chrono::milliseconds timeout = kOneShotTimeout);

// Captures into PreviewImage; on failure the preview is left as it was.
bool StorePreviewImage(const CameraConfig& config, std::string& text,
                       std::chrono::milliseconds timeout = kOneShotTimeout);

// A device and its formats belong to one camera type: these clear them.
void ResetCaptureFormat(CameraConfig& config);
void ResetCameraDevice(CameraConfig& config);
