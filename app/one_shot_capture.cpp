/*
 * Takes a single frame from a camera by running its plug-in through create, open, start, stop,
 * close and destroy in one blocking call. The plug-in delivers the frame to OnOneShotFrame, which
 * converts it to an owned image and hands it over through a OneShotWaiter on the caller's stack.
 * CaptureCameraFrame waits on that, tears the plug-in down and then judges the result. The other
 * capture functions wrap it, one of them storing the image as the shared preview under
 * UiDataMutex.
 */
#include "app/one_shot_capture.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/services.h"
#include "records/frame_bundle.h"
#include "imaging/image_helpers.h"
#include "plugins/host/plugin_options.h"

Image PreviewImage;
int32_t PreviewImageCameraId = -1;

namespace {

// Gives, for example, "open failed (status=2): device busy", or the part before the colon when the
// plug-in has no error text.
std::string StatusText(const char* what, PluginStatus status, const std::string& last_error) {
    std::string text = std::string(what) + " (status=" + std::to_string(status) + ")";
    if (!last_error.empty()) text += ": " + last_error;
    return text;
}

}  // namespace

// Undoes the steps in reverse, as far as the flags say they succeeded. The final reset makes a
// second call do nothing. The table's functions are called without a null test, so the caller must
// have checked them.
void CloseCaptureContext(CaptureContext& capture) {
    if (!capture.entry || !capture.ctx) return;
    const CameraPluginApi& t = capture.entry->table;
    if (capture.started) t.stop(capture.ctx);
    if (capture.opened) t.close(capture.ctx);
    t.destroy(capture.ctx);
    capture = CaptureContext{};
}

// The format is compared as a whole number, so any mark bits must be removed beforehand. The
// pixels are copied before the conversion to Rgb24, and a failure at either step is explained in
// text.
bool ConvertOneShotFrame(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format, Image& out,
                         std::string& text) {
    int32_t image_format = ImageFormatNone;
    if (format == FrameFormat::BGR24)
        image_format = ImageFormatBgr24;
    else if (format == FrameFormat::GRAY8)
        image_format = ImageFormatGray8;
    else {
        text = "unsupported frame format";
        return false;
    }
    Image copy = ImageFromBuffer(data, stride, width, height, image_format);
    if (copy.Empty()) {
        text = "frame copy failed";
        return false;
    }
    return ConvertImage(copy, ImageFormatRgb24, out, &text);
}

extern "C" void OnOneShotFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                               int32_t format) {
    auto* waiter = static_cast<OneShotWaiter*>(user);
    if (!waiter) return;
    Image image;
    std::string message;
    // No exception may cross back into the plug-in.
    try {
        // A live camera marks some frames (a stream's first); a mark is no format.
        const int32_t plain = format & ~static_cast<int32_t>(FRAME_FLAG_MARKS);
        // The result isn't tested here: a failure leaves its reason in message, which goes to the
        // waiter together with the image.
        ConvertOneShotFrame(data, stride, width, height, plain, image, message);
    } catch (const std::exception& e) {
        // Dropping a half-made image lets the waiting side recognise the failure by an empty
        // image.
        image.Release();
        message = e.what();
    } catch (...) {
        image.Release();
        message = "frame copy failed";
    }
    {
        std::lock_guard<std::mutex> lock(waiter->handover_mutex);
        if (waiter->received) return;  // only the first delivered frame counts
        waiter->image = std::move(image);
        waiter->message = std::move(message);
        // Set under the same lock as the image and message, so a waiter that sees true also sees
        // both complete.
        waiter->received = true;
    }
    waiter->handover.notify_all();
}

