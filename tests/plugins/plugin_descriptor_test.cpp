/*
 * Checks how the host judges a plug-in from its file name, its JSON info text and its function
 * table, using made-up inputs instead of a loaded library. Refusals come back as exact texts, and
 * an empty text stands for acceptance, so the case tables hold one string for both outcomes.
 * Camera tables start with a dummy address in every slot; the cases then zero slots or shrink
 * struct_size and never call through them. Slot offsets are written as plain numbers, so they hold
 * only for 8-byte pointers and the 120-byte layout that the last test confirms from C.
 */
#include "plugins/host/plugin_descriptor.h"

#include <cstring>

#include <gtest/gtest.h>

#include "plugins/host/plugin_manager.h"
#include "plugins/host/plugin_validation.h"

// C linkage keeps the name unmangled, so the linker can match it with a function compiled as C.
extern "C" int vt_plugin_api_c_table_size(void);

namespace {

// One parse case. name becomes part of the test name, so it must be unique and use only characters
// that GoogleTest allows there.
struct InfoCase {
    const char* name;
    const char* text;
    const char* error;  // empty: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// InfoCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class ParsePluginInfoCases : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ParsePluginInfoCases, AcceptsOrNamesTheFault) {
    const InfoCase& c = GetParam();
    PluginInfo info;
    // A marker that shows whether a failed parse has touched the output.
    info.type = "untouched";
    std::string error;
    bool ok = ParsePluginInfo(c.text, &info, &error);
    EXPECT_EQ(ok, std::string(c.error).empty());
    if (ok) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(info.type, "untouched");  // left unchanged on failure
    }
}

