// The libav clip exporter plug-in, loaded as the real library.
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so configuration and open events in one test's
// context do not carry over to the next.
class LibavExporter : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, which would otherwise call the plug-in with a null
    // context.
    void SetUp() override { ASSERT_NE(plugin_.ctx, nullptr); }
    std::string Error() { return plugin_.Error(); }

    // The returned path points into base_, so a descriptor is good only until the next Desc call
    // or the end of the fixture. Finish with one before making another.
    VideoEventDesc Desc(const std::string& base, int format, double fps = 25) {
        base_ = base;
        VideoEventDesc desc{};
        desc.path = base_.c_str();
        desc.fps = fps;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.format = format;
        return desc;
    }
    // A moving gradient, gray or BGR, with rows padded past their pixels.
    std::vector<uint8_t> Picture(int format, int index, int stride) {
        // Format 1 takes three bytes a pixel and format 0 takes one, so a row is 288 or 96 bytes.
        const int channels = format == 1 ? 3 : 1;
        // A stride below the row length (a refused frame) still stays inside the buffer.
        std::vector<uint8_t> pixels(static_cast<size_t>(stride) * (kHeight - 1) + kWidth * channels, 0);
        // With a short stride the rows overlap and later ones overwrite earlier ones. At stride
        // 287 in BGR the last byte written is 63 * 287 + 287 = 18368, the final index of the
        // 18369-byte buffer.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth * channels; ++x)
                pixels[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>((x + y + 4 * index) & 0xFF);
        return pixels;
    }
    // The samples live only for this call, so the plug-in must be done with them when write_frame
    // returns. The status is handed back unchecked, because some tests expect a refusal.
    PluginStatus Write(int format, int index, int stride) {
        std::vector<uint8_t> pixels = Picture(format, index, stride);
        VideoExportFrame frame{};
        frame.data = pixels.data();
        frame.stride = stride;
        return api_->write_frame(ctx_, &frame);
    }

    static constexpr int kWidth = 96;
    static constexpr int kHeight = 64;
    // Declared before plugin_ and so destroyed after it: the directory outlasts the plug-in that
    // writes into it.
    TempDir dir_;
    LibavPlugin<VideoExporterPluginApi> plugin_;
    // These members are initialised from plugin_, so they must stay below it.
    const PluginEntry<VideoExporterPluginApi>* entry_ = plugin_.entry;
    const VideoExporterPluginApi* api_ = plugin_.api;
    // A reference, not a copy: a test that destroys the context and sets this to null clears
    // plugin_.ctx as well.
    void*& ctx_ = plugin_.ctx;
    std::string base_;
};

// A clip from gray and from BGR frames plays back with every frame, at the
// event's size, and lasts all its frames (the last one included).
TEST_F(LibavExporter, ClipPlaysBackWithEveryFrame) {
    // Both formats run in the same context, so the second pass also shows that a new event can
    // begin after one has ended.
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string base = dir_ / ("event" + std::to_string(format));
        VideoEventDesc desc = Desc(base, format);
        VideoEventOutput out{};
        ASSERT_EQ(api_->begin_event(ctx_, &desc, &out), PLUGIN_OK) << Error();
        ASSERT_NE(out.path, nullptr);
        EXPECT_EQ(std::string(out.path), base + ".mp4");
        EXPECT_EQ(std::string(out.mime_type), "video/mp4");
        EXPECT_EQ(out.error, nullptr);
        // Seven bytes of padding make the stride 103 for gray and 295 for BGR. An exporter that
        // took rows as packed would shear the picture.
        const int stride = kWidth * (format == 1 ? 3 : 1) + 7;
        for (int i = 0; i < 30; ++i) ASSERT_EQ(Write(format, i, stride), PLUGIN_OK) << Error();
        ASSERT_EQ(api_->end_event(ctx_, &out), PLUGIN_OK) << Error();
        EXPECT_EQ(std::string(out.path), base + ".mp4");
        EXPECT_EQ(out.error, nullptr);

        StreamFacts facts = ProbeVideo(base + ".mp4");
        EXPECT_EQ(facts.codec, "h264");
        EXPECT_EQ(facts.frames, 30);
        EXPECT_EQ(facts.width, kWidth);
        EXPECT_EQ(facts.height, kHeight);
        EXPECT_EQ(facts.frame_rate, "25/1");
        // 30 frames at 25 per second last 1.2 s. If the last frame had no duration the clip would
        // report 29 / 25 = 1.16 s, far outside the tolerance.
        EXPECT_NEAR(facts.duration, 30 / 25.0, 1e-3);
    }
}

