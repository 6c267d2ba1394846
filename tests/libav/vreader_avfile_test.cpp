// The libav video reader plug-in, loaded as the real library.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugins/vreader_avfile/libav_video_reader.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

using ::testing::StartsWith;

namespace {

// Gives each test its own plug-in context. Members are initialized in declaration order, so
// plugin_ has to stay above entry_, api_ and ctx_, which are taken from it.
class LibavReader : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use api_ and ctx_
    // without checking them. A non-null ctx also implies that the entry was found.
    void SetUp() override { ASSERT_NE(plugin_.ctx, nullptr); }
    std::string Error() { return plugin_.Error(); }

    TempDir dir_;
    LibavPlugin<VideoReaderPluginApi> plugin_;
    const PluginEntry<VideoReaderPluginApi>* entry_ = plugin_.entry;
    const VideoReaderPluginApi* api_ = plugin_.api;
    // A reference to the pointer inside plugin_, whose destructor destroys the context; the tests
    // must not destroy it themselves.
    void*& ctx_ = plugin_.ctx;
};

// Every frame in order with its presentation time, then the end, again and again.
TEST_F(LibavReader, FramesAndTimestampsThenEnd) {
    const std::string path = dir_ / "clip.mp4";
    MakeH264(path, 80, 48, 12);
    ASSERT_EQ(api_->open(ctx_, path.c_str(), "{}"), PLUGIN_OK) << Error();
    EXPECT_EQ(api_->width(ctx_), 80);
    EXPECT_EQ(api_->height(ctx_), 48);
    EXPECT_DOUBLE_EQ(api_->fps(ctx_), 25.0);
    VideoReaderFrame frame{};
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(api_->read_frame(ctx_, &frame), PLUGIN_OK) << i << ": " << Error();
        // At 25 pictures per second the step is 0.04 s, so picture 11 is due at 0.44 s. The clip
        // has B-frames, stored out of display order, so evenly rising times also show that
        // pictures come out reordered.
        EXPECT_NEAR(frame.time, i * 0.04, 1e-9);
        EXPECT_EQ(frame.width, 80);
        // Packed RGB without row padding: 80 x 3 = 240.
        EXPECT_EQ(frame.stride, 240);
        EXPECT_EQ(frame.format, 0);
    }
    // The end is a lasting state: a second read gives the same answer. The frame still holds the
    // last picture's pointer before the first of these reads, so the null check shows that the
    // reader resets it.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(api_->read_frame(ctx_, &frame), PLUGIN_END_OF_STREAM);
        EXPECT_EQ(frame.data, nullptr);
        EXPECT_EQ(Error(), "");
    }
}

