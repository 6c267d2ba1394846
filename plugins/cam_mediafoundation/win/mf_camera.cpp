/*
 * Opens a camera through a Media Foundation source reader and runs the thread that feeds its
 * frames to the host. Opening selects a device, applies the controls, picks a native type, sets
 * RGB32 output and only then stores reader and source in the camera. The capture thread sees that
 * state through an adapter class and uses the same open and release functions to reconnect with
 * the stored request. Reader and source are exchanged under reader_mutex, while the running flag
 * tells the thread to end. Stopping clears the flag, flushes the reader and joins the thread, and
 * closing then releases the device.
 */
#include "plugins/cam_mediafoundation/win/mf_camera.h"

#include <mfapi.h>

#include <system_error>

#include "plugins/wincam_common/hresult.h"
#include "plugins/common/plugin_log.h"
#include "plugins/wincam_common/win/com_controls.h"
#include "plugins/wincam_common/win/com_scope.h"
#include "plugins/cam_mediafoundation/capture_loop.h"
#include "plugins/cam_mediafoundation/win/mf_device.h"
#include "plugins/cam_mediafoundation/win/mf_startup.h"

namespace {

// Exposure and gain are tried on the media source first. If either does not return S_OK, both are
// applied again through the DirectShow filter, but only the failed one takes over the second
// result.
void ApplyControlsWithFallback(MediaFoundationCamera& camera, IMFMediaSource* source) {
    CameraControlResults results = ApplyCameraControls(source, camera.controls);
    if ((results.exposure != S_OK || results.gain != S_OK) &&
        (!camera.device_link.empty() || !camera.device_name.empty())) {
        // Many cameras expose their controls only through their DirectShow filter.
        IBaseFilter* filter = nullptr;
        HRESULT hr = E_FAIL;
        if (!camera.device_link.empty()) hr = mf::FindDirectShowFilter(camera.device_link, &filter);
        if ((FAILED(hr) || !filter) && !camera.device_name.empty()) {
            // The first lookup may have left a filter behind, and its reference would be lost when
            // the pointer is filled again.
            SafeRelease(filter);
            hr = mf::FindDirectShowFilter(camera.device_name, &filter);
        }
        if (SUCCEEDED(hr) && filter) {
            CameraControlResults second = ApplyCameraControls(filter, camera.controls);
            if (results.exposure != S_OK) results.exposure = second.exposure;
            if (results.gain != S_OK) results.gain = second.gain;
        }
        SafeRelease(filter);
    }
    // Negative values are failure codes, so other success codes stay silent, and so does
    // kHrNotFound.
    if (results.exposure < 0 && results.exposure != kHrNotFound) {
        PluginLogPrint(3, "[cam_mediafoundation] Failed to set exposure: 0x%08lx", HrBits(results.exposure));
    }
    if (results.gain < 0 && results.gain != kHrNotFound) {
        PluginLogPrint(3, "[cam_mediafoundation] Failed to set gain: 0x%08lx", HrBits(results.gain));
    }
}

// Reads the reader's output type after it was set to RGB32.
mf::OutputGeometry ReadOutputGeometry(MediaFoundationCamera& camera, IMFSourceReader* reader) {
    mf::ReportedOutput reported;
    IMFMediaType* current = nullptr;
    if (SUCCEEDED(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &current)) && current) {
        UINT64 size = 0;
        if (SUCCEEDED(current->GetUINT64(MF_MT_FRAME_SIZE, &size))) {
            reported.has_size = true;
            // Width is in the upper 32 bits and height in the lower, so the plain cast keeps just
            // the height.
            reported.width = static_cast<uint32_t>(size >> 32);
            reported.height = static_cast<uint32_t>(size);
        }
        UINT32 stride = 0;
        if (SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))) {
            reported.has_default_stride = true;
            // The attribute is stored unsigned but holds a signed number; the cast brings back the
            // minus sign that marks a bottom-up image.
            reported.default_stride = static_cast<int32_t>(stride);
        }
        UINT64 rate = 0;
        UINT32 numerator = 0;
        UINT32 denominator = 0;
        // A rate with a zero half is treated as missing, and the maximum of the rate range is read
        // instead. The rate is used only for the log line and does not affect the geometry.
        if (SUCCEEDED(current->GetUINT64(MF_MT_FRAME_RATE, &rate)) && (rate >> 32) && static_cast<UINT32>(rate)) {
            numerator = static_cast<UINT32>(rate >> 32);
            denominator = static_cast<UINT32>(rate);
        } else if (SUCCEEDED(current->GetUINT64(MF_MT_FRAME_RATE_RANGE_MAX, &rate))) {
            numerator = static_cast<UINT32>(rate >> 32);
            denominator = static_cast<UINT32>(rate);
        }
        if (numerator && denominator) {
            PluginLogPrint(2, "[cam_mediafoundation] RGB32 output %ux%u @%u/%u fps", reported.width, reported.height,
                           numerator, denominator);
        }
        current->Release();
    }
    bool guessed = false;
    mf::OutputGeometry g =
        mf::ResolveOutputGeometry(reported, camera.requested_width, camera.requested_height, guessed);
    if (guessed) {
        PluginLogPrint(2, "warning: MF_MT_FRAME_SIZE not reported, using %ux%u", g.width, g.height);
    }
    return g;
}

