/*
 * Turns DirectShow media type fields and device names into plain records, chooses among them and
 * lists them as JSON. A subtype becomes a name first and the name then gives the pixel kind, so
 * SubtypeName decides which formats are supported. DescribeMediaType fills the FormatInfo that
 * AddCapability stores and ChooseCapability weighs, while ChooseDevice searches entries of the
 * kind MakeDeviceEntry completes. The functions share no state; lists belong to the caller.
 */
#include "plugins/cam_directshow/ds_formats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugins/common/plugin_log.h"
#include "plugins/common/plugin_text.h"

namespace ds {
namespace {

// The only values RequestedFormat lets through, compared with regard to case.
constexpr const char* kFormatNames[] = {"RGB24", "RGB32", "YUY2", "UYVY", "MJPEG", "NV12",
                                        "I420",  "IYUV",  "YV12", "Y800", "GREY"};

bool IsPlanar420(const std::string& name) {
    return name == "NV12" || name == "I420" || name == "IYUV" || name == "YV12";
}

// Lowers ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact whatever the
// locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

int64_t Distance(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

MediaGuid Rgb24Subtype() {
    return MediaGuid{0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
}

MediaGuid Rgb32Subtype() {
    return MediaGuid{0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
}

// An empty result means an unsupported subtype, which AddCapability then refuses. The two RGB
// subtypes are compared first because they are not FOURCC GUIDs.
std::string SubtypeName(const MediaGuid& subtype) {
    if (subtype == Rgb24Subtype()) return "RGB24";
    if (subtype == Rgb32Subtype()) return "RGB32";
    if (!IsFourccGuid(subtype)) return "";
    // The one code whose name here differs from its FOURCC text, so the list below can't match it.
    if (subtype.data1 == MakeFourcc('M', 'J', 'P', 'G')) return "MJPEG";
    std::string code = FourccText(subtype.data1);
    for (const char* name : {"YUY2", "UYVY", "NV12", "I420", "IYUV", "YV12", "Y800", "GREY"}) {
        if (code == name) return code;
    }
    return "";
}

PixelKind KindOfName(const std::string& name) {
    if (name == "RGB24") return kKindRgb24;
    if (name == "RGB32") return kKindRgb32;
    if (name == "YUY2") return kKindYuy2;
    if (name == "UYVY") return kKindUyvy;
    if (name == "MJPEG") return kKindMjpeg;
    // These formats begin with a full-size luma plane, so a gray picture can be read from the
    // start of the sample.
    if (IsPlanar420(name) || name == "Y800" || name == "GREY") return kKindLuma;
    return kKindUnsupported;
}

PixelKind SubtypeKind(const MediaGuid& subtype) {
    return KindOfName(SubtypeName(subtype));
}

// On false, `out` is left untouched. An unsupported subtype still returns true, with an empty name
// and a stride of 0; MJPEG also has a stride of 0, as it has no rows.
bool DescribeMediaType(const VideoTypeFields& type, FormatInfo& out) {
    if (!type.has_video_header) return false;
    if (type.bi_width == 0 || type.bi_height == 0) return false;
    out.subtype = type.subtype;
    // The sign of the height gives only the row order. llabs works in 64 bits, so even INT32_MIN
    // has a valid magnitude.
    out.width = static_cast<uint32_t>(std::llabs(type.bi_width));
    out.height = static_cast<uint32_t>(std::llabs(type.bi_height));
    // Frame times are in units of 100 ns: 333333 gives 30.00003, rounded to 30. An unknown time
    // gives 0, which ChooseCapability leaves out of the cost.
    out.fps = type.avg_time_per_frame > 0
                  ? static_cast<int32_t>(std::llround(1e7 / static_cast<double>(type.avg_time_per_frame)))
                  : 0;
    out.name = SubtypeName(type.subtype);
    PixelKind kind = KindOfName(out.name);
    // A positive height means bottom-up rows for RGB only; YUV rows run top-down whatever the
    // sign.
    out.bottom_up = (kind == kKindRgb24 || kind == kKindRgb32) && type.bi_height > 0;
    uint64_t w = out.width;
    uint64_t stride = 0;
    switch (kind) {
        case kKindRgb24:
            // A width of 5 needs 15 bytes, rounded up to 16.
            stride = (3 * w + 3) & ~uint64_t{3};
            break;  // rows are DWORD-aligned
        case kKindRgb32:
            stride = 4 * w;
            break;
        case kKindYuy2:
        case kKindUyvy:
            stride = 2 * w;
            break;
        case kKindLuma:
            stride = w;
            break;
        default:
            stride = 0;
    }
    if (stride > 0 && type.bi_size_image != 0 && out.height > 0) {
        // Padded rows show only in the image size.
        uint64_t size = type.bi_size_image;
        // A 4:2:0 picture takes one and a half strides per row: 506880 bytes at height 480 give
        // 506880 * 2 / 1440 = 704. A result below the unpadded stride is ignored.
        uint64_t candidate = IsPlanar420(out.name) ? size * 2 / (3 * uint64_t{out.height}) : size / out.height;
        if (candidate >= stride) stride = candidate;
    }
    out.stride = static_cast<uint32_t>(std::min<uint64_t>(stride, UINT32_MAX));
    return true;
}

bool AddCapability(std::vector<CapabilityEntry>& list, int32_t index, const FormatInfo& info) {
    if (info.name.empty()) return false;
    for (const CapabilityEntry& e : list) {
        // Entries that differ only in stride or row order count as repeats, and the first one
        // keeps its index.
        if (e.info.width == info.width && e.info.height == info.height && e.info.fps == info.fps &&
            e.info.name == info.name) {
            return false;
        }
    }
    list.push_back({index, info});
    return true;
}

// Finds the entry with the lowest cost. Requested numbers of 0 or less are not weighed, and a
// format that no entry has is ignored rather than leaving nothing to choose.
int ChooseCapability(const std::vector<CapabilityEntry>& list, int width, int height, int fps,
                     const std::string& format) {
    bool filter = false;
    if (!format.empty()) {
        for (const CapabilityEntry& e : list) filter = filter || e.info.name == format;
    }
    int best = -1;
    int64_t best_cost = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const FormatInfo& f = list[i].info;
        if (filter && f.name != format) continue;
        int64_t cost = 0;
        // One pixel of size outweighs 999 frames per second. For a request of 1280 x 720 at 30,
        // the same size at 10 costs 20000, while 1280 x 960 at 30 costs 240000000.
        if (width > 0) cost += Distance(f.width, width) * 1000000;
        if (height > 0) cost += Distance(f.height, height) * 1000000;
        if (fps > 0 && f.fps > 0) cost += Distance(f.fps, fps) * 1000;
        // Strictly less, so the earlier entry wins a tie.
        if (best < 0 || cost < best_cost) {
            best = static_cast<int>(i);
            best_cost = cost;
        }
    }
    return best;
}

// Takes a copy of the list, so sorting largest and fastest first leaves the caller's positions as
// they were.
std::string ListFormatsJson(std::vector<CapabilityEntry> list) {
    std::stable_sort(list.begin(), list.end(), [](const CapabilityEntry& a, const CapabilityEntry& b) {
        if (a.info.width != b.info.width) return a.info.width > b.info.width;
        if (a.info.height != b.info.height) return a.info.height > b.info.height;
        if (a.info.fps != b.info.fps) return a.info.fps > b.info.fps;
        return a.info.name < b.info.name;
    });
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        const FormatInfo& f = list[i].info;
        if (i) out += ',';
        out += "{\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
               ",\"fps\":" + std::to_string(f.fps) + ",\"format\":\"" + JsonEscape(f.name) + "\"}";
    }
    out += ']';
    return out;
}

DeviceEntry MakeDeviceEntry(const std::string& display_name, const std::string& device_path,
                            const std::string& friendly_name, size_t position) {
    DeviceEntry e;
    e.device_path = device_path;
    // The position is the last resort, so neither the id nor the friendly name ends up empty.
    e.id = !display_name.empty() ? display_name : (!device_path.empty() ? device_path : std::to_string(position));
    e.friendly_name = friendly_name.empty() ? e.id : friendly_name;
    return e;
}

int ChooseDevice(const std::vector<DeviceEntry>& devices, const std::string& text) {
    if (devices.empty()) return -1;
    if (text.empty()) return 0;
    // A text of digits is tried as an index first. With two devices, "1" picks the second, while
    // "7" is out of range and goes on to be compared with ids and names.
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        errno = 0;
        char* end = nullptr;
        unsigned long long n = std::strtoull(text.c_str(), &end, 10);
        if (errno == 0 && *end == '\0' && n < devices.size()) return static_cast<int>(n);
    }
    // Exact matches come before partial ones: first the device's own links,
    // then its name, so that an id from the listing never picks another device.
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].id == text || devices[i].device_path == text) return static_cast<int>(i);
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].friendly_name == text) return static_cast<int>(i);
    }
    // The last resort is a part of the name in any ASCII case; the first device in the list that
    // holds it wins.
    std::string needle = Lower(text);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (Lower(devices[i].friendly_name).find(needle) != std::string::npos) return static_cast<int>(i);
    }
    PluginLogPrint(4, "[cam_directshow] Device '%s' not found", text.c_str());
    return -1;
}

std::string ListDevicesJson(const std::vector<DeviceEntry>& devices) {
    std::string out = "[";
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i) out += ',';
        out +=
            "{\"id\":\"" + JsonEscape(devices[i].id) + "\",\"name\":\"" + JsonEscape(devices[i].friendly_name) + "\"}";
    }
    out += ']';
    return out;
}

std::string RequestedFormat(const char* options) {
    const char* v = FindOptionValue(options, "format");
    // The value must be a quoted string and ends at the next quote. Escapes need no handling,
    // since no format name contains one.
    if (!v || *v != '"') return "";
    const char* end = std::strchr(v + 1, '"');
    if (!end) return "";
    std::string value(v + 1, end);
    for (const char* name : kFormatNames) {
        if (value == name) return value;
    }
    return "";
}

}  // namespace ds
