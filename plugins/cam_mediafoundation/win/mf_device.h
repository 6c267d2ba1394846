#pragma once
// Media Foundation devices and media types: device selection, the same
// device among DirectShow filters, description and choice of native types.
#include <mfidl.h>
#include <mfreadwrite.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "plugins/cam_mediafoundation/mf_formats.h"

namespace mf {

std::string GetStringAttributeUtf8(IMFAttributes* attributes, REFGUID key);

// The video-capture devices; the array is freed and every object released
// when the list goes.
class ActivationList {
public:
    ActivationList() = default;
    ~ActivationList() { Clear(); }
    ActivationList(const ActivationList&) = delete;
    ActivationList& operator=(const ActivationList&) = delete;

    HRESULT Enumerate(bool* attributes_failed = nullptr);
    void Clear();
    std::vector<DeviceInfo> Infos() const;

    IMFActivate** devices = nullptr;
    UINT32 count = 0;
};

// Activates the device a text names (an index when by_index); null when none.
IMFMediaSource* SelectDevice(const ActivationList& devices, const std::string& device, bool by_index,
                             std::string* out_name, std::string* out_link);

HRESULT FindDirectShowFilter(const std::string& key, IBaseFilter** out);

bool GetFrameRate(IMFMediaType* type, UINT32* numerator, UINT32* denominator);
bool DescribeMediaType(IMFMediaType* type, NativeFormat& out);
HRESULT SelectNativeType(IMFMediaSource* source, int width, int height, int fps, const std::string& format,
                         NativeFormat& out);

struct NativeMediaType {
    NativeFormat format;
    IMFMediaType* type = nullptr;
};
HRESULT EnumNativeMediaTypes(IMFSourceReader* reader, std::vector<NativeMediaType>& out);
void ReleaseNativeTypes(std::vector<NativeMediaType>& types);

// Shuts a source down and releases it.
void ReleaseSource(IMFMediaSource*& source);

}  // namespace mf
