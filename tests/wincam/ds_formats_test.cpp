/*
 * Checks the DirectShow helpers that classify media subtypes, derive a frame layout, pick a
 * capability or device, and write JSON listings. The tests follow the path of that data: a subtype
 * becomes a name and a kind, a media type becomes a FormatInfo, and such entries are collected,
 * chosen from and listed. Much of the checking is driven by tables whose label or input text is
 * streamed into the failure message. No camera is needed, because the inputs are built by hand,
 * and the tests share no state.
 */
#include "plugins/cam_directshow/ds_formats.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace ds {
namespace {

// Builds the subtype GUID from the first four characters, so the string must hold at least four.
MediaGuid Code(const char* c) {
    return FourccGuid(MakeFourcc(c[0], c[1], c[2], c[3]));
}

TEST(DsSubtypes, NamesAndKinds) {
    struct Case {
        MediaGuid subtype;
        const char* name;
        PixelKind kind;
    };
    // Differs from the real YUY2 subtype in data3 alone. The table expects it to be unsupported,
    // so a match on the four-character code is not enough.
    MediaGuid yuy2_other_form = Code("YUY2");
    yuy2_other_form.data3 = 0x0011;
    const Case cases[] = {
        {Rgb24Subtype(), "RGB24", kKindRgb24},   {Rgb32Subtype(), "RGB32", kKindRgb32},
        {Code("YUY2"), "YUY2", kKindYuy2},       {Code("UYVY"), "UYVY", kKindUyvy},
        {Code("MJPG"), "MJPEG", kKindMjpeg},     {Code("NV12"), "NV12", kKindLuma},
        {Code("I420"), "I420", kKindLuma},       {Code("IYUV"), "IYUV", kKindLuma},
        {Code("YV12"), "YV12", kKindLuma},       {Code("Y800"), "Y800", kKindLuma},
        {Code("GREY"), "GREY", kKindLuma},       {Code("H264"), "", kKindUnsupported},
        {yuy2_other_form, "", kKindUnsupported}, {MediaGuid{}, "", kKindUnsupported},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SubtypeName(c.subtype), c.name) << c.name;
        EXPECT_EQ(SubtypeKind(c.subtype), c.kind) << c.name;
    }
}

// One media type as a driver would describe it, followed by the layout expected from it. A
// negative bi_height marks a top-down picture, while the expected height is its absolute value.
struct DescribeCase {
    const char* label;
    MediaGuid subtype;
    int32_t bi_width, bi_height;
    uint32_t size_image;
    int64_t avg_time;
    uint32_t width, height, stride;
    int32_t fps;
    bool bottom_up;
};

TEST(DsDescribe, StrideOrientationAndFrameRate) {
    // RGB rows are rounded up to four bytes: 641 * 3 = 1923 becomes 1924. For the other raw kinds
    // the image size reveals padding: 2560 / 10 rows gives 256 for YUY2, where tight rows need
    // 200, and 1920 / 15 gives 128 for NV12, whose 10 rows carry half as many again for chroma. An
    // image size too small for tight rows is ignored, so UYVY keeps 200. The frame time is in 100
    // ns units: 10000000 / 400000 = 25, and a time of 0 yields a rate of 0.
    const DescribeCase cases[] = {
        {"rgb24 positive height", Rgb24Subtype(), 640, 480, 0, 333333, 640, 480, 1920, 30, true},
        {"rgb24 odd width dword rows", Rgb24Subtype(), 641, -480, 0, 333333, 641, 480, 1924, 30, false},
        {"rgb32 top-down", Rgb32Subtype(), 320, -240, 0, 666666, 320, 240, 1280, 15, false},
        {"yuy2 padded by image size", Code("YUY2"), 100, 10, 2560, 400000, 100, 10, 256, 25, false},
        {"nv12 from image size", Code("NV12"), 640, 480, 640 * 480 * 3 / 2, 333333, 640, 480, 640, 30, false},
        {"nv12 padded", Code("NV12"), 100, 10, 128 * 15, 0, 100, 10, 128, 0, false},
        {"image size smaller than rows", Code("UYVY"), 100, 10, 100, 0, 100, 10, 200, 0, false},
        {"mjpeg has no stride", Code("MJPG"), 1920, 1080, 100000, 333333, 1920, 1080, 0, 30, false},
    };
    for (const DescribeCase& c : cases) {
        VideoTypeFields t;
        t.subtype = c.subtype;
        t.has_video_header = true;
        t.bi_width = c.bi_width;
        t.bi_height = c.bi_height;
        t.bi_size_image = c.size_image;
        t.avg_time_per_frame = c.avg_time;
        FormatInfo f;
        // Stops the test at the first refusal, since the fields of f would mean nothing after it.
        ASSERT_TRUE(DescribeMediaType(t, f)) << c.label;
        EXPECT_EQ(f.width, c.width) << c.label;
        EXPECT_EQ(f.height, c.height) << c.label;
        EXPECT_EQ(f.stride, c.stride) << c.label;
        EXPECT_EQ(f.fps, c.fps) << c.label;
        EXPECT_EQ(f.bottom_up, c.bottom_up) << c.label;
    }
}