// The same abort call has two outcomes: during an event it deletes the file, and after end_event
// it must leave the finished one alone. The null output pointers show that callers may do without
// the result record.
TEST_F(LibavExporter, AbortRemovesThePartialFileButKeepsAFinishedClip) {
    VideoEventDesc desc = Desc(dir_ / "partial", 0);
    ASSERT_EQ(api_->begin_event(ctx_, &desc, nullptr), PLUGIN_OK) << Error();
    ASSERT_EQ(Write(0, 0, kWidth), PLUGIN_OK);
    ASSERT_TRUE(fs::exists(dir_ / "partial.mp4"));
    api_->abort_event(ctx_);
    EXPECT_FALSE(fs::exists(dir_ / "partial.mp4"));

    desc = Desc(dir_ / "finished", 0);
    ASSERT_EQ(api_->begin_event(ctx_, &desc, nullptr), PLUGIN_OK);
    ASSERT_EQ(Write(0, 0, kWidth), PLUGIN_OK);
    ASSERT_EQ(api_->end_event(ctx_, nullptr), PLUGIN_OK);
    api_->abort_event(ctx_);
    EXPECT_TRUE(fs::exists(dir_ / "finished.mp4"));
    EXPECT_EQ(FfmpegFrameCount(dir_ / "finished.mp4"), 1);
}

// An event left open is never left behind as an unplayable file.
TEST_F(LibavExporter, OpenEventIsAbortedByANewBeginOrByDestroy) {
    VideoEventDesc first = Desc(dir_ / "first", 1);
    ASSERT_EQ(api_->begin_event(ctx_, &first, nullptr), PLUGIN_OK);
    ASSERT_EQ(Write(1, 0, kWidth * 3), PLUGIN_OK);
    // This reuses base_, so first.path must not be read from here on; its begin_event has already
    // returned.
    VideoEventDesc second = Desc(dir_ / "second", 1);
    ASSERT_EQ(api_->begin_event(ctx_, &second, nullptr), PLUGIN_OK);
    EXPECT_FALSE(fs::exists(dir_ / "first.mp4"));
    ASSERT_EQ(Write(1, 0, kWidth * 3), PLUGIN_OK);
    api_->destroy(ctx_);
    // Keeps the fixture from holding a pointer to the destroyed context.
    ctx_ = nullptr;
    EXPECT_FALSE(fs::exists(dir_ / "second.mp4"));
}

