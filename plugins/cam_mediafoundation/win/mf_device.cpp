/*
 * Finds video-capture devices and describes their media types for the rest of the plugin. An
 * ActivationList holds the enumerated devices, SelectDevice turns one of them into a live source,
 * and SelectNativeType sets a native type on that source before it is read. FindDirectShowFilter
 * looks for a device among DirectShow filters by a text key, for callers that need an interface
 * the source lacks. COM and Media Foundation must already be started on the calling thread.
 * Sources, filters and media types handed out belong to the caller.
 */
#include "plugins/cam_mediafoundation/win/mf_device.h"

#include <mfapi.h>
#include <mferror.h>
#include <oleauto.h>

#include "plugins/wincam_common/hresult.h"
#include "plugins/common/plugin_log.h"
#include "plugins/wincam_common/win/com_scope.h"
#include "plugins/wincam_common/win/com_text.h"

namespace mf {
namespace {

// A property that is missing, unreadable or not a string gives an empty result, so one odd filter
// does not end the search.
std::wstring ReadBagWide(IPropertyBag* bag, const wchar_t* key) {
    VARIANT value;
    VariantInit(&value);
    std::wstring out;
    if (SUCCEEDED(bag->Read(key, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
        // The length comes from the BSTR itself, and VariantClear below then frees that BSTR, so
        // the text must be copied first.
        out.assign(value.bstrVal, SysStringLen(value.bstrVal));
    }
    VariantClear(&value);
    return out;
}

// Media Foundation packs a ratio into one 64-bit attribute, numerator in the high half. For
// 30000/1001 the value is 0x00007530000003E9: the shift gives 30000 and the truncating cast gives
// 1001.
bool ReadRate(IMFMediaType* type, REFGUID key, UINT32* numerator, UINT32* denominator) {
    UINT64 packed = 0;
    if (FAILED(type->GetUINT64(key, &packed))) return false;
    *numerator = static_cast<UINT32>(packed >> 32);
    *denominator = static_cast<UINT32>(packed);
    return true;
}

}  // namespace

// Returns an empty string for a null object or an absent attribute. GetAllocatedString hands over
// a task-memory buffer, which is freed here once converted.
std::string GetStringAttributeUtf8(IMFAttributes* attributes, REFGUID key) {
    WCHAR* text = nullptr;
    UINT32 length = 0;
    if (!attributes || FAILED(attributes->GetAllocatedString(key, &text, &length)) || !text) return {};
    std::string out = WideToUtf8(text, static_cast<int>(length));
    CoTaskMemFree(text);
    return out;
}

// Success with a count of zero means that no camera is present, so callers test count as well as
// the result. attributes_failed tells a failure to create the attribute store from a failure of
// the enumeration itself.
HRESULT ActivationList::Enumerate(bool* attributes_failed) {
    Clear();
    IMFAttributes* attributes = nullptr;
    HRESULT hr = MFCreateAttributes(&attributes, 1);
    if (attributes_failed) *attributes_failed = FAILED(hr);
    if (FAILED(hr)) return hr;
    hr = attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (SUCCEEDED(hr)) hr = MFEnumDeviceSources(attributes, &devices, &count);
    attributes->Release();
    if (FAILED(hr)) Clear();
    return hr;
}

// Each activation object holds its own reference and the array is a separate task-memory block, so
// both are given back. Resetting the fields makes a second call harmless, which the destructor
// relies on after an explicit Clear.
void ActivationList::Clear() {
    if (devices) {
        for (UINT32 i = 0; i < count; ++i) {
            if (devices[i]) devices[i]->Release();
        }
        CoTaskMemFree(devices);
    }
    devices = nullptr;
    count = 0;
}

// Entry i describes devices[i]; SelectDevice uses an index into this list directly on the device
// array, so no entry may be skipped, even one with empty texts.
std::vector<DeviceInfo> ActivationList::Infos() const {
    std::vector<DeviceInfo> infos;
    for (UINT32 i = 0; i < count; ++i) {
        infos.push_back({GetStringAttributeUtf8(devices[i], MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME),
                         GetStringAttributeUtf8(devices[i], MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK)});
    }
    return infos;
}

// The two modes differ on failure. An index names one device, and if that does not activate there
// is no fallback; a text may match several, and they are tried in order until one activates. The
// caller ends the returned source with ReleaseSource.
IMFMediaSource* SelectDevice(const ActivationList& list, const std::string& device, bool by_index,
                             std::string* out_name, std::string* out_link) {
    if (list.count == 0) return nullptr;
    const std::vector<DeviceInfo> infos = list.Infos();
    auto activate = [&](int i) -> IMFMediaSource* {
        IMFMediaSource* source = nullptr;
        if (FAILED(list.devices[i]->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(&source)))) {
            return nullptr;
        }
        return source;
    };
    if (by_index) {
        int index = DeviceByIndex(infos, device);
        if (index < 0) return nullptr;
        // Written before activation, so in this mode the name and link are filled in even when
        // null is returned.
        if (out_name) *out_name = infos[index].name;
        if (out_link) *out_link = infos[index].link;
        IMFMediaSource* source = activate(index);
        if (!source) PluginLogPrint(2, "ActivateObject failed for device %d", index);
        return source;
    }
    for (int index : DeviceCandidates(infos, device)) {
        if (IMFMediaSource* source = activate(index)) {
            if (out_name) *out_name = infos[index].name;
            if (out_link) *out_link = infos[index].link;
            return source;
        }
    }
    LogNoDeviceMatching(infos, device);
    return nullptr;
}

// The key is compared with both name and path by ChooseDirectShowFilter. On success the caller
// owns one reference in out; on failure past the null check out stays null unless binding itself
// wrote to it.
HRESULT FindDirectShowFilter(const std::string& key, IBaseFilter** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ICreateDevEnum* dev_enum = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&dev_enum));
    if (FAILED(hr)) return hr;
    IEnumMoniker* monikers = nullptr;
    hr = dev_enum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    dev_enum->Release();
    // An empty category is reported as S_FALSE with no enumerator. SUCCEEDED accepts S_FALSE, so
    // without this test the loop below would call through a null pointer.
    if (hr == S_FALSE || (SUCCEEDED(hr) && !monikers)) return kHrNotFound;
    if (FAILED(hr)) return hr;
    std::vector<IMoniker*> list;
    std::vector<FilterInfo> filters;
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        FilterInfo info;
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) &&
            bag) {
            info.name = ReadBagWide(bag, L"FriendlyName");
            info.path = ReadBagWide(bag, L"DevicePath");
            bag->Release();
        }
        // Both lists grow together, even when the property bag could not be read, so the chosen
        // index fits either one. The moniker's reference moves into the list and is released after
        // the binding.
        list.push_back(moniker);
        filters.push_back(info);
    }
    monikers->Release();
    int chosen = ChooseDirectShowFilter(filters, Utf8ToWide(key));
    hr = chosen < 0 ? kHrNotFound
                    : list[chosen]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
    for (IMoniker* m : list) m->Release();
    return hr;
}