// Lets the platform-free capture loop work on the camera; it holds only a reference, so the camera
// must outlive it.
class ReaderDevice : public mf::CaptureDevice {
public:
    explicit ReaderDevice(MediaFoundationCamera& camera) : camera_(camera) {}

    mf::ReadOutcome ReadSample(mf::SampleSink& sink, HResult& hr) override {
        IMFSourceReader* reader = nullptr;
        {
            // Holding the lock during the blocking read would keep StopCapture from reaching the
            // reader to flush it. The extra reference keeps the reader alive if the camera lets go
            // of it meanwhile.
            std::lock_guard<std::mutex> lock(camera_.reader_mutex);
            reader = camera_.reader;
            if (reader) reader->AddRef();  // held across the read, outside the lock
        }
        if (!reader) {
            // After a release there is no reader; the loop counts this as a failed read like any
            // other.
            hr = E_POINTER;
            return mf::ReadOutcome::kFailed;
        }
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        IMFSample* sample = nullptr;
        HRESULT result =
            reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, &timestamp, &sample);
        reader->Release();
        mf::ReadOutcome outcome = mf::ReadOutcome::kSample;
        if (FAILED(result)) {
            hr = result;
            outcome = mf::ReadOutcome::kFailed;
        } else if (flags & MF_SOURCE_READERF_ERROR) {
            outcome = mf::ReadOutcome::kStreamError;
        } else if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            outcome = mf::ReadOutcome::kEndOfStream;
        } else if (!sample) {
            outcome = mf::ReadOutcome::kNoSample;
        } else {
            IMFMediaBuffer* buffer = nullptr;
            // If the buffer cannot be obtained or locked, the frame is dropped but the outcome
            // stays kSample, so the loop still resets its failure count.
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) && buffer) {
                BYTE* data = nullptr;
                DWORD max_length = 0;
                DWORD length = 0;
                if (SUCCEEDED(buffer->Lock(&data, &max_length, &length))) {
                    // The bytes are valid only until Unlock, so conversion and host callback both
                    // happen inside this call.
                    if (data) sink.OnSample(data, length);
                    buffer->Unlock();
                }
                buffer->Release();
            }
        }
        SafeRelease(sample);
        return outcome;
    }
    // The leading :: selects the free function; without it the name would mean this method.
    void ReleaseDevice() override { ::ReleaseDevice(camera_); }
    // Passes the stored text back in, so the device is looked up anew and may be found at another
    // position than before.
    bool ReopenDevice() override { return OpenDevice(camera_, camera_.device); }
    mf::OutputGeometry Geometry() override { return camera_.geometry; }
    std::string DeviceText() override { return camera_.device; }

private:
    MediaFoundationCamera& camera_;
};