bool CaptureCameraFrame(const CameraConfig& c, Image& out, std::string& text, std::chrono::milliseconds timeout) {
    if (c.device.empty()) {
        text = "device empty";
        return false;
    }
    const CameraPluginEntry* entry = Plugins ? FindPluginEntry(Plugins->camera, c.type) : nullptr;
    if (!entry) {
        text = "camera plugin not found: " + c.type;
        return false;
    }
    const CameraPluginApi& t = entry->table;
    // Checked before anything is created, because the steps below and CloseCaptureContext call
    // these functions directly.
    if (!t.create || !t.destroy || !t.open || !t.close || !t.start || !t.stop) {
        text = "camera plugin is incomplete: " + c.type;
        return false;
    }
    CaptureContext capture{entry, nullptr, false, false};
    const PluginStatus created = t.create(&capture.ctx);
    if (created != PLUGIN_OK || !capture.ctx) {
        // There is no usable context yet, so the plug-in's error text is asked for with a null
        // one.
        text = StatusText("plugin create failed", created, PluginLastErrorText(*entry, nullptr));
        return false;
    }

    const nlohmann::json settings = {{"format", c.format},
                                     {"exposure_auto", c.exposureAuto},
                                     {"exposure_ms", c.exposureMs},
                                     {"gain_auto", c.gainAuto},
                                     {"gain", c.gain},
                                     {"width", c.width},
                                     {"height", c.height},
                                     {"fps", c.fps}};
    nlohmann::json overrides;
    std::string options;
    std::string merge_error;
    // The camera's own options are parsed first and merged with the settings above only if that
    // worked. On failure neither flag is set, so closing merely destroys the context.
    if (!ParseOptionsText(c.camera_plugin_options, &overrides, &merge_error) ||
        !MergePluginOptions(settings.dump(), overrides, &options, &merge_error)) {
        text = "invalid camera options: " + merge_error;
        CloseCaptureContext(capture);
        return false;
    }

    const PluginStatus opened = t.open(capture.ctx, c.device.c_str(), c.width, c.height, c.fps, options.c_str());
    if (opened != PLUGIN_OK) {
        // The error text must be read before the context is closed, since closing destroys it.
        text = StatusText("open failed", opened, PluginLastErrorText(*entry, capture.ctx));
        CloseCaptureContext(capture);
        return false;
    }
    capture.opened = true;

    // The plug-in keeps this address from start until stop, so the waiter must not leave scope in
    // between.
    OneShotWaiter waiter;
    const PluginStatus started = t.start(capture.ctx, OnOneShotFrame, &waiter);
    if (started != PLUGIN_OK) {
        text = StatusText("start failed", started, PluginLastErrorText(*entry, capture.ctx));
        CloseCaptureContext(capture);
        return false;
    }
    capture.started = true;

    bool received = false;
    Image image;
    std::string message;
    {
        std::unique_lock<std::mutex> lock(waiter.handover_mutex);
        // The predicate covers a frame that arrived before the wait began, and it ignores spurious
        // wake-ups.
        received = waiter.handover.wait_for(lock, timeout, [&] { return waiter.received; });
        if (received) {
            image = std::move(waiter.image);
            message = waiter.message;
        }
    }
    // The plug-in has stopped calling back once this returns: the waiter may go.
    CloseCaptureContext(capture);

    if (!received) {
        text = "read timeout";
        return false;
    }
    // A frame did arrive but could not be used; the callback's message says why, for instance
    // "unsupported frame format".
    if (image.Empty()) {
        text = message.empty() ? "read failed" : message;
        return false;
    }
    // The size is read before the image is moved away. The caller's image is assigned on success
    // alone, so a failure leaves it untouched.
    text = "ok " + std::to_string(image.width) + "x" + std::to_string(image.height);
    out = std::move(image);
    return true;
}

bool CaptureCameraImage(const CameraConfig& config, Image& out, std::string* text, std::chrono::milliseconds timeout) {
    Image image;
    std::string message;
    if (!CaptureCameraFrame(config, image, message, timeout)) {
        if (text) *text = message;
        return false;
    }
    if (image.Empty()) {
        if (text) *text = "captured camera frame is empty";
        return false;
    }
    out = std::move(image);
    if (text) text->clear();
    return true;
}

bool StorePreviewImage(const CameraConfig& config, std::string& text, std::chrono::milliseconds timeout) {
    Image image;
    // The capture may block for the whole timeout, so it runs before the lock is taken; the UI
    // data is held just for the swap of image and id.
    if (!CaptureCameraFrame(config, image, text, timeout)) return false;
    std::lock_guard<std::mutex> lock(UiDataMutex);
    PreviewImage = std::move(image);
    PreviewImageCameraId = config.id;
    return true;
}

void ResetCaptureFormat(CameraConfig& c) {
    c.format.clear();
    c.width = 0;
    c.height = 0;
    c.fps = 30;
    c.exposureAuto = true;
    c.exposureMs = 10.0;
    c.gainAuto = true;
    c.gain = 0;
}

void ResetCameraDevice(CameraConfig& c) {
    // With the device empty, CaptureCameraFrame refuses with "device empty" until a new one is
    // chosen.
    c.device.clear();
    ResetCaptureFormat(c);
}