TEST_F(LibavExporter, RequestAndFrameChecks) {
    struct BadDesc {
        const char* what;
        double fps;
        int width;
        int format;
        bool null_path;
    };
    // Each case spoils one field of an otherwise valid request, so a refusal can only come from
    // that field.
    for (const BadDesc& c : {BadDesc{"fps 0", 0, kWidth, 0, false}, BadDesc{"fps -1", -1, kWidth, 0, false},
                             BadDesc{"width 0", 25, 0, 0, false}, BadDesc{"format 2", 25, kWidth, 2, false},
                             BadDesc{"no path", 25, kWidth, 0, true}}) {
        SCOPED_TRACE(c.what);
        VideoEventDesc desc = Desc(dir_ / "bad", c.format, c.fps);
        desc.width = c.width;
        if (c.null_path) desc.path = nullptr;
        // Filled with non-null text beforehand, so the null checks below prove that the plug-in
        // cleared the record and did not just leave it untouched.
        VideoEventOutput out{"x", "y", "z"};
        EXPECT_EQ(api_->begin_event(ctx_, &desc, &out), PLUGIN_INVALID_ARGUMENT);
        EXPECT_EQ(Error(), "invalid begin_event request");
        EXPECT_EQ(out.path, nullptr);
        EXPECT_EQ(out.error, nullptr);
    }

    // Every begin above was refused, so no event is open and even a well-formed frame is turned
    // down.
    EXPECT_EQ(Write(0, 0, kWidth), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid exporter frame");
    VideoEventOutput out{"x", "y", "z"};
    EXPECT_EQ(api_->end_event(ctx_, &out), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "no active event");
    EXPECT_EQ(out.path, nullptr);
    EXPECT_EQ(out.mime_type, nullptr);

    VideoEventDesc desc = Desc(dir_ / "strides", 1);
    ASSERT_EQ(api_->begin_event(ctx_, &desc, nullptr), PLUGIN_OK);
    // A BGR row needs 96 * 3 = 288 bytes; 287 is the largest stride that must fail.
    EXPECT_EQ(Write(1, 0, kWidth * 3 - 1), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "frame stride is smaller than image width");
    // Real data with stride 0 gets the general frame error, not the one about a stride that is too
    // small.
    VideoExportFrame zero{};
    std::vector<uint8_t> pixels(kWidth * 3 * kHeight);
    zero.data = pixels.data();
    EXPECT_EQ(api_->write_frame(ctx_, &zero), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid exporter frame");
    api_->abort_event(ctx_);
}

// A NaN rate passes the check and is written at 25 frames per second;
// fractional rates keep their exact ratio.
TEST_F(LibavExporter, FrameRates) {
    struct Case {
        double fps;
        const char* stored;
    };
    for (const Case& c : {Case{std::numeric_limits<double>::quiet_NaN(), "25/1"}, Case{30000.0 / 1001.0, "30000/1001"},
                          Case{0.5, "1/2"}}) {
        SCOPED_TRACE(c.stored);
        // All the cases write the same path, so each clip replaces the one before and must be
        // probed before the next begins.
        VideoEventDesc desc = Desc(dir_ / "rate", 0, c.fps);
        ASSERT_EQ(api_->begin_event(ctx_, &desc, nullptr), PLUGIN_OK) << Error();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(0, i, kWidth), PLUGIN_OK);
        ASSERT_EQ(api_->end_event(ctx_, nullptr), PLUGIN_OK);
        EXPECT_EQ(ProbeVideo(dir_ / "rate.mp4").frame_rate, c.stored);
    }
}

// The steps share one context and build on each other, so their order matters: the encoder chosen
// by one configure call decides what a later begin_event does.
TEST_F(LibavExporter, ConfigurationJson) {
    EXPECT_EQ(api_->configure(ctx_, R"({"crf":30})"), PLUGIN_OK);
    // The value must be a JSON number; a number in quotes is refused, not converted.
    EXPECT_EQ(api_->configure(ctx_, R"({"crf":"30"})"), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid exporter configuration json");
    EXPECT_EQ(api_->configure(ctx_, "{} // no comments"), PLUGIN_INVALID_ARGUMENT);
    // Valid JSON, but the configuration has to be an object.
    EXPECT_EQ(api_->configure(ctx_, "[1]"), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(api_->configure(ctx_, nullptr), PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "invalid exporter configure arguments");

    // Keys before the failing one stay applied: the encoder is now mjpeg,
    // which refuses these settings (status 2, the encoder named).
    EXPECT_EQ(api_->configure(ctx_, R"({"encoder":"mjpeg","crf":"30"})"), PLUGIN_INVALID_ARGUMENT);
    VideoEventDesc desc = Desc(dir_ / "mjpeg", 0);
    VideoEventOutput out{};
    EXPECT_EQ(api_->begin_event(ctx_, &desc, &out), PLUGIN_UNSUPPORTED);
    EXPECT_THAT(Error(), StartsWith("avcodec_open2 failed for encoder mjpeg: "));
    // Here the request was valid and the encoder failed to open, so the record carries an error
    // text, while a request refused as invalid leaves it null.
    ASSERT_NE(out.error, nullptr);
    EXPECT_EQ(out.path, nullptr);
    EXPECT_EQ(std::string(out.mime_type), "video/mp4");

    // An unknown encoder name falls back to the build's H.264 encoder.
    EXPECT_EQ(api_->configure(ctx_, R"({"encoder":"no-such-encoder"})"), PLUGIN_OK);
    // The failed begin needs no abort before the next one. The descriptor is still usable because
    // Desc has not been called since.
    ASSERT_EQ(api_->begin_event(ctx_, &desc, nullptr), PLUGIN_OK) << Error();
    ASSERT_EQ(Write(0, 0, kWidth), PLUGIN_OK);
    ASSERT_EQ(api_->end_event(ctx_, nullptr), PLUGIN_OK);
    EXPECT_EQ(ProbeVideo(dir_ / "mjpeg.mp4").codec, "h264");
}

TEST_F(LibavExporter, OptionDescriptors) {
    const PluginOptionDescriptor* options = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(api_->get_options(&options, &count), PLUGIN_OK);
    // Fatal, because the checks below index up to options[3].
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(options[0].key, "encoder");
    // Defaults are JSON text, so a string default carries its own quotes.
    EXPECT_STREQ(options[0].default_json, "\"libx264\"");
    EXPECT_STREQ(options[1].key, "preset");
    EXPECT_EQ(options[1].flags, PLUGIN_OPTION_FLAG_ADVANCED);
    EXPECT_STREQ(options[2].key, "crf");
    EXPECT_EQ(options[2].max, 51);
    EXPECT_STREQ(options[3].key, "faststart");
    EXPECT_EQ(options[3].type, static_cast<uint32_t>(PLUGIN_OPTION_BOOL));
    EXPECT_EQ(api_->get_options(nullptr, &count), PLUGIN_INVALID_ARGUMENT);
}

}  // namespace
