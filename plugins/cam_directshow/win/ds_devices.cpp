/*
 * Finds video capture devices through the system device enumerator, opens one as a source filter,
 * and reports devices, formats and controls as text. EnumerateDevices fills two parallel vectors,
 * so the index ChooseDevice picks from the entries also selects the moniker that FindDevice binds.
 * The media type helpers turn DirectShow's format blocks into FormatInfo and free them, and the
 * capture graph's build uses them too. Each listing function enters COM for the length of its call
 * and returns null on failure.
 */
#include "plugins/cam_directshow/win/ds_devices.h"

#include <dvdmedia.h>
#include <oleauto.h>

#include "plugins/wincam_common/camera_listing.h"
#include "plugins/wincam_common/hresult.h"
#include "plugins/common/plugin_log.h"
#include "plugins/wincam_common/win/com_controls.h"
#include "plugins/wincam_common/win/com_scope.h"
#include "plugins/wincam_common/win/com_text.h"

namespace ds {
namespace {

// A missing key or a value that is not a string gives an empty string, so callers need no error
// path.
std::string ReadBagString(IPropertyBag* bag, const wchar_t* key) {
    VARIANT value;
    VariantInit(&value);
    std::string out;
    if (SUCCEEDED(bag->Read(key, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
        out = WideToUtf8(value.bstrVal, static_cast<int>(SysStringLen(value.bstrVal)));
    }
    // Frees the string that Read allocated; on a variant still empty after a failed Read it does
    // nothing.
    VariantClear(&value);
    return out;
}

std::string DisplayName(IMoniker* moniker) {
    std::string out;
    IBindCtx* bind = nullptr;
    if (FAILED(CreateBindCtx(0, &bind)) || !bind) return out;
    LPOLESTR name = nullptr;
    if (SUCCEEDED(moniker->GetDisplayName(bind, nullptr, &name)) && name) {
        out = WideToUtf8(name);
        // GetDisplayName allocates the name with the COM allocator and leaves freeing it to the
        // caller.
        CoTaskMemFree(name);
    }
    bind->Release();
    return out;
}

}  // namespace

// Gives back the one reference per moniker that EnumerateDevices took from Next.
DeviceList::~DeviceList() {
    for (IMoniker* m : monikers) m->Release();
}

HRESULT EnumerateDevices(DeviceList& out) {
    ICreateDevEnum* dev_enum = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&dev_enum));
    if (FAILED(hr)) return hr;
    IEnumMoniker* monikers = nullptr;
    hr = dev_enum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    dev_enum->Release();
    if (FAILED(hr)) return hr;
    // For an empty category CreateClassEnumerator answers S_FALSE and gives no enumerator. That
    // counts as success with an empty list, so callers can tell it from a failure.
    if (hr == S_FALSE || !monikers) return S_OK;  // no devices
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        std::string name;
        std::string path;
        IPropertyBag* bag = nullptr;
        // A device whose properties cannot be read is still listed, with empty name and path.
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) &&
            bag) {
            name = ReadBagString(bag, L"FriendlyName");
            path = ReadBagString(bag, L"DevicePath");
            bag->Release();
        }
        // The size before the push is the new entry's position: 0 for the first device, 1 for the
        // second.
        out.entries.push_back(MakeDeviceEntry(DisplayName(moniker), path, name, out.entries.size()));
        // The reference from Next moves into the list, so there is no Release here. Pushing to
        // both vectors in every pass keeps entries[i] and monikers[i] on the same device.
        out.monikers.push_back(moniker);
    }
    monikers->Release();
    return S_OK;
}

// On success the caller owns the filter and must release it. The name is written only after
// binding worked, and a null friendly_name skips it.
HRESULT FindDevice(const std::string& text, IBaseFilter** out, std::string* friendly_name) {
    if (!out) return E_POINTER;
    *out = nullptr;
    DeviceList list;
    HRESULT hr = EnumerateDevices(list);
    if (FAILED(hr)) return hr;
    int index = ChooseDevice(list.entries, text);
    if (index < 0) return kHrNotFound;
    hr = list.monikers[index]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
    if (SUCCEEDED(hr) && friendly_name) *friendly_name = list.entries[index].friendly_name;
    return hr;
}

// For a struct the caller holds itself, such as one on the stack; DeleteMediaType is for those COM
// allocated, as GetStreamCaps and GetFormat do. Clearing the fields makes a second call harmless.
void FreeMediaTypeContents(AM_MEDIA_TYPE& type) {
    if (type.cbFormat && type.pbFormat) CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaTypeContents(*type);
    CoTaskMemFree(type);
}