// The two refusals are provoked one at a time: first the size is usable but the header flag was
// not set, then the flag is set but the width is zero.
TEST(DsDescribe, RefusesTypesWithoutUsableHeader) {
    VideoTypeFields t;
    t.subtype = Rgb24Subtype();
    t.bi_width = 640;
    t.bi_height = 480;
    FormatInfo f;
    EXPECT_FALSE(DescribeMediaType(t, f));
    t.has_video_header = true;
    t.bi_width = 0;
    EXPECT_FALSE(DescribeMediaType(t, f));
}

// Fills just the fields that the capability and listing tests depend on and leaves the others at
// their defaults.
FormatInfo Fmt(uint32_t w, uint32_t h, int32_t fps, const char* name) {
    FormatInfo f;
    f.width = w;
    f.height = h;
    f.fps = fps;
    f.name = name;
    return f;
}

TEST(DsCapabilities, DuplicatesAndNamelessEntriesAreSkipped) {
    std::vector<CapabilityEntry> list;
    EXPECT_TRUE(AddCapability(list, 0, Fmt(640, 480, 30, "YUY2")));
    // The capability index differs from the first entry, yet size, rate and name are equal, so it
    // still counts as a duplicate.
    EXPECT_FALSE(AddCapability(list, 1, Fmt(640, 480, 30, "YUY2")));
    EXPECT_FALSE(AddCapability(list, 2, Fmt(640, 480, 30, "")));
    EXPECT_TRUE(AddCapability(list, 3, Fmt(640, 480, 30, "MJPEG")));
    ASSERT_EQ(list.size(), 2u);
    // The stored index is the one passed in, not the position in the list: position 1 holds index
    // 3 because entries 1 and 2 were skipped.
    EXPECT_EQ(list[1].index, 3);
}

struct ChoiceCase {
    const char* label;
    std::vector<FormatInfo> caps;
    int width, height, fps;
    // An empty string means no format filter.
    const char* format;
    int expected;
};

TEST(DsCapabilities, ChoiceByCost) {
    // Size counts for more than rate: at 1920x1080 and 30 fps requested, the 1080p entry wins
    // although its 5 fps is 25 off. A format that no entry offers is dropped as a filter, so the
    // size decides. A rate of 0 means unknown and adds no cost, which lets it beat an entry at 5
    // fps. An empty list gives -1.
    const ChoiceCase cases[] = {
        {"equal costs: earlier entry", {Fmt(1280, 720, 30, "MJPEG"), Fmt(1280, 720, 30, "YUY2")}, 1280, 720, 30, "", 0},
        {"size outweighs rate", {Fmt(1280, 720, 30, "YUY2"), Fmt(1920, 1080, 5, "YUY2")}, 1920, 1080, 30, "", 1},
        {"format filter", {Fmt(1280, 720, 30, "MJPEG"), Fmt(1280, 720, 30, "YUY2")}, 1280, 720, 30, "YUY2", 1},
        {"unknown format ignored", {Fmt(640, 480, 30, "MJPEG"), Fmt(1280, 720, 30, "MJPEG")}, 1280, 720, 30, "YUY2", 1},
        {"entry without rate costs nothing for rate",
         {Fmt(640, 480, 5, "RGB24"), Fmt(640, 480, 0, "RGB24")},
         640,
         480,
         30,
         "",
         1},
        {"nothing to choose", {}, 640, 480, 30, "", -1},
    };
    for (const ChoiceCase& c : cases) {
        std::vector<CapabilityEntry> list;
        // Index and position are made equal here, so the expected number can be read as either.
        for (size_t i = 0; i < c.caps.size(); ++i) list.push_back({static_cast<int32_t>(i), c.caps[i]});
        EXPECT_EQ(ChooseCapability(list, c.width, c.height, c.fps, c.format), c.expected) << c.label;
    }
}