class ThreadSleeper : public mf::Sleeper {
public:
    void SleepMs(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

void CaptureThread(MediaFoundationCamera* camera) {
    // COM is joined per thread, so the capture thread needs its own call, and it is balanced at
    // the end only when it succeeded.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        ReaderDevice device(*camera);
        ThreadSleeper sleeper;
        mf::RunCaptureLoop(device, sleeper, camera->running,
                           {camera->frame_callback, camera->callback_user, &camera->frame_buffer});
    } catch (...) {
        // Nothing may leave the thread; the host sees capture stop.
    }
    // The loop clears the flag when it returns normally; this line covers the case where an
    // exception ended it.
    camera->running = false;
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

// Can be called with nothing open, since empty pointers are swapped and released without effect.
// The pointers are taken out under the lock but released after it, so other users of the mutex do
// not wait for the teardown. The reader goes before the source it reads from.
void ReleaseDevice(MediaFoundationCamera& camera) {
    IMFSourceReader* reader = nullptr;
    IMFMediaSource* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(camera.reader_mutex);
        std::swap(reader, camera.reader);
        std::swap(source, camera.source);
    }
    SafeRelease(reader);
    mf::ReleaseSource(source);
    camera.geometry = {};
}

// Used for the first open and for each reconnect, so it relies only on request values already
// stored in the camera. On failure the camera is left without reader and source.
bool OpenDevice(MediaFoundationCamera& camera, const std::string& device) {
    ReleaseDevice(camera);
    mf::ActivationList devices;
    bool attributes_failed = false;
    HRESULT enumerated = devices.Enumerate(&attributes_failed);
    if (attributes_failed) {
        PluginLogPrint(2, "MFCreateAttributes failed");
        return false;
    }
    if (FAILED(enumerated) || devices.count == 0) {
        PluginLogPrint(2, "no video capture devices found");
        return false;
    }
    const bool by_index = mf::IsDeviceIndex(device);
    // Cleared first so that the control fallback cannot look for the filter of a previously opened
    // device.
    camera.device_name.clear();
    camera.device_link.clear();
    IMFMediaSource* source = mf::SelectDevice(devices, device, by_index, &camera.device_name, &camera.device_link);
    devices.Clear();
    if (!source) return false;

    IMFSourceReader* reader = nullptr;
    // Until they are stored in the camera, reader and source belong to this function, so each
    // later failure must leave through here to release them.
    auto fail = [&] {
        SafeRelease(reader);
        mf::ReleaseSource(source);
        camera.geometry = {};
        return false;
    };

    // Being part of every open, this also restores exposure and gain after a reconnect.
    ApplyControlsWithFallback(camera, source);

    mf::NativeFormat chosen;
    HRESULT hr = mf::SelectNativeType(source, camera.requested_width, camera.requested_height, camera.requested_fps,
                                      camera.format, chosen);
    if (FAILED(hr)) {
        PluginLogPrint(2, "Failed to select native media type: 0x%08lx", HrBits(hr));
        return fail();
    }
    PluginLogPrint(2, "[cam_mediafoundation] Native format %ux%u @%u/%u fps (%s)", chosen.width, chosen.height,
                   chosen.fps_numerator, chosen.fps_denominator, chosen.name.c_str());

    IMFAttributes* attributes = nullptr;
    if (SUCCEEDED(MFCreateAttributes(&attributes, 1))) {
        // Lets the reader convert the camera's native format, such as YUY2, to RGB32. If the
        // attributes cannot be created, the reader is made without them, and setting the output
        // type below may then fail.
        attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    } else {
        attributes = nullptr;
    }
    hr = MFCreateSourceReaderFromMediaSource(source, attributes, &reader);
    SafeRelease(attributes);
    if (FAILED(hr)) {
        PluginLogPrint(2, "MFCreateSourceReaderFromMediaSource failed: 0x%08lx", HrBits(hr));
        reader = nullptr;
        return fail();
    }

    IMFMediaType* output = nullptr;
    if (FAILED(MFCreateMediaType(&output))) return fail();
    output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    // Both attributes pack two 32-bit numbers: 1280x720 has 1280 in the upper half and 720 in the
    // lower, and a rate has its numerator above its denominator.
    output->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(chosen.width) << 32) | chosen.height);
    output->SetUINT64(MF_MT_FRAME_RATE, (static_cast<UINT64>(chosen.fps_numerator) << 32) | chosen.fps_denominator);
    hr = reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, output);
    output->Release();
    if (FAILED(hr)) {
        PluginLogPrint(2, "SetCurrentMediaType(RGB32) failed: 0x%08lx", HrBits(hr));
        return fail();
    }
    // Read back from the reader, because stride and row direction are known only once the output
    // type is set.
    camera.geometry = ReadOutputGeometry(camera, reader);
    {
        // Ownership passes to the camera only here, after all steps that can fail, so other
        // threads never find a half-configured reader.
        std::lock_guard<std::mutex> lock(camera.reader_mutex);
        camera.reader = reader;
        camera.source = source;
    }
    camera.device = device;
    return true;
}