// A stream whose frame size changes: records of the new size, width and height follow.
TEST_F(LibavReader, SizeChangeMidStream) {
    const std::string a = dir_ / "a.ts";
    const std::string b = dir_ / "b.ts";
    // MPEG-TS is a run of self-contained packets, so two such files can be joined byte by byte;
    // MP4, with its index, could not.
    MakeVideo(a, 128, 72, 5, "25", {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"});
    MakeVideo(b, 64, 48, 5, "25", {"-c:v", "libx264", "-preset", "ultrafast", "-f", "mpegts"});
    const std::string joined = dir_ / "joined.ts";
    {
        // The block closes the stream, which flushes the joined file before the reader opens it.
        std::ofstream out(joined, std::ios::binary);
        out << std::ifstream(a, std::ios::binary).rdbuf() << std::ifstream(b, std::ios::binary).rdbuf();
    }
    ASSERT_EQ(api_->open(ctx_, joined.c_str(), "{}"), PLUGIN_OK) << Error();
    std::vector<int> widths;
    VideoReaderFrame frame{};
    while (api_->read_frame(ctx_, &frame) == PLUGIN_OK) {
        widths.push_back(frame.width);
        EXPECT_EQ(frame.stride, frame.width * 3);
    }
    // Five pictures of each size, none lost at the join. The stride check in the loop shows that
    // the row length follows the size too.
    EXPECT_EQ(widths, std::vector<int>({128, 128, 128, 128, 128, 64, 64, 64, 64, 64}));
    EXPECT_EQ(api_->width(ctx_), 64);
    EXPECT_EQ(api_->height(ctx_), 48);
}

// Audio packets are skipped; a full-range MJPEG keeps its levels.
TEST_F(LibavReader, SkipsAudioAndKeepsFullRange) {
    const std::string path = dir_ / "av.mkv";
    // The source is flat gray 0x14, which is 20, next to a sine tone whose packets share the file
    // with the pictures.
    ASSERT_TRUE(RunTool("ffmpeg", {"-y",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=c=0x141414:size=64x48:rate=25",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=440",
                                   "-frames:v",
                                   "6",
                                   "-t",
                                   "0.24",
                                   "-c:v",
                                   "mjpeg",
                                   "-pix_fmt",
                                   "yuvj420p",
                                   "-q:v",
                                   "2",
                                   "-c:a",
                                   "pcm_s16le",
                                   path}));
    ASSERT_EQ(api_->open(ctx_, path.c_str(), "{}"), PLUGIN_OK) << Error();
    int frames = 0;
    VideoReaderFrame frame{};
    while (api_->read_frame(ctx_, &frame) == PLUGIN_OK) {
        ++frames;
        // Row 24, column 32 is the middle of the 64 x 48 picture, and x 3 turns the pixel index
        // into a byte offset. Limited-range expansion would give (20 - 16) x 255 / 219, about 4.7,
        // well outside the tolerance of 3.
        EXPECT_NEAR(frame.data[(24 * 64 + 32) * 3], 20, 3);  // read as limited range it would be near 5
    }
    EXPECT_EQ(frames, 6);
}

TEST_F(LibavReader, StatusAndTextTable) {
    const std::string clip = dir_ / "clip.mp4";
    MakeH264(clip, 32, 32, 3);
    const std::string text = dir_ / "notes.txt";
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // it is opened.
    std::ofstream(text) << "not a video at all\n";
    struct Case {
        std::string path;
        PluginStatus status;
        std::string text;
    };
    // The cases share one context, so each error text has to replace the one before it.
    for (const Case& c :
         {Case{"", PLUGIN_INVALID_ARGUMENT, "invalid video path"},
          Case{dir_ / "missing.mp4", PLUGIN_FAILED, "avformat_open_input failed: No such file or directory"},
          Case{text, PLUGIN_FAILED, "avformat_open_input failed: Invalid data found when processing input"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(api_->open(ctx_, c.path.c_str(), "{}"), c.status);
        EXPECT_EQ(Error(), c.text);
    }
    VideoReaderFrame frame{};
    EXPECT_EQ(api_->read_frame(ctx_, &frame), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "reader is not open");
    // Nothing is open at this point either, yet the message is about the arguments: the null frame
    // is checked before the open state.
    EXPECT_EQ(api_->read_frame(ctx_, nullptr), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid reader read_frame arguments");

    // An empty path leaves an open video readable; a failing path closes it.
    ASSERT_EQ(api_->open(ctx_, clip.c_str(), "{}"), PLUGIN_OK);
    EXPECT_EQ(api_->open(ctx_, "", "{}"), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(api_->read_frame(ctx_, &frame), PLUGIN_OK);
    EXPECT_EQ(api_->open(ctx_, (dir_ / "missing.mp4").c_str(), "{}"), PLUGIN_FAILED);
    EXPECT_EQ(api_->read_frame(ctx_, &frame), PLUGIN_INVALID_ARGUMENT);
    // After the failed open the width drops to 0 while fps stays at its default of 25. A null
    // context is a separate case and gives 0 for both.
    EXPECT_EQ(api_->width(ctx_), 0);
    EXPECT_DOUBLE_EQ(api_->fps(ctx_), 25.0);
    EXPECT_EQ(api_->width(nullptr), 0);
    EXPECT_DOUBLE_EQ(api_->fps(nullptr), 0.0);
}

// Calls the resize helper directly, as a huge size is impractical to reach through a real video.
// 715827883 x 3 = 2147483649, just past the largest 32-bit int, 2147483647, so the stride could
// not be stored. A zero width is refused as well.
TEST(LibavReaderOutput, RefusesSizesBeyondItsStride) {
    LibavVideoReader reader;
    EXPECT_FALSE(ResizeReaderOutput(reader, 715827883, 1));
    EXPECT_FALSE(ResizeReaderOutput(reader, 0, 10));
    EXPECT_TRUE(ResizeReaderOutput(reader, 640, 480));
    EXPECT_EQ(reader.stride, 1920);
    EXPECT_EQ(reader.output.size(), 1920u * 480u);
}

}  // namespace