TEST(DsListing, FormatsSortedAndWrittenExactly) {
    std::vector<CapabilityEntry> list;
    const FormatInfo in[] = {Fmt(640, 480, 30, "YUY2"), Fmt(1280, 720, 30, "MJPEG"), Fmt(1280, 720, 60, "MJPEG"),
                             Fmt(1280, 720, 30, "I420"), Fmt(1920, 1080, 30, "MJPEG")};
    // Entries go in unsorted. The bound must match the length of the array above.
    for (int i = 0; i < 5; ++i) AddCapability(list, i, in[i]);
    // The larger size comes first, then the higher rate, then the name in alphabetical order,
    // which puts I420 before MJPEG at 1280x720 and 30 fps. The comparison is on the whole text, so
    // key order and the lack of spaces count as well.
    EXPECT_EQ(ListFormatsJson(list),
              "[{\"width\":1920,\"height\":1080,\"fps\":30,\"format\":\"MJPEG\"},"
              "{\"width\":1280,\"height\":720,\"fps\":60,\"format\":\"MJPEG\"},"
              "{\"width\":1280,\"height\":720,\"fps\":30,\"format\":\"I420\"},"
              "{\"width\":1280,\"height\":720,\"fps\":30,\"format\":\"MJPEG\"},"
              "{\"width\":640,\"height\":480,\"fps\":30,\"format\":\"YUY2\"}]");
    EXPECT_EQ(ListFormatsJson({}), "[]");
}

TEST(DsListing, DevicesWithFallbacksAndEscaping) {
    // The arguments are the device id, the path, the friendly name and the index. A missing id or
    // name is replaced by the path, and by the index as text when the path is empty too.
    std::vector<DeviceEntry> devices = {
        MakeDeviceEntry("@device:pnp:\\\\?\\usb#cam1", "\\\\?\\usb#cam1", "Cam \"A\"\t\xE6\x91\x84", 0),
        MakeDeviceEntry("", "\\\\?\\usb#cam2", "", 1),
        MakeDeviceEntry("", "", "", 2),
    };
    // Quotes, backslashes and the tab are escaped for JSON, while the UTF-8 bytes pass through
    // unchanged.
    EXPECT_EQ(ListDevicesJson(devices),
              "[{\"id\":\"@device:pnp:\\\\\\\\?\\\\usb#cam1\",\"name\":\"Cam \\\"A\\\"\\t\xE6\x91\x84\"},"
              "{\"id\":\"\\\\\\\\?\\\\usb#cam2\",\"name\":\"\\\\\\\\?\\\\usb#cam2\"},"
              "{\"id\":\"2\",\"name\":\"2\"}]");
    EXPECT_EQ(ListDevicesJson({}), "[]");
}

TEST(DsDevices, LookupPrefersExactMatchesOverPartialOnes) {
    std::vector<DeviceEntry> devices = {
        MakeDeviceEntry("id-hd", "path-hd", "HD Camera Pro", 0),
        MakeDeviceEntry("id-plain", "path-plain", "HD Camera", 1),
        MakeDeviceEntry("id-usb", "path-usb", "USB Cam", 2),
    };
    struct Case {
        const char* text;
        int expected;
    };
    // Empty text picks the first device, and a number within range is an index. "HD Camera" must
    // find device 1 by its exact name although device 0 contains the same words. "hd camera" has
    // no exact match, so the search ignoring case takes the first device containing it, which is
    // 0. The long row of nines exceeds 64 bits and must not wrap round to a valid index.
    const Case cases[] = {
        {"", 0},          {"2", 2},         {"3", -1},
        {"007", -1},  // digits out of range fall to names
        {"HD Camera", 1}, {"hd camera", 0}, {"path-usb", 2},
        {"id-plain", 1},  {"usb", 2},       {"99999999999999999999999", -1},
    };
    LogCapture log;
    for (const Case& c : cases) EXPECT_EQ(ChooseDevice(devices, c.text), c.expected) << c.text;
    EXPECT_TRUE(log.Has("[cam_directshow] Device '3' not found"));
    // With no devices even index 0 is out of range.
    EXPECT_EQ(ChooseDevice({}, "0"), -1);
}

TEST(DsOptions, FormatComesOnlyFromTheFormatValue) {
    struct Case {
        const char* options;
        const char* expected;
    };
    // The name must be spelled as the plugin spells it: the code MJPG and lower-case yuy2 both
    // yield an empty string. A format name inside another value is not picked up, whether or not a
    // format key follows, and null options are accepted.
    const Case cases[] = {
        {"{\"format\":\"YUY2\"}", "YUY2"}, {"{\"note\":\"RGB32 later\",\"format\":\"YUY2\"}", "YUY2"},
        {"{\"format\":\"MJPG\"}", ""},     {"{\"format\":\"yuy2\"}", ""},
        {"{\"note\":\"MJPEG\"}", ""},      {nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RequestedFormat(c.options), c.expected);
}

}  // namespace
}  // namespace ds
