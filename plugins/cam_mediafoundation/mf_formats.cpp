/*
 * Makes the decisions behind opening and listing cameras from plain values, without calling the
 * platform. Native types are first completed with a rounded rate and a name, and that name is what
 * the format choice, the duplicate check and the JSON list work with. Device texts are resolved
 * either as an index or as a ranked list of candidates, and a separate search finds the matching
 * DirectShow filter. The output geometry is settled last, from what the reader reported and what
 * was requested. Apart from log lines, results leave only through return values and reference
 * parameters.
 */
#include "plugins/cam_mediafoundation/mf_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "plugins/common/plugin_log.h"
#include "plugins/common/plugin_text.h"

namespace mf {
namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be. Working byte by byte, it does not fold a multi-byte
    // UTF-8 letter as one character.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An empty needle is found in every string, so callers must exclude empty names themselves.
bool Contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Signed 64-bit parameters keep an unsigned size minus a larger request from wrapping around.
int64_t Distance(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

void LogAvailable(const std::vector<DeviceInfo>& devices) {
    PluginLogPrint(2, "available devices:");
    for (size_t i = 0; i < devices.size(); ++i) {
        PluginLogPrint(2, "  [%u] %s", static_cast<unsigned>(i), devices[i].name.c_str());
    }
}

}  // namespace

MediaGuid Mjpg() {
    return FourccGuid(MakeFourcc('M', 'J', 'P', 'G'));
}
MediaGuid Yuy2() {
    return FourccGuid(MakeFourcc('Y', 'U', 'Y', '2'));
}
MediaGuid Uyvy() {
    return FourccGuid(MakeFourcc('U', 'Y', 'V', 'Y'));
}
MediaGuid Nv12() {
    return FourccGuid(MakeFourcc('N', 'V', '1', '2'));
}
MediaGuid I420() {
    return FourccGuid(MakeFourcc('I', '4', '2', '0'));
}
MediaGuid Iyuv() {
    return FourccGuid(MakeFourcc('I', 'Y', 'U', 'V'));
}
MediaGuid Yv12() {
    return FourccGuid(MakeFourcc('Y', 'V', '1', '2'));
}
// The RGB subtypes carry Direct3D format numbers in place of a code.
MediaGuid Rgb24() {
    return FourccGuid(20);
}
MediaGuid Rgb32() {
    return FourccGuid(22);
}
MediaGuid Argb32() {
    return FourccGuid(21);
}

// The table is tried first, then the four-character code itself, then the GUID as text. The result
// is also what a requested format is compared with, so Motion JPEG has to be asked for as "MJPEG",
// not "MJPG".
std::string FormatName(const MediaGuid& subtype) {
    struct Named {
        MediaGuid guid;
        const char* name;
    };
    const Named known[] = {{Mjpg(), "MJPEG"},  {Yuy2(), "YUY2"},    {Uyvy(), "UYVY"}, {Nv12(), "NV12"},
                           {I420(), "I420"},   {Iyuv(), "IYUV"},    {Yv12(), "YV12"}, {Rgb24(), "RGB24"},
                           {Rgb32(), "RGB32"}, {Argb32(), "ARGB32"}};
    for (const Named& k : known) {
        if (k.guid == subtype) return k.name;
    }
    if (IsFourccGuid(subtype)) {
        std::string code = FourccText(subtype.data1);
        // A code with control or non-ASCII bytes would make an unreadable name, so such a subtype
        // is written as a GUID.
        if (std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
            return code;
        }
    }
    return GuidText(subtype);
}

bool CompleteNativeFormat(NativeFormat& f) {
    if (f.fps_numerator == 0 || f.fps_denominator == 0) return false;
    // 30000/1001 is 29.97 and becomes 30. A rate below one half, such as 1/3, becomes 0 and makes
    // the type unusable.
    f.fps = static_cast<int32_t>(
        std::llround(static_cast<double>(f.fps_numerator) / static_cast<double>(f.fps_denominator)));
    f.name = FormatName(f.subtype);
    return f.width > 0 && f.height > 0 && f.fps > 0;
}

int ChooseNativeFormat(const std::vector<NativeFormat>& formats, int width, int height, int fps,
                       const std::string& format) {
    // The format restricts the choice only if at least one entry has that name. Otherwise it is
    // ignored, and the closest size and rate win among all entries.
    bool filter = false;
    if (!format.empty()) {
        for (const NativeFormat& f : formats) filter = filter || f.name == format;
    }
    int best = -1;
    int64_t best_cost = 0;
    for (size_t i = 0; i < formats.size(); ++i) {
        const NativeFormat& f = formats[i];
        if (filter && f.name != format) continue;
        int64_t cost = 0;
        // One pixel of difference costs as much as 1000 frames per second, so size normally
        // decides and the rate breaks ties. For a request of 1280x720 at 30, the same size at 10
        // costs 20000, while 640x480 at 30 costs 880000000. A request of zero or less adds no cost
        // for that value.
        if (width >= 1) cost += Distance(f.width, width) * 1000000;
        if (height > 0) cost += Distance(f.height, height) * 1000000;
        if (fps > 0) cost += Distance(f.fps, fps) * 1000;
        // The strict comparison keeps the earlier of two equally close formats.
        if (best < 0 || cost < best_cost) {
            best = static_cast<int>(i);
            best_cost = cost;
        }
    }
    return best;
}

// Larger sizes and faster rates come first, and names break the remaining ties alphabetically.
bool FormatListOrder(const NativeFormat& a, const NativeFormat& b) {
    if (a.width != b.width) return a.width > b.width;
    if (a.height != b.height) return a.height > b.height;
    if (a.fps != b.fps) return a.fps > b.fps;
    return a.name < b.name;
}

std::vector<NativeFormat> DedupFormats(const std::vector<NativeFormat>& formats) {
    std::vector<NativeFormat> kept;
    for (const NativeFormat& f : formats) {
        // Rates are compared after rounding, so 30/1 and 30000/1001 at the same size and name
        // count as one entry.
        bool seen = std::any_of(kept.begin(), kept.end(), [&](const NativeFormat& k) {
            return k.width == f.width && k.height == f.height && k.fps == f.fps && k.name == f.name;
        });
        if (!seen) kept.push_back(f);
    }
    return kept;
}

std::string WriteFormatListJson(std::vector<NativeFormat> formats) {
    // The list is a by-value copy, so sorting leaves the caller's order alone. Entries that
    // compare equal print the same text, so their relative order does not matter.
    std::sort(formats.begin(), formats.end(), FormatListOrder);
    std::string out = "[";
    for (size_t i = 0; i < formats.size(); ++i) {
        const NativeFormat& f = formats[i];
        if (i) out += ',';
        out += "{\"width\":" + std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) +
               ",\"fps\":" + std::to_string(f.fps) + ",\"format\":\"" + JsonEscape(f.name) + "\"}";
    }
    out += ']';
    return out;
}

