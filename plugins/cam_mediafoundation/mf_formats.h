#pragma once
// The Media Foundation camera's platform-free parts of opening and listing:
// format names, the choice of native format, the format and device
// documents, device lookup by text and the output geometry.
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/wincam_common/media_guid.h"

namespace mf {

// Video subtypes by name; all are of the FOURCC form.
MediaGuid Mjpg();
MediaGuid Yuy2();
MediaGuid Uyvy();
MediaGuid Nv12();
MediaGuid I420();
MediaGuid Iyuv();
MediaGuid Yv12();
MediaGuid Rgb24();
MediaGuid Rgb32();
MediaGuid Argb32();

std::string FormatName(const MediaGuid& subtype);

struct NativeFormat {
    MediaGuid subtype;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps_numerator = 0;
    uint32_t fps_denominator = 1;
    int32_t fps = 0;
    std::string name;
};

// Fills fps and name from the other fields; false when the type is not usable
// (no size or frame rate).
bool CompleteNativeFormat(NativeFormat& format);

// Position of the native format closest to the request (first of equals), or -1.
int ChooseNativeFormat(const std::vector<NativeFormat>& formats, int width, int height, int fps,
                       const std::string& format);

bool FormatListOrder(const NativeFormat& a, const NativeFormat& b);
// Keeps the first of entries equal in size, rounded fps and name.
std::vector<NativeFormat> DedupFormats(const std::vector<NativeFormat>& formats);
std::string WriteFormatListJson(std::vector<NativeFormat> formats);

struct DeviceInfo {
    std::string name;  // friendly name, UTF-8
    std::string link;  // symbolic link, UTF-8
};

std::string ListDevicesJson(const std::vector<DeviceInfo>& devices);

bool IsDeviceIndex(const std::string& text);
// Index named by a digits-only text, -1 when out of range (logged with the list).
int DeviceByIndex(const std::vector<DeviceInfo>& devices, const std::string& text);
// Devices that a text names, best first: exact link, exact name, then partial
// matches in either direction ignoring case. Activation tries them in order.
std::vector<int> DeviceCandidates(const std::vector<DeviceInfo>& devices, const std::string& text);
void LogNoDeviceMatching(const std::vector<DeviceInfo>& devices, const std::string& text);

// "\\?\..." up to before the "#{" that follows it; empty when either is missing.
std::wstring DevicePathKey(const std::wstring& path);
std::wstring ToLowerWide(std::wstring text);

struct FilterInfo {
    std::wstring name;  // "FriendlyName"
    std::wstring path;  // "DevicePath"
};
// The DirectShow filter that names the same device as `key` (UTF-16), or -1.
int ChooseDirectShowFilter(const std::vector<FilterInfo>& filters, const std::wstring& key);

// The "format" option: the text between its quotes, empty when absent.
std::string FormatOption(const char* options);

// Size and row layout of the reader's RGB32 output.
struct OutputGeometry {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;     // bytes from one row to the next, in memory order
    bool bottom_up = false;  // rows arrive bottom row first
};

struct ReportedOutput {
    bool has_size = false;
    uint32_t width = 0;
    uint32_t height = 0;
    bool has_default_stride = false;
    int32_t default_stride = 0;
};

// Applies the fall-backs; `guessed` tells that the size was not reported.
OutputGeometry ResolveOutputGeometry(const ReportedOutput& reported, int requested_width, int requested_height,
                                     bool& guessed);

}  // namespace mf
