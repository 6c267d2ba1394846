// The host's video reader client, over scripted readers and the real libav reader.
#include "plugins/host/video_reader_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

using ::testing::ElementsAre;

namespace {

// Scripted readers: what open answers, what fps says, the frame read returns.
struct Reader {
    // Status the scripted open returns. The table functions read the Reader through ctx at call
    // time, so a test can change it between two calls on the same client.
    PluginStatus open_status = PLUGIN_OK;
    double fps = 30;
    VideoReaderFrame frame{};
    PluginStatus read_status = PLUGIN_OK;
    // Handed out by get_last_error as a bare c_str(), so the pointer stays good just until this
    // string is changed.
    std::string error;
    // Counts attempts, failed ones included, which lets a test prove that a reader was left alone.
    int opens = 0;
};
// These are globals because their addresses are template arguments of Scripted, which need static
// storage. State outlives a test, so the tests that use them start by assigning a new Reader{}.
Reader reader_a;
Reader reader_b;

// The table holds plain function pointers, so its lambdas may not capture. The reader is therefore
// a template argument: create can name R directly and passes it out as the context, and the
// functions that need the reader cast ctx back.
template <Reader* R>
VideoReaderPluginEntry Scripted(const std::string& type) {
    VideoReaderPluginEntry entry;
    entry.type = type;
    entry.table.create = [](void** out) -> PluginStatus {
        *out = R;
        return PLUGIN_OK;
    };
    // Nothing to free, since the context is a global Reader.
    entry.table.destroy = [](void*) {};
    entry.table.close = [](void*) {};
    entry.table.get_last_error = [](void* ctx) { return static_cast<Reader*>(ctx)->error.c_str(); };
    entry.table.open = [](void* ctx, const char*, const char*) {
        auto* r = static_cast<Reader*>(ctx);
        ++r->opens;
        return r->open_status;
    };
    entry.table.read_frame = [](void* ctx, VideoReaderFrame* out) {
        auto* r = static_cast<Reader*>(ctx);
        *out = r->frame;
        return r->read_status;
    };
    // The fixed 4 x 2 size matches the frames that the read test builds.
    entry.table.width = [](void*) { return 4; };
    entry.table.height = [](void*) { return 2; };
    entry.table.fps = [](void* ctx) { return static_cast<Reader*>(ctx)->fps; };
    return entry;
}

// Reduces a selection to its type names, keeping the order, so that one matcher checks both
// content and ranking.
std::vector<std::string> Types(const std::vector<const VideoReaderPluginEntry*>& entries) {
    std::vector<std::string> out;
    for (const auto* e : entries) out.push_back(e->type);
    return out;
}

// With no request, LIBAV comes first, then OPENCV, then the rest by name. A requested type yields
// that entry alone, and an unknown one yields nothing instead of a substitute.
TEST(VideoReaderSelection, PreferenceOrderAndRequestedType) {
    VideoReaderRegistry registry;
    for (const char* type : {"ZED", "LIBAV", "ALPHA", "OPENCV"}) registry[type].type = type;
    EXPECT_THAT(Types(SelectVideoReaderPlugin(registry, "")), ElementsAre("LIBAV", "OPENCV", "ALPHA", "ZED"));
    EXPECT_THAT(Types(SelectVideoReaderPlugin(registry, "ZED")), ElementsAre("ZED"));
    EXPECT_TRUE(SelectVideoReaderPlugin(registry, "NONE").empty());
}

TEST(VideoReaderClientOpen, MissingReadersAndFallback) {
    VideoReaderRegistry empty;
    VideoReaderClient client(empty);
    EXPECT_FALSE(client.Open("v.mp4", "", ""));
    EXPECT_EQ(client.Error(), "no video reader plugin is loaded");

    reader_a = Reader{};
    reader_b = Reader{};
    VideoReaderRegistry registry;
    registry["LIBAV"] = Scripted<&reader_a>("LIBAV");
    VideoReaderClient only_libav(registry);
    EXPECT_FALSE(only_libav.Open("v.mp4", "", "OPENCV"));
    EXPECT_EQ(only_libav.Error(), "requested video reader plugin is not loaded: OPENCV");
    // No open was attempted: a named reader that is absent does not fall back to the one that is
    // loaded.
    EXPECT_EQ(reader_a.opens, 0);

    registry["OTHER"] = Scripted<&reader_b>("OTHER");
    // With both readers failing, each is tried once in preference order, and the text that remains
    // is that of the last one tried.
    reader_a.open_status = PLUGIN_FAILED;
    reader_a.error = "libav says no";
    reader_b.open_status = PLUGIN_FAILED;
    reader_b.error = "other says no";
    VideoReaderClient client2(registry);
    EXPECT_FALSE(client2.Open("v.mp4", "", ""));
    EXPECT_EQ(reader_a.opens, 1);
    EXPECT_EQ(reader_b.opens, 1);
    EXPECT_EQ(client2.Error(), "other says no");
    EXPECT_FALSE(client2.IsOpen());

    // reader_a still fails, so this open succeeds through OTHER. Its fps of 0 is not passed on;
    // the client reports 25 instead.
    reader_b.open_status = PLUGIN_OK;
    reader_b.fps = 0;
    ASSERT_TRUE(client2.Open("v.mp4", "", ""));
    EXPECT_EQ(client2.Fps(), 25.0);
    EXPECT_EQ(client2.Width(), 4);
}

TEST(VideoReaderClientRead, MalformedFramesEndAndCopies) {
    reader_a = Reader{};
    VideoReaderRegistry registry;
    registry["LIBAV"] = Scripted<&reader_a>("LIBAV");
    VideoReaderClient client(registry);
    ASSERT_TRUE(client.Open("v.mp4", "{}", ""));
    // Two rows of 13 bytes: 4 pixels x 3 bytes = 12, plus one padding byte. The twelve listed
    // values fill the pixels of row 0 and the remaining bytes are zero.
    uint8_t pixels[2 * 13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Image image;

    struct Bad {
        const char* what;
        int32_t format;
        int32_t stride;
    };
    // One field is wrong at a time: an unsupported format with a good stride, then format 0 with
    // stride 11, one byte short of the 12 that a 4-pixel row needs.
    for (const Bad& c : {Bad{"format 1", 1, 12}, Bad{"stride 3w-1", 0, 11}}) {
        SCOPED_TRACE(c.what);
        reader_a.frame = VideoReaderFrame{pixels, c.stride, 4, 2, 0, 0.0, c.format, 0};
        EXPECT_EQ(client.ReadFrame(image), VideoReaderClient::kFailed);
        EXPECT_EQ(client.Error(), "video reader returned malformed frame");
        EXPECT_TRUE(image.Empty());
    }

    // A stride above 12 is accepted as row padding. Byte 11 of row 0 is the last blue value, 12,
    // and success clears the text left by the malformed frames.
    reader_a.frame = VideoReaderFrame{pixels, 13, 4, 2, 0, 0.0, 0, 0};
    ASSERT_EQ(client.ReadFrame(image), VideoReaderClient::kFrame);
    EXPECT_EQ(image.format, ImageFormatRgb24);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.Row(0)[11], 12);
    EXPECT_EQ(client.Error(), "");

    // The scripted error text is empty here, so the client supplies its own general message.
    reader_a.read_status = PLUGIN_FAILED;
    EXPECT_EQ(client.ReadFrame(image), VideoReaderClient::kFailed);
    EXPECT_EQ(client.Error(), "video reader frame read failed");

    // The end is not an error: the image is emptied and the text of the failed read before it is
    // cleared.
    reader_a.read_status = PLUGIN_END_OF_STREAM;
    EXPECT_EQ(client.ReadFrame(image), VideoReaderClient::kEnd);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(client.Error(), "");
}

// The real reader: every frame of a generated clip arrives as an Rgb24 image.
TEST(VideoReaderClientRead, ReadsAGeneratedFileThroughTheLibavReader) {
    TempDir dir;
    const std::string path = dir / "clip.mp4";
    MakeH264(path, 72, 40, 9);
    PluginManager manager;
    LoadLibavPlugins(manager);
    VideoReaderClient client(manager.video_reader);
    ASSERT_TRUE(client.Open(path, "", "")) << client.Error();
    EXPECT_EQ(client.Width(), 72);
    EXPECT_EQ(client.Fps(), 25.0);
    Image image;
    int frames = 0;
    // The loop stops on a failure as well as at the end, so the empty error text checked below is
    // what tells the two apart.
    while (client.ReadFrame(image) == VideoReaderClient::kFrame) {
        ++frames;
        EXPECT_EQ(image.width, 72u);
        EXPECT_EQ(image.height, 40u);
    }
    EXPECT_EQ(frames, 9);
    EXPECT_EQ(client.Error(), "");
    // The same client is used again after reaching the end; the failed open reports the message of
    // the reader plug-in.
    EXPECT_FALSE(client.Open((dir / "missing.mp4"), "", ""));
    EXPECT_EQ(client.Error(), "avformat_open_input failed: No such file or directory");
}

}  // namespace