std::string ListDevicesJson(const std::vector<DeviceInfo>& devices) {
    std::string out = "[";
    for (size_t i = 0; i < devices.size(); ++i) {
        // A device without a link is identified by its position, which DeviceByIndex can read back
        // as long as the enumeration order stays the same. A missing name is replaced by the id,
        // so the name is not empty either.
        std::string id = devices[i].link.empty() ? std::to_string(i) : devices[i].link;
        std::string name = devices[i].name.empty() ? id : devices[i].name;
        if (i) out += ',';
        out += "{\"id\":\"" + JsonEscape(id) + "\",\"name\":\"" + JsonEscape(name) + "\"}";
    }
    out += ']';
    return out;
}

// Only plain digits count; "-1", " 1" and an empty text are not indexes.
bool IsDeviceIndex(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int DeviceByIndex(const std::vector<DeviceInfo>& devices, const std::string& text) {
    // Besides having nothing to choose, an empty list would make size() - 1 in the message below
    // wrap around.
    if (devices.empty()) return -1;
    // Long digit strings saturate instead of overflowing.
    long long index = std::strtoll(text.c_str(), nullptr, 10);
    if (index < 0 || index >= static_cast<long long>(devices.size())) {
        PluginLogPrint(2, "device index %d out of range (0-%u)",
                       static_cast<int>(std::min<long long>(index, INT32_MAX)),
                       static_cast<unsigned>(devices.size() - 1));
        LogAvailable(devices);
        return -1;
    }
    return static_cast<int>(index);
}

std::vector<int> DeviceCandidates(const std::vector<DeviceInfo>& devices, const std::string& text) {
    std::vector<int> order;
    // A device can match in several passes but keeps the place of its first and strongest match.
    auto add = [&](size_t i) {
        if (std::find(order.begin(), order.end(), static_cast<int>(i)) == order.end()) {
            order.push_back(static_cast<int>(i));
        }
    };
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].link.empty() && devices[i].link == text) add(i);
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].name.empty() && devices[i].name == text) add(i);
    }
    const std::string t = Lower(text);
    for (size_t i = 0; i < devices.size(); ++i) {
        const std::string name = Lower(devices[i].name);
        const std::string link = Lower(devices[i].link);
        // Both directions are tried, so "camera" finds "USB Camera", and "USB Camera (front)"
        // finds it too. An empty text is part of every name, so it selects each device that has a
        // name or a link.
        bool by_name = !name.empty() && (Contains(name, t) || Contains(t, name));
        bool by_link = !link.empty() && (Contains(link, t) || Contains(t, link));
        if (by_name || by_link) add(i);
    }
    return order;
}

