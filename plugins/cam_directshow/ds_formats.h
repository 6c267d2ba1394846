#pragma once
// The DirectShow camera's devices and formats in its own terms: format
// names and pixel kinds of subtypes, description of a video media type,
// the capability list, the choice of device and format, and the listing
// documents.
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/wincam_common/media_guid.h"

namespace ds {

// How frames of a format are delivered.
enum PixelKind : int32_t {
    kKindUnsupported = 0,
    kKindRgb24 = 1,
    kKindRgb32 = 2,
    kKindYuy2 = 3,
    kKindUyvy = 4,
    kKindMjpeg = 5,
    kKindLuma = 6,  // planar 4:2:0 and gray: the luma plane is sent
};

MediaGuid Rgb24Subtype();
MediaGuid Rgb32Subtype();

std::string SubtypeName(const MediaGuid& subtype);
PixelKind KindOfName(const std::string& name);
PixelKind SubtypeKind(const MediaGuid& subtype);

// The fields of a media type that a description reads. The glue sets
// has_video_header only for a VIDEOINFOHEADER(2) format block of full size.
struct VideoTypeFields {
    MediaGuid subtype;
    bool has_video_header = false;
    int32_t bi_width = 0;
    int32_t bi_height = 0;
    uint32_t bi_size_image = 0;
    int64_t avg_time_per_frame = 0;
};

struct FormatInfo {
    MediaGuid subtype;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t fps = 0;
    uint32_t stride = 0;
    bool bottom_up = false;
    std::string name;
};

bool DescribeMediaType(const VideoTypeFields& type, FormatInfo& out);

struct CapabilityEntry {
    int32_t index = 0;
    FormatInfo info;
};

// Appends a capability unless it has no name or repeats an earlier entry's
// size, frame rate and name. Returns whether it was added.
bool AddCapability(std::vector<CapabilityEntry>& list, int32_t index, const FormatInfo& info);

// Position in `list` of the capability closest to the request, or -1.
int ChooseCapability(const std::vector<CapabilityEntry>& list, int width, int height, int fps,
                     const std::string& format);

std::string ListFormatsJson(std::vector<CapabilityEntry> list);

struct DeviceEntry {
    std::string id;
    std::string device_path;
    std::string friendly_name;
};

// Completes id and friendly_name by their fall-backs.
DeviceEntry MakeDeviceEntry(const std::string& display_name, const std::string& device_path,
                            const std::string& friendly_name, size_t position);

// Index of the device that a device text names, or -1 (logged).
int ChooseDevice(const std::vector<DeviceEntry>& devices, const std::string& text);

std::string ListDevicesJson(const std::vector<DeviceEntry>& devices);

// The "format" option's value when it is one of the format names, else empty.
std::string RequestedFormat(const char* options);

}  // namespace ds