// The request is stored before the device is opened, because OpenDevice reads it from the camera.
// A failed open gives back the Media Foundation start made here; after a success CloseCamera does
// that.
bool OpenCamera(MediaFoundationCamera& camera, const std::string& device, int width, int height, int fps,
                const char* options) {
    if (!MediaFoundationStartup()) return false;
    camera.device = device;
    camera.requested_width = width;
    camera.requested_height = height;
    // A missing rate becomes 30, while a width or height of zero stays and means no preference
    // when the format is chosen.
    camera.requested_fps = fps < 1 ? 30 : fps;
    camera.format = mf::FormatOption(options);
    camera.controls = ParseCameraControlOptions(options);
    if (!OpenDevice(camera, device)) {
        MediaFoundationShutdown();
        return false;
    }
    return true;
}

PluginStatus StartCapture(MediaFoundationCamera& camera, FrameCallback callback, void* user) {
    // A thread that ended by itself is still joinable until StopCapture joins it, and assigning a
    // new thread over a joinable one would terminate the process.
    if (camera.running || camera.capture_thread.joinable()) {
        return PluginFail(&camera, PLUGIN_BUSY, "camera is already running");
    }
    {
        std::lock_guard<std::mutex> lock(camera.reader_mutex);
        if (!camera.reader) return PluginFail(&camera, PLUGIN_FAILED, "failed to start camera capture");
    }
    camera.frame_callback = callback;
    camera.callback_user = user;
    // Set before the thread exists, because the loop checks it first and would otherwise end at
    // once. The callback fields are also written earlier, since the thread reads them as it
    // starts.
    camera.running = true;
    try {
        camera.capture_thread = std::thread(&CaptureThread, &camera);
    } catch (...) {
        // Without a thread nobody else would clear the flag, and later starts would be refused as
        // busy.
        camera.running = false;
        throw;
    }
    return PLUGIN_OK;
}

void StopCapture(MediaFoundationCamera& camera) {
    // Cleared before the flush, so that the read it wakes finds the flag down and the loop ends
    // instead of retrying.
    camera.running = false;
    {
        std::lock_guard<std::mutex> lock(camera.reader_mutex);
        // Makes a pending synchronous read return.
        if (camera.reader) camera.reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    }
    if (camera.capture_thread.joinable()) {
        try {
            // A thread cannot join itself, so join throws when called from the callback. The
            // thread then stays joinable, and a later stop from another thread has to join it
            // before capture can start again.
            camera.capture_thread.join();
        } catch (const std::system_error& e) {
            // Called from the frame callback: the thread ends by itself once it returns.
            camera.last_error = e.what();
            return;
        }
    }
    camera.last_error.clear();
}

// Stopping comes first so that, when called from another thread, the capture thread has ended
// before its device and frame buffer go away. Media Foundation is given back only after the reader
// and source are released.
void CloseCamera(MediaFoundationCamera& camera) {
    StopCapture(camera);
    camera.running = false;
    ReleaseDevice(camera);
    camera.frame_buffer.clear();
    MediaFoundationShutdown();
    camera.last_error.clear();
}