// The size is checked before each cast, because a block shorter than its header would be read past
// its end. A type with neither usable header goes on with its subtype alone, and DescribeMediaType
// decides whether that is enough.
bool DescribeAmMediaType(const AM_MEDIA_TYPE& type, FormatInfo& out) {
    VideoTypeFields fields;
    fields.subtype = ToMediaGuid(type.subtype);
    const BITMAPINFOHEADER* header = nullptr;
    if (type.pbFormat && type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        header = &info->bmiHeader;
        fields.avg_time_per_frame = info->AvgTimePerFrame;
    } else if (type.pbFormat && type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
        header = &info->bmiHeader;
        fields.avg_time_per_frame = info->AvgTimePerFrame;
    }
    if (header) {
        fields.has_video_header = true;
        fields.bi_width = header->biWidth;
        fields.bi_height = header->biHeight;
        fields.bi_size_image = header->biSizeImage;
    }
    return DescribeMediaType(fields, out);
}

// Adds to the list without clearing it. A pin that reports no capabilities is a success that adds
// nothing.
HRESULT EnumerateStreamCaps(IAMStreamConfig* config, std::vector<CapabilityEntry>& list) {
    if (!config) return E_POINTER;
    int count = 0;
    int size = 0;
    HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr)) return hr;
    if (count <= 0 || size <= 0) return S_OK;
    // The driver fills a structure of the size it reported, so the buffer is sized from that and
    // cleared for each entry.
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
        std::fill(caps.begin(), caps.end(), BYTE{0});
        AM_MEDIA_TYPE* type = nullptr;
        if (config->GetStreamCaps(i, &type, caps.data()) == S_OK && type) {
            FormatInfo info;
            // The driver's index i is stored with the format, because skipped entries make list
            // positions differ from it and SelectAndSetFormat needs the original to fetch the type
            // again.
            if (DescribeAmMediaType(*type, info)) AddCapability(list, i, info);
        }
        DeleteMediaType(type);
    }
    return S_OK;
}

char* ListDevices() {
    // Declared before the list, so it is destroyed after it and the monikers are released while
    // the scope still stands.
    ComScope com;
    if (!com.Usable()) {
        PluginLogPrint(4, "[cam_directshow] COM initialization failed: 0x%08lX", HrBits(com.Result()));
        return nullptr;
    }
    DeviceList list;
    HRESULT hr = EnumerateDevices(list);
    if (FAILED(hr)) {
        PluginLogPrint(4, "[cam_directshow] Device enumeration failed: 0x%08lX", HrBits(hr));
        return nullptr;
    }
    return CopyListing(ListDevicesJson(list.entries));
}

char* ListFormats(const char* device) {
    if (!device || !*device) return nullptr;
    ComScope com;
    if (!com.Usable()) return nullptr;
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* source = nullptr;
    IAMStreamConfig* config = nullptr;
    // Called by hand on both ways out, before com is destroyed; it drops the config and filter
    // before the graph that holds them.
    auto release = [&] {
        SafeRelease(config);
        SafeRelease(source);
        SafeRelease(builder);
        SafeRelease(graph);
    };
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                              reinterpret_cast<void**>(&builder));
    }
    // Each step runs only if those before it succeeded, so the first error code reaches the single
    // failure exit below with whatever was created so far.
    if (SUCCEEDED(hr)) hr = builder->SetFiltergraph(graph);
    if (SUCCEEDED(hr)) hr = FindDevice(device, &source, nullptr);
    if (SUCCEEDED(hr)) hr = graph->AddFilter(source, L"Format Query Source");
    if (SUCCEEDED(hr)) {
        hr = builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source, IID_IAMStreamConfig,
                                    reinterpret_cast<void**>(&config));
        if (FAILED(hr)) {
            config = nullptr;
            hr = builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source, IID_IAMStreamConfig,
                                        reinterpret_cast<void**>(&config));
        }
    }
    if (FAILED(hr) || !config) {
        // A success code with a null config would log as no error, so E_NOINTERFACE is shown
        // instead.
        PluginLogPrint(4, "[cam_directshow] Format enumeration setup failed: 0x%08lX",
                       HrBits(FAILED(hr) ? hr : E_NOINTERFACE));
        release();
        return nullptr;
    }
    std::vector<CapabilityEntry> caps;
    hr = EnumerateStreamCaps(config, caps);
    char* text = SUCCEEDED(hr) ? CopyListing(ListFormatsJson(caps)) : nullptr;
    release();
    return text;
}

// Needs no graph, since the ranges are queried on the bare source filter. The filter is released
// by hand before com goes out of scope.
char* ListControlsJson(const char* device) {
    if (!device || !*device) return nullptr;
    ComScope com;
    if (!com.Usable()) return nullptr;
    IBaseFilter* source = nullptr;
    HRESULT hr = FindDevice(device, &source, nullptr);
    if (FAILED(hr) || !source) {
        PluginLogPrint(4, "[cam_directshow] Control enumeration failed: 0x%08lX", HrBits(hr));
        return nullptr;
    }
    CameraControlRange gain = QueryGainRange(source);
    CameraControlRange exposure = QueryExposureRange(source);
    char* text = CopyListing(WriteCameraControlsJson(exposure, gain));
    source->Release();
    return text;
}

}  // namespace ds