// A rate with a zero in either half counts as absent, so 0/1 falls through to the maximum of the
// type's rate range. On false the outputs may hold such unusable values.
bool GetFrameRate(IMFMediaType* type, UINT32* numerator, UINT32* denominator) {
    if (ReadRate(type, MF_MT_FRAME_RATE, numerator, denominator) && *numerator && *denominator) {
        return true;
    }
    if (!ReadRate(type, MF_MT_FRAME_RATE_RANGE_MAX, numerator, denominator)) return false;
    return *numerator && *denominator;
}

// Types that are not video, or that lack a subtype, a frame size or a usable rate, are refused.
// The output may be partly filled on false, so it must be ignored then.
bool DescribeMediaType(IMFMediaType* type, NativeFormat& out) {
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    UINT64 size = 0;
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video) return false;
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return false;
    if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return false;
    out.subtype = ToMediaGuid(subtype);
    // Frame size is packed like a rate, width in the high half: 0x0000078000000438 is 1920 by
    // 1080.
    out.width = static_cast<uint32_t>(size >> 32);
    out.height = static_cast<uint32_t>(size);
    UINT32 numerator = 0;
    UINT32 denominator = 1;
    if (!GetFrameRate(type, &numerator, &denominator)) return false;
    out.fps_numerator = numerator;
    out.fps_denominator = denominator;
    return CompleteNativeFormat(out);
}

