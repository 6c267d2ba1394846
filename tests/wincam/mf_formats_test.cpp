/*
 * Pins down the pure decision code of the camera plug-in, with no camera needed: naming and
 * validating native formats, choosing and listing them, finding devices and DirectShow filters,
 * reading the format option and working out the output layout. Most tests run a table of inputs
 * and expected results through one function. Formats built by Native have passed
 * CompleteNativeFormat, which the choice and listing tests rely on. Expected choices are positions
 * in the input list, with -1 for no match.
 */
#include "plugins/cam_mediafoundation/mf_formats.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace mf {
namespace {

TEST(MfFormatName, KnownCodesOthersAndGuids) {
    // Shows the GUID layout in text: upper-case hex, with the first two of the eight tail bytes
    // (01 23) forming the fourth group and the other six the last.
    MediaGuid odd{0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    struct Case {
        MediaGuid subtype;
        const char* name;
    };
    // FourccGuid(1) does not hold four readable characters, so the whole GUID is expected, with
    // the code as its first group, 00000001.
    const Case cases[] = {
        {Mjpg(), "MJPEG"},
        {Yuy2(), "YUY2"},
        {Uyvy(), "UYVY"},
        {Nv12(), "NV12"},
        {I420(), "I420"},
        {Iyuv(), "IYUV"},
        {Yv12(), "YV12"},
        {Rgb24(), "RGB24"},
        {Rgb32(), "RGB32"},
        {Argb32(), "ARGB32"},
        {FourccGuid(MakeFourcc('H', '2', '6', '4')), "H264"},
        {FourccGuid(1), "{00000001-0000-0010-8000-00AA00389B71}"},
        {odd, "{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatName(c.subtype), c.name);
}

NativeFormat Native(MediaGuid subtype, uint32_t w, uint32_t h, uint32_t num, uint32_t den = 1) {
    NativeFormat f;
    f.subtype = subtype;
    f.width = w;
    f.height = h;
    f.fps_numerator = num;
    f.fps_denominator = den;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would not
    // compile in a function that returns a format.
    EXPECT_TRUE(CompleteNativeFormat(f));
    return f;
}

TEST(MfNativeFormat, UnusableTypesAreRefused) {
    NativeFormat f;
    f.subtype = Yuy2();
    f.width = 640;
    f.height = 480;
    f.fps_numerator = 0;
    EXPECT_FALSE(CompleteNativeFormat(f));
    f.fps_numerator = 1;
    f.fps_denominator = 3;  // rounds to 0 frames per second
    EXPECT_FALSE(CompleteNativeFormat(f));
    // Makes the rate a valid 1 fps again, so the zero height alone causes the next refusal.
    f.fps_denominator = 1;
    f.height = 0;
    EXPECT_FALSE(CompleteNativeFormat(f));
}

// One request against a list of formats; zero width and height mean no size preference, an empty
// format means no filter, and expected is an index into formats.
struct ChoiceCase {
    const char* label;
    std::vector<NativeFormat> formats;
    int width, height, fps;
    const char* format;
    int expected;
};

TEST(MfNativeFormat, ChoiceByCost) {
    // For "smaller total distance", 1920x1080 is 640 + 360 = 1000 away from 1280x720 and 640x480
    // is 640 + 240 = 880 away, so index 1 wins. In "unknown format ignored" nothing offered is
    // H264, so the filter is dropped and the exact size wins instead of the choice failing.
    const ChoiceCase cases[] = {
        {"exact size and rate",
         {Native(Yuy2(), 1920, 1080, 30), Native(Yuy2(), 1280, 720, 60), Native(Yuy2(), 1280, 720, 30)},
         1280,
         720,
         30,
         "",
         2},
        {"smaller total distance",
         {Native(Yuy2(), 1920, 1080, 30), Native(Yuy2(), 640, 480, 30)},
         1280,
         720,
         30,
         "",
         1},
        {"first of equal costs", {Native(Yuy2(), 640, 480, 30), Native(Nv12(), 640, 480, 30)}, 640, 480, 30, "", 0},
        {"format filter", {Native(Yuy2(), 640, 480, 30), Native(Mjpg(), 640, 480, 30)}, 640, 480, 30, "MJPEG", 1},
        {"unknown format ignored",
         {Native(Yuy2(), 320, 240, 30), Native(Mjpg(), 640, 480, 30)},
         640,
         480,
         30,
         "H264",
         1},
        {"no size preference: closest to 30 fps",
         {Native(Yuy2(), 1920, 1080, 5), Native(Yuy2(), 320, 240, 30), Native(Yuy2(), 640, 480, 30)},
         0,
         0,
         30,
         "",
         1},
        {"nothing", {}, 640, 480, 30, "", -1},
    };
    for (const ChoiceCase& c : cases) {
        EXPECT_EQ(ChooseNativeFormat(c.formats, c.width, c.height, c.fps, c.format), c.expected) << c.label;
    }
}

TEST(MfListing, FormatsDeduplicatedAndSorted) {
    // Eight entries become seven: 30000/1001 is about 29.97, which rounds to 30 and so duplicates
    // the first entry, 1280x720 MJPEG at 30.
    std::vector<NativeFormat> enumerated = {
        Native(Mjpg(), 1280, 720, 30), Native(Yuy2(), 640, 480, 30),  Native(Mjpg(), 1920, 1080, 30),
        Native(Yuy2(), 1280, 720, 10), Native(Mjpg(), 1280, 720, 60), Native(Mjpg(), 1280, 720, 30000, 1001),
        Native(Yuy2(), 320, 240, 15),  Native(Nv12(), 320, 240, 15),
    };
    std::vector<NativeFormat> kept = DedupFormats(enumerated);
    ASSERT_EQ(kept.size(), 7u);
    EXPECT_EQ(kept[0].fps_numerator, 30u);  // the first of 30 and 29.97 stays
    // Larger sizes come first; within 1280x720 the rates fall 60, 30, 10; at 320x240 and 15 fps
    // the name decides, NV12 before YUY2.
    EXPECT_EQ(WriteFormatListJson(kept),
              "[{\"width\":1920,\"height\":1080,\"fps\":30,\"format\":\"MJPEG\"},"
              "{\"width\":1280,\"height\":720,\"fps\":60,\"format\":\"MJPEG\"},"
              "{\"width\":1280,\"height\":720,\"fps\":30,\"format\":\"MJPEG\"},"
              "{\"width\":1280,\"height\":720,\"fps\":10,\"format\":\"YUY2\"},"
              "{\"width\":640,\"height\":480,\"fps\":30,\"format\":\"YUY2\"},"
              "{\"width\":320,\"height\":240,\"fps\":15,\"format\":\"NV12\"},"
              "{\"width\":320,\"height\":240,\"fps\":15,\"format\":\"YUY2\"}]");
    EXPECT_EQ(WriteFormatListJson({}), "[]");
}

TEST(MfListing, OrderPutsPrefixNameFirst) {
    NativeFormat a = Native(Rgb32(), 8, 8, 30);
    NativeFormat b = Native(Argb32(), 8, 8, 30);
    // Size and rate are equal, so only the names differ, and "RGB32" is now a strict prefix of
    // "RGB32X". Checking both directions confirms a strict order, which sorting needs.
    b.name = "RGB32X";
    EXPECT_TRUE(FormatListOrder(a, b));
    EXPECT_FALSE(FormatListOrder(b, a));
}

TEST(MfListing, DevicesWithMissingLinkOrName) {
    // A missing link makes the list position the id, and a device with neither link nor name uses
    // its position for both. Quotes and backslashes must come out escaped, so each backslash in
    // the link is doubled in the JSON.
    std::vector<DeviceInfo> devices = {{"USB \"Cam\"", "\\\\?\\usb#vid_1#{x}"}, {"", ""}, {"Built-in", ""}};
    EXPECT_EQ(ListDevicesJson(devices),
              "[{\"id\":\"\\\\\\\\?\\\\usb#vid_1#{x}\",\"name\":\"USB \\\"Cam\\\"\"},"
              "{\"id\":\"1\",\"name\":\"1\"},{\"id\":\"2\",\"name\":\"Built-in\"}]");
}

TEST(MfDevices, CandidatesPutExactMatchesFirst) {
    std::vector<DeviceInfo> devices = {
        {"HD Camera Pro", "link-pro"}, {"HD Camera", "link-hd"}, {"", "link-nameless"}, {"Cam", ""}};
    struct Case {
        const char* text;
        std::vector<int> expected;
    };
    // Index 3 matches "HD Camera" because that text contains "Cam". Index 2 has no name, and its
    // empty name must not count as contained in every text, so it appears only for the empty text.
    // "hd camera" differs in case from the name at index 1, so that device is not moved to the
    // front.
    const Case cases[] = {
        {"HD Camera", {1, 0, 3}},                 // exact name before names containing it or within it
        {"link-hd", {1}},                         // the listing's id
        {"hd camera", {0, 1, 3}},                 // partial, any case, enumeration order
        {"my hd camera pro on desk", {0, 1, 3}},  // the text contains whole names
        {"", {0, 1, 2, 3}},                       // empty text: every named or linked device
        {"nothing", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceCandidates(devices, c.text), c.expected) << c.text;
}

TEST(MfDevices, IndexOutOfRangeLogsTheList) {
    std::vector<DeviceInfo> devices = {{"Cam A", "a"}, {"", "b"}};
    LogCapture log;
    // IsDeviceIndex judges only the form of the text: "5" passes though there are two devices, and
    // DeviceByIndex then checks the range.
    EXPECT_TRUE(IsDeviceIndex("5"));
    EXPECT_FALSE(IsDeviceIndex("5a"));
    EXPECT_FALSE(IsDeviceIndex(""));
    EXPECT_EQ(DeviceByIndex(devices, "1"), 1);
    EXPECT_EQ(DeviceByIndex(devices, "5"), -1);
    // Comparing the whole log also shows that the successful lookup of "1" logged nothing.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"device index 5 out of range (0-1)",
                                                     "available devices:", "  [0] Cam A", "  [1] "}));
    // Twenty digits exceed even a 64-bit integer; the result must still be -1, not a wrapped index
    // or an exception.
    EXPECT_EQ(DeviceByIndex(devices, "99999999999999999999"), -1);
}

TEST(MfDirectShowFilter, PathKeysAndMatching) {
    // The key stops before the "#{" of the interface GUID, so different interfaces of one device
    // share it. Without the leading prefix or the GUID part there is no key.
    EXPECT_EQ(DevicePathKey(L"\\\\?\\usb#vid_046d#123#{65e8773d-8f56}\\global"), L"\\\\?\\usb#vid_046d#123");
    EXPECT_EQ(DevicePathKey(L"usb#vid_046d#{65e8}"), L"");
    EXPECT_EQ(DevicePathKey(L"\\\\?\\usb#vid_046d"), L"");

    std::vector<FilterInfo> filters = {
        {L"Virtual HD Camera", L"\\\\?\\root#virtual#0000#{aaaa}\\x"},
        {L"HD Camera", L"\\\\?\\usb#vid_046d#55#{65e8773d}\\global"},
    };
    struct Case {
        const wchar_t* key;
        int expected;
    };
    // An exact name beats an earlier partial one: "hd camera" picks 1 although filter 0 contains
    // it. The path differs in case and GUID but has the same key up to "#55". Digits are taken as
    // an index, so "7" fails with two filters.
    const Case cases[] = {
        {L"hd camera", 1},                                   // exact name, any case
        {L"\\\\?\\USB#VID_046D#55#{e5323777-f976}\\mf", 1},  // same device, other interface
        {L"camera", 0},                                      // first name containing it
        {L"1", 1},
        {L"7", -1},
        {L"webcam", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseDirectShowFilter(filters, c.key), c.expected);
}

TEST(MfOptions, FormatOptionIsTheQuotedValue) {
    // A space after the colon is accepted; an unquoted number, a missing closing quote and a null
    // pointer all give an empty string.
    EXPECT_EQ(FormatOption("{\"format\": \"MJPEG\",\"gain\":3}"), "MJPEG");
    EXPECT_EQ(FormatOption("{\"format\":12}"), "");
    EXPECT_EQ(FormatOption("{\"format\":\"open"), "");
    EXPECT_EQ(FormatOption(nullptr), "");
}

TEST(MfOutputGeometry, FallbacksAndBottomUpStride) {
    struct Case {
        const char* label;
        ReportedOutput reported;
        int req_w, req_h;
        uint32_t width, height, stride;
        bool bottom_up, guessed;
    };
    // A missing stride becomes width times 4, so 1280 gives 5120. A reported stride is kept when
    // the size is known: 1278 needs 5112 but keeps its padded 5120. Without a reported size the
    // stride of 4000 is dropped too, and the requested width gives 800 * 4 = 3200. With no request
    // either, 640x480 is used.
    const Case cases[] = {
        {"reported size, no stride", {true, 1280, 720, false, 0}, 0, 0, 1280, 720, 5120, false, false},
        {"padded stride", {true, 1278, 720, true, 5120}, 0, 0, 1278, 720, 5120, false, false},
        {"negative stride is bottom-up", {true, 640, 480, true, -2560}, 0, 0, 640, 480, 2560, true, false},
        {"no size: requested", {false, 0, 0, true, 4000}, 800, 600, 800, 600, 3200, false, true},
        {"no size, no request", {false, 0, 0, false, 0}, 0, 0, 640, 480, 2560, false, true},
    };
    for (const Case& c : cases) {
        // Reset for each case, so a true from an earlier one cannot carry over.
        bool guessed = false;
        OutputGeometry g = ResolveOutputGeometry(c.reported, c.req_w, c.req_h, guessed);
        EXPECT_EQ(g.width, c.width) << c.label;
        EXPECT_EQ(g.height, c.height) << c.label;
        EXPECT_EQ(g.stride, c.stride) << c.label;
        EXPECT_EQ(g.bottom_up, c.bottom_up) << c.label;
        EXPECT_EQ(guessed, c.guessed) << c.label;
    }
}

}  // namespace
}  // namespace mf