void LogNoDeviceMatching(const std::vector<DeviceInfo>& devices, const std::string& text) {
    PluginLogPrint(2, "no device matching \"%s\"", text.c_str());
    LogAvailable(devices);
}

std::wstring DevicePathKey(const std::wstring& path) {
    size_t start = path.find(L"\\\\?\\");
    if (start == std::wstring::npos) return L"";
    size_t end = path.find(L"#{", start);
    if (end == std::wstring::npos) return L"";
    return path.substr(start, end - start);
}

std::wstring ToLowerWide(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

int ChooseDirectShowFilter(const std::vector<FilterInfo>& filters, const std::wstring& key) {
    bool by_index =
        !key.empty() && std::all_of(key.begin(), key.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (by_index) {
        // Copying wide characters into bytes loses nothing here, because the key was just checked
        // to hold only digits.
        std::string narrow(key.begin(), key.end());
        long long index = std::strtoll(narrow.c_str(), nullptr, 10);
        return index >= 0 && index < static_cast<long long>(filters.size()) ? static_cast<int>(index) : -1;
    }
    const std::wstring key_lower = ToLowerWide(key);
    const std::wstring key_path = DevicePathKey(key_lower);
    int fallback = -1;
    for (size_t i = 0; i < filters.size(); ++i) {
        const std::wstring name = ToLowerWide(filters[i].name);
        const std::wstring path = ToLowerWide(filters[i].path);
        // The marker that DevicePathKey looks for has four characters, so shorter paths cannot
        // contain it.
        const std::wstring path_key = path.size() > 3 ? DevicePathKey(path) : std::wstring();
        // The check for a non-empty key path matters: without it, two texts that are not device
        // paths would both give an empty key and count as equal.
        if (name == key_lower || path == key_lower || (!key_path.empty() && key_path == path_key)) {
            return static_cast<int>(i);
        }
        // A partial name match is only remembered, because a later filter may still match exactly.
        // The first partial match is kept, and an empty key is left out since it would be found in
        // every name.
        if (!key_lower.empty() && fallback < 0 && name.find(key_lower) != std::wstring::npos) {
            fallback = static_cast<int>(i);
        }
    }
    return fallback;
}

std::string FormatOption(const char* options) {
    const char* v = FindOptionValue(options, "format");
    // A value without an opening or closing quote gives an empty text, which the format choice
    // takes as no restriction. The text ends at the first quote after the opening one, as escapes
    // are not interpreted.
    if (!v || *v != '"') return "";
    const char* end = std::strchr(v + 1, '"');
    if (!end) return "";
    return std::string(v + 1, end);
}

OutputGeometry ResolveOutputGeometry(const ReportedOutput& reported, int requested_width, int requested_height,
                                     bool& guessed) {
    OutputGeometry g;
    guessed = false;
    if (reported.has_size) {
        g.width = reported.width;
        g.height = reported.height;
    }
    // The sign gives the row order and the size gives the row distance: -2560 becomes a stride of
    // 2560 with bottom_up set. Widening to 64 bits before negating keeps the smallest 32-bit value
    // from overflowing.
    if (reported.has_default_stride && reported.default_stride > 0) {
        g.stride = static_cast<uint32_t>(reported.default_stride);
    } else if (reported.has_default_stride && reported.default_stride < 0) {
        // A negative default stride marks a bottom-up image.
        g.stride = static_cast<uint32_t>(-static_cast<int64_t>(reported.default_stride));
        g.bottom_up = true;
    } else {
        // With no stride, or a stride of zero, rows are taken as tightly packed at 4 bytes per
        // pixel.
        g.stride = g.width * 4;
    }
    // If either dimension is missing, both are replaced, along with stride and direction, since a
    // reported stride need not fit the guessed size. A request for width 800 alone gives 800x480
    // with a stride of 3200.
    if (g.width == 0 || g.height == 0) {
        g.width = requested_width > 0 ? static_cast<uint32_t>(requested_width) : 640;
        g.height = requested_height > 0 ? static_cast<uint32_t>(requested_height) : 480;
        g.stride = g.width * 4;
        g.bottom_up = false;
        guessed = true;
    }
    return g;
}

}  // namespace mf