// Counts are judged by how they are written, not only by value: 1.0, 1e0 and -0 equal whole
// numbers but are refused. The largest accepted count is 4294967295, which is 2^32 - 1; one more
// is reported as out of range instead of wrapping to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePluginInfoCases,
    ::testing::Values(InfoCase{"Null", nullptr, "plugin_info is null"},
                      InfoCase{"Minimal", R"({"category":"camera","type":"A"})", ""},
                      InfoCase{"ExtraKeysIgnored", R"({"category":"camera","type":"A","x":[1]})", ""},
                      InfoCase{"Array", "[]", "invalid plugin_info JSON"},
                      InfoCase{"Syntax", "{\"category\":", "invalid plugin_info JSON"},
                      InfoCase{"TrailingText", R"({"category":"camera","type":"A"} x)", "invalid plugin_info JSON"},
                      InfoCase{"Comment", R"({"category":"camera",/*c*/"type":"A"})", "invalid plugin_info JSON"},
                      InfoCase{"EmptyObject", "{}", "plugin_info missing category/type"},
                      InfoCase{"EmptyType", R"({"category":"camera","type":""})", "plugin_info missing category/type"},
                      InfoCase{"CategoryNull", R"({"category":null,"type":"A"})",
                               "plugin_info field 'category' must be a string"},
                      InfoCase{"NameNumber", R"({"category":"camera","type":"A","name":1})",
                               "plugin_info field 'name' must be a string"},
                      InfoCase{"VersionBool", R"({"category":"camera","type":"A","plugin_version":true})",
                               "plugin_info field 'plugin_version' must be a string"},
                      InfoCase{"MajorFraction", R"({"category":"camera","type":"A","api_major":1.0})",
                               "plugin_info field 'api_major' must be a non-negative integer"},
                      InfoCase{"MinorNegative", R"({"category":"camera","type":"A","api_minor":-1})",
                               "plugin_info field 'api_minor' must be a non-negative integer"},
                      InfoCase{"MinusZero", R"({"category":"camera","type":"A","api_minor":-0})",
                               "plugin_info field 'api_minor' must be a non-negative integer"},
                      InfoCase{"Exponent", R"({"category":"camera","type":"A","api_minor":1e0})",
                               "plugin_info field 'api_minor' must be a non-negative integer"},
                      InfoCase{"MinHostText", R"({"category":"camera","type":"A","min_host_minor":"0"})",
                               "plugin_info field 'min_host_minor' must be a non-negative integer"},
                      InfoCase{"LargestCount", R"({"category":"camera","type":"A","api_minor":4294967295})", ""},
                      InfoCase{"CountTooLarge", R"({"category":"camera","type":"A","api_minor":4294967296})",
                               "plugin_info field 'api_minor' is out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParsePluginInfo, AppliesDefaults) {
    PluginInfo info;
    // The old path and options must be gone after the parse, so success replaces the whole struct
    // and not just the fields named in the JSON.
    info.path = "stale";
    info.options.resize(2);
    ASSERT_TRUE(ParsePluginInfo(R"({"type":"LIBAV","category":"video_reader"})", &info, nullptr));
    EXPECT_EQ(info.category, "video_reader");
    EXPECT_EQ(info.type, "LIBAV");
    // Without a name of its own the plug-in is called by its type.
    EXPECT_EQ(info.name, "LIBAV");
    EXPECT_EQ(info.plugin_version, "");
    EXPECT_EQ(info.api_major, 1u);
    EXPECT_EQ(info.api_minor, 0u);
    EXPECT_EQ(info.min_host_minor, 0u);
    EXPECT_EQ(info.path, "");
    EXPECT_TRUE(info.options.empty());

    ASSERT_TRUE(ParsePluginInfo(
        R"({"category":"camera","type":"MF","name":"Media","plugin_version":"1.0.0","api_major":1,"api_minor":2,"min_host_minor":0})",
        &info, nullptr));
    EXPECT_EQ(info.name, "Media");
    EXPECT_EQ(info.api_minor, 2u);

    std::string error;
    // A null output is refused with the same text as a null input, even though the JSON here is
    // readable.
    EXPECT_FALSE(ParsePluginInfo("{}", nullptr, &error));
    EXPECT_EQ(error, "plugin_info is null");
}

TEST(IsPluginCandidate, PrefixesAreExactAndCaseSensitive) {
    // The underscore belongs to the prefix, so "cam_" alone passes while "cam" and "camx" do not.
    // Nothing is required after it, not even a file extension.
    const struct {
        const char* name;
        bool candidate;
    } cases[] = {{"cam_avstream.so", true}, {"cls_x", true},          {"det_x", true}, {"sfsolve_x", true},
                 {"vexp_mp4", true},        {"vreader_avfile", true}, {"cam_", true},  {"CAM_x", false},
                 {"Cam_x", false},          {"camx", false},          {"cam", false},  {"sfsolvex", false},
                 {"vread_x", false},        {"xcam_x", false},        {"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsPluginCandidate(c.name), c.candidate) << c.name;
}

// A camera table whose required slots hold a dummy address.
CameraPluginApi FullCamera() {
    CameraPluginApi t{};
    t.struct_size = sizeof t;
    t.api_minor = 2;
    // The address only has to be non-null. It does not have the signature of the slots, so it must
    // not be called through the table.
    void* dummy = reinterpret_cast<void*>(&FullCamera);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&t);
    // Starts behind the two 32-bit header fields and fills 14 slots of 8 bytes, at offsets 8 to
    // 112.
    for (size_t offset = 8; offset < sizeof t; offset += 8) std::memcpy(bytes + offset, &dummy, 8);
    return t;
}

void NullSlot(CameraPluginApi& t, size_t offset) {
    // Relies on a null function pointer being all zero bytes. offset must be the start of a slot:
    // 8 or a later multiple of 8, up to 112.
    std::memset(reinterpret_cast<unsigned char*>(&t) + offset, 0, 8);
}

TEST(ValidateCameraApi, ChecksRequiredSlotsInTableOrder) {
    // The first missing slot is the one named, so zeroing 16 and 24 reports create. Size 39 cuts
    // the slot at 32, which needs 40 bytes. Size 72 passes because the required slots end there.
    // At size 100 the slots at 80 and 88 still fit but free_string at 104 does not, so it is
    // missing; with 80, 88 and 96 zeroed it is no longer needed.
    const struct {
        std::vector<size_t> nulls;
        uint32_t size;
        const char* reason;
    } cases[] = {
        {{}, 120, ""},
        {{}, 0, "invalid header struct_size"},
        {{}, 7, "invalid header struct_size"},
        {{}, 8, "missing required function: set_log"},
        {{}, 39, "missing required function: get_last_error"},  // cut slot
        {{16, 24}, 120, "missing required function: create"},
        {{48}, 120, "missing required function: close"},
        {{64}, 120, "missing required function: stop"},
        {{104}, 120, "missing required function: free_string (required by list_*)"},
        {{80, 88, 104}, 120, "missing required function: free_string (required by list_*)"},
        {{80, 88, 96, 104}, 120, ""},
        {{}, 72, ""},
        {{}, 100, "missing required function: free_string (required by list_*)"},
    };
    for (const auto& c : cases) {
        CameraPluginApi t = FullCamera();
        for (size_t offset : c.nulls) NullSlot(t, offset);
        t.struct_size = c.size;
        EXPECT_EQ(ValidateCameraApi(t), c.reason) << "size " << c.size;
    }
}

TEST(PluginSlotPresent, NeedsTheWholeSlotInsideTheUsableSize) {
    CameraPluginApi t = FullCamera();
    // With 47 bytes the slot at 32 ends at 40 and fits, while the one at 40 would end at 48.
    t.struct_size = 47;
    EXPECT_TRUE(PluginSlotPresent(&t, sizeof t, 32));
    EXPECT_FALSE(PluginSlotPresent(&t, sizeof t, 40));
    // A plug-in may claim more than the host knows; the smaller of both sizes counts. The slot at
    // 112 ends at 120, so it fits a host size of 120 but not one of 112.
    t.struct_size = 500;
    EXPECT_TRUE(PluginSlotPresent(&t, sizeof t, 112));
    EXPECT_FALSE(PluginSlotPresent(&t, 112, 112));  // beyond the host's size
}

TEST(PluginApiHeader, CompilesAsCWithTheSameLayout) {
    // 120 is the 8-byte header plus 14 slots of 8 bytes, the size the offsets above depend on.
    EXPECT_EQ(vt_plugin_api_c_table_size(), 120);
}

}  // namespace
