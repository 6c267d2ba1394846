#pragma once
// DirectShow video-input devices: enumeration, lookup, media types and the
// three listing documents.
#include <dshow.h>

#include <string>
#include <vector>

#include "plugins/cam_directshow/ds_formats.h"

namespace ds {

// Devices in enumeration order; owns one moniker per entry.
class DeviceList {
public:
    DeviceList() = default;
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    std::vector<DeviceEntry> entries;
    std::vector<IMoniker*> monikers;
};

HRESULT EnumerateDevices(DeviceList& out);
HRESULT FindDevice(const std::string& text, IBaseFilter** out, std::string* friendly_name);

// Frees a media type from GetStreamCaps or GetFormat, or only its contents.
void DeleteMediaType(AM_MEDIA_TYPE* type);
void FreeMediaTypeContents(AM_MEDIA_TYPE& type);

bool DescribeAmMediaType(const AM_MEDIA_TYPE& type, FormatInfo& out);
HRESULT EnumerateStreamCaps(IAMStreamConfig* config, std::vector<CapabilityEntry>& list);

// Producers of list_devices, list_formats and list_controls.
char* ListDevices();
char* ListFormats(const char* device);
char* ListControlsJson(const char* device);

}  // namespace ds