// Walks the source's streams and stops at the first video stream that accepts a chosen type. out
// is written just in that case.
HRESULT SelectNativeType(IMFMediaSource* source, int width, int height, int fps, const std::string& format,
                         NativeFormat& out) {
    if (!source) return E_POINTER;
    IMFPresentationDescriptor* presentation = nullptr;
    HRESULT hr = source->CreatePresentationDescriptor(&presentation);
    if (FAILED(hr)) return hr;
    DWORD streams = 0;
    hr = presentation->GetStreamDescriptorCount(&streams);
    if (FAILED(hr)) {
        presentation->Release();
        return hr;
    }
    // Remains the answer when no video stream is found. A video stream without a suitable type
    // changes it to MF_E_INVALIDMEDIATYPE, and a refused type leaves the handler's own error.
    HRESULT result = MF_E_INVALIDSTREAMNUMBER;
    for (DWORD i = 0; i < streams; ++i) {
        BOOL selected = FALSE;
        IMFStreamDescriptor* stream = nullptr;
        if (FAILED(presentation->GetStreamDescriptorByIndex(i, &selected, &stream)) || !stream) continue;
        IMFMediaTypeHandler* handler = nullptr;
        GUID major = GUID_NULL;
        if (FAILED(stream->GetMediaTypeHandler(&handler)) || !handler || FAILED(handler->GetMajorType(&major)) ||
            major != MFMediaType_Video) {
            SafeRelease(handler);
            stream->Release();
            continue;
        }
        std::vector<NativeMediaType> entries;
        DWORD types = 0;
        if (SUCCEEDED(handler->GetMediaTypeCount(&types))) {
            for (DWORD j = 0; j < types; ++j) {
                IMFMediaType* type = nullptr;
                if (FAILED(handler->GetMediaTypeByIndex(j, &type)) || !type) continue;
                NativeFormat described;
                // A described type keeps its reference in entries until ReleaseNativeTypes; one
                // that cannot be described is released at once.
                if (DescribeMediaType(type, described)) {
                    entries.push_back({described, type});
                } else {
                    type->Release();
                }
            }
        }
        std::vector<NativeFormat> formats;
        // Copied in the same order, so pick indexes entries as well as formats.
        for (const NativeMediaType& e : entries) formats.push_back(e.format);
        int pick = ChooseNativeFormat(formats, width, height, fps, format);
        if (pick < 0) {
            result = MF_E_INVALIDMEDIATYPE;
        } else {
            result = handler->SetCurrentMediaType(entries[pick].type);
            if (SUCCEEDED(result)) {
                out = entries[pick].format;
                presentation->SelectStream(i);
            }
        }
        ReleaseNativeTypes(entries);
        handler->Release();
        stream->Release();
        if (SUCCEEDED(result)) break;
    }
    presentation->Release();
    return result;
}

// The reader has no count to ask for, so the index rises until MF_E_NO_MORE_TYPES, which is the
// normal end. After any other failure out still holds the types found so far, and the caller must
// release them too.
HRESULT EnumNativeMediaTypes(IMFSourceReader* reader, std::vector<NativeMediaType>& out) {
    for (DWORD index = 0;; ++index) {
        IMFMediaType* type = nullptr;
        HRESULT hr = reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, index, &type);
        if (hr == MF_E_NO_MORE_TYPES) return S_OK;
        if (FAILED(hr)) return hr;
        NativeFormat described;
        if (type && DescribeMediaType(type, described)) {
            out.push_back({described, type});
        } else if (type) {
            type->Release();
        }
    }
}

void ReleaseNativeTypes(std::vector<NativeMediaType>& types) {
    for (NativeMediaType& t : types) SafeRelease(t.type);
    types.clear();
}

// Shutdown comes before the last Release because a media source must be told to free its resources
// and may otherwise keep the device in use. Nulling the caller's pointer makes a repeated call do
// nothing.
void ReleaseSource(IMFMediaSource*& source) {
    if (!source) return;
    source->Shutdown();
    source->Release();
    source = nullptr;
}

}  // namespace mf
