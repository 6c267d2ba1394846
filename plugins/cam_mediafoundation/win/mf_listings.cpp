// Producers of list_devices, list_formats and list_controls. Each request
// starts Media Foundation on the calling thread and gives it back.
#include <mfapi.h>

#include "plugins/wincam_common/camera_listing.h"
#include "plugins/wincam_common/win/com_controls.h"
#include "plugins/wincam_common/win/com_scope.h"
#include "plugins/cam_mediafoundation/win/mf_device.h"
#include "plugins/cam_mediafoundation/win/mf_listings.h"
#include "plugins/cam_mediafoundation/win/mf_startup.h"

namespace mf {
namespace {

// Started Media Foundation and the device list; null list when there is none.
class ListingSession {
public:
    // A failed enumeration and an empty one end the same way, with no devices. Startup is
    // remembered separately, because it must be balanced even then.
    ListingSession() {
        started_ = MediaFoundationStartup();
        if (started_ && (FAILED(devices_.Enumerate()) || devices_.count == 0)) devices_.Clear();
    }
    ~ListingSession() {
        // Members are destroyed after this body, which would be after the shutdown. Clearing here
        // releases the activation objects while Media Foundation and COM are still up.
        devices_.Clear();
        if (started_) MediaFoundationShutdown();
    }
    bool HasDevices() const { return started_ && devices_.count > 0; }
    ActivationList& Devices() { return devices_; }

private:
    bool started_ = false;
    ActivationList devices_;
};

}  // namespace

// Null means that startup or enumeration failed or that no camera is attached; an empty list is
// not written for these cases.
char* ListDevicesJson() {
    ListingSession session;
    if (!session.HasDevices()) return nullptr;
    // The argument selects the overload that writes device infos as text, so this is not a
    // recursive call.
    std::string document = mf::ListDevicesJson(session.Devices().Infos());
    session.Devices().Clear();
    return CopyListing(document);
}

// A null result means that the device could not be named, found or opened. Once a reader exists
// the answer is a JSON list.
char* ListFormatsJson(const char* device) {
    if (!device || !*device) return nullptr;
    ListingSession session;
    if (!session.HasDevices()) return nullptr;
    IMFMediaSource* source = SelectDevice(session.Devices(), device, IsDeviceIndex(device), nullptr, nullptr);
    // The source stands on its own once activated, so the other devices need not be held during
    // the slower work below.
    session.Devices().Clear();
    if (!source) return nullptr;
    IMFSourceReader* reader = nullptr;
    if (FAILED(MFCreateSourceReaderFromMediaSource(source, nullptr, &reader)) || !reader) {
        ReleaseSource(source);
        return nullptr;
    }
    std::vector<NativeMediaType> types;
    HRESULT hr = EnumNativeMediaTypes(reader, types);
    // Kept when enumeration fails, in which case the types gathered up to the failure are left out
    // but still released below.
    std::string document = "[]";
    if (SUCCEEDED(hr)) {
        std::vector<NativeFormat> formats;
        for (const NativeMediaType& t : types) formats.push_back(t.format);
        document = WriteFormatListJson(DedupFormats(formats));
    }
    ReleaseNativeTypes(types);
    reader->Release();
    ReleaseSource(source);
    return CopyListing(document);
}

// Asks the media source first and uses the DirectShow filter of the same camera just for what is
// still unsupported. If the source reports exposure but not gain, exposure keeps the source's
// range and gain alone is queried from the filter.
char* ListControlsJson(const char* device) {
    if (!device || !*device) return nullptr;
    ListingSession session;
    if (!session.HasDevices()) return nullptr;
    std::string name;
    std::string link;
    IMFMediaSource* source = SelectDevice(session.Devices(), device, IsDeviceIndex(device), &name, &link);
    session.Devices().Clear();
    if (!source) return nullptr;
    CameraControlRange exposure = QueryExposureRange(source);
    CameraControlRange gain = QueryGainRange(source);
    if ((!exposure.supported || !gain.supported) && (!link.empty() || !name.empty())) {
        IBaseFilter* filter = nullptr;
        HRESULT hr = E_FAIL;
        // The link is tried before the name because two cameras of the same model can share a
        // friendly name.
        if (!link.empty()) hr = FindDirectShowFilter(link, &filter);
        if ((FAILED(hr) || !filter) && !name.empty()) {
            // FindDirectShowFilter overwrites the pointer with null at its start, so any reference
            // left from the first search has to go before the second.
            SafeRelease(filter);
            hr = FindDirectShowFilter(name, &filter);
        }
        if (SUCCEEDED(hr) && filter) {
            if (!exposure.supported) exposure = QueryExposureRange(filter);
            if (!gain.supported) gain = QueryGainRange(filter);
        }
        SafeRelease(filter);
    }
    std::string document = WriteCameraControlsJson(exposure, gain);
    // The source must outlive the range queries, and it must be shut down before the session's
    // destructor stops Media Foundation.
    ReleaseSource(source);
    return CopyListing(document);
}

}  // namespace mf
