// The host's video exporter service, over a scripted table and over the real
// libav exporter.
#include "plugins/host/video_exporter.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace {

// A scripted exporter: records its calls, answers as told.
struct Script {
    // Calls in the order they arrive, so tests can check both what reached the plug-in and what
    // did not.
    std::vector<std::string> calls;
    PluginStatus begin_status = PLUGIN_OK;
    const char* begin_error = nullptr;
    std::string last_error;
    // A shallow copy: its path still points at the caller's text and may be read only while that
    // text lives.
    VideoEventDesc desc{};
    VideoExportFrame frame{};
} script;

// Only its address is used, as a non-null context; the scripted functions keep their state in the
// global script.
int kContext;

PluginStatus Create(void** out) {
    script.calls.push_back("create");
    *out = &kContext;
    return PLUGIN_OK;
}
void Destroy(void*) {
    script.calls.push_back("destroy");
}
// Not recorded in calls, so the service may ask for the text without upsetting the expected lists.
// The pointer holds until last_error changes.
const char* LastError(void*) {
    return script.last_error.c_str();
}
PluginStatus Configure(void*, const char* json) {
    script.calls.push_back(std::string("configure ") + json);
    return std::string(json) == "bad" ? PLUGIN_INVALID_ARGUMENT : PLUGIN_OK;
}
// Fills in the path and type even when told to fail, so status and error text can be scripted
// separately. It writes through out unchecked, so the service must pass a record.
PluginStatus Begin(void*, const VideoEventDesc* desc, VideoEventOutput* out) {
    script.calls.push_back("begin");
    script.desc = *desc;
    out->path = "clip.mp4";
    out->mime_type = "video/mp4";
    out->error = script.begin_error;
    return script.begin_status;
}
PluginStatus Write(void*, const VideoExportFrame* frame) {
    script.calls.push_back("write");
    script.frame = *frame;
    return PLUGIN_OK;
}
void Abort(void*) {
    script.calls.push_back("abort");
}

// Resets the script, so call it before setting any answers; a status set earlier would be lost. It
// fills in no end_event, so a scripted test must not get as far as ending an event.
VideoExporterPluginEntry ScriptedEntry() {
    script = Script{};
    VideoExporterPluginEntry entry;
    entry.type = "SCRIPT";
    entry.table.create = Create;
    entry.table.destroy = Destroy;
    entry.table.get_last_error = LastError;
    entry.table.configure = Configure;
    entry.table.begin_event = Begin;
    entry.table.write_frame = Write;
    entry.table.abort_event = Abort;
    return entry;
}

TEST(VideoExporterService, NotReadyWithoutConfigureAndNoPluginCall) {
    VideoExporterPluginEntry entry = ScriptedEntry();
    VideoExporter exporter;
    exporter.SetBackend(&entry);
    VideoExportResult result;
    EXPECT_FALSE(exporter.BeginEvent(VideoExportRequest{}, &result));
    EXPECT_EQ(result.error, "video exporter not ready");
    EXPECT_FALSE(exporter.WriteFrame(nullptr, 0, 0));
    EXPECT_FALSE(exporter.EndEvent(&result));
    // Setting the backend creates nothing: the context first comes into being in Configure.
    EXPECT_TRUE(script.calls.empty());
}

TEST(VideoExporterService, ConfigureFailuresAreLoggedAndLeaveItNotReady) {
    LogCapture log;
    VideoExporter none;
    EXPECT_FALSE(none.Configure("{}"));
    VideoExporterPluginEntry entry = ScriptedEntry();
    VideoExporter exporter;
    exporter.SetBackend(&entry);
    // Set after ScriptedEntry, which would have wiped it.
    script.last_error = "nope";
    EXPECT_FALSE(exporter.Configure("bad"));
    EXPECT_THAT(log.With("error|"),
                testing::ElementsAre("VideoExporter: no backend set", "VideoExporter: configure failed: nope"));
    // Abort is still passed on to a context that exists.
    exporter.AbortEvent();
    // There is no destroy in the list: a failed configure keeps the context it created.
    EXPECT_THAT(script.calls, testing::ElementsAre("create", "configure bad", "abort"));
}

TEST(VideoExporterService, EventRecordsAndErrorFallback) {
    VideoExporterPluginEntry entry = ScriptedEntry();
    VideoExporter exporter;
    exporter.SetBackend(&entry);
    ASSERT_TRUE(exporter.Configure("{}"));
    VideoExportRequest request;
    request.output_base = "/data/ev";
    request.fps = 12.5;
    request.width = 640;
    request.height = 480;
    request.color = 1;
    request.camera_id = 3;
    request.event_id = 9;
    request.event_time = 1700000000.25;
    VideoExportResult result;
    ASSERT_TRUE(exporter.BeginEvent(request, &result));
    EXPECT_STREQ(script.desc.path, "/data/ev");
    EXPECT_EQ(script.desc.format, 1);
    EXPECT_EQ(script.desc.camera_id, 3);
    EXPECT_EQ(script.desc.event_id, 9);
    // Exact comparison works because a quarter is exact in a double. Passing the time through a
    // float would drop the .25.
    EXPECT_EQ(script.desc.event_time, 1700000000.25);
    EXPECT_EQ(result.path, "clip.mp4");
    EXPECT_EQ(result.mime_type, "video/mp4");

    // Four bytes are enough because the scripted Write keeps the pointer and never reads the
    // samples.
    uint8_t pixels[4] = {};
    EXPECT_TRUE(exporter.WriteFrame(pixels, 1920, 1700000000.25));
    // Compares addresses: the service hands on the caller's buffer without copying it.
    EXPECT_EQ(script.frame.data, pixels);
    EXPECT_EQ(script.frame.stride, 1920);
    EXPECT_EQ(script.frame.reserved, 0);

    // A failure with its own text, then one without: the context's text stands in.
    script.begin_status = PLUGIN_FAILED;
    script.begin_error = "disk full";
    // The event above is still open, yet the service passes this begin on and reports the
    // plug-in's answer.
    EXPECT_FALSE(exporter.BeginEvent(request, &result));
    EXPECT_EQ(result.error, "disk full");
    script.begin_error = nullptr;
    script.last_error = "from get_last_error";
    EXPECT_FALSE(exporter.BeginEvent(request, &result));
    EXPECT_EQ(result.error, "from get_last_error");
    exporter.Destroy();
    EXPECT_EQ(script.calls.back(), "destroy");
}

// A first start has no camera and so no options: the exporter's defaults,
// not a configuration error.
TEST(VideoExporterService, EmptyOptionsMeanTheExporterDefaults) {
    // Declared before the exporter so that it is destroyed after it: the exporter works through an
    // entry looked up in this manager.
    PluginManager manager;
    LoadLibavPlugins(manager);
    VideoExporter exporter;
    exporter.SetBackend(FindPluginEntry(manager.video_exporter, "LIBAV"));
    // The same exporter is configured three times in a row, so a repeated Configure has to work
    // too.
    for (const char* options : {"", " \n", "{}"}) {
        EXPECT_TRUE(exporter.Configure(options)) << "'" << options << "': " << exporter.ErrorText();
    }
    // Only blank text stands for the defaults; malformed text is still an error.
    EXPECT_FALSE(exporter.Configure("not json"));
    exporter.Destroy();
}

// Gray frames through the service and the real exporter: a clip that plays
// back whole; end without an event reports the plug-in's text.
TEST(VideoExporterService, WritesAClipThroughTheLibavExporter) {
    TempDir dir;
    PluginManager manager;
    LoadLibavPlugins(manager);
    VideoExporter exporter;
    exporter.SetBackend(FindPluginEntry(manager.video_exporter, "LIBAV"));
    ASSERT_TRUE(exporter.Configure(R"({"crf":28})"));
    VideoExportRequest request;
    request.output_base = dir / "event";
    request.fps = 25;
    request.width = 64;
    request.height = 48;
    ASSERT_TRUE(exporter.BeginEvent(request));
    std::vector<uint8_t> gray(64 * 48);
    for (int i = 0; i < 10; ++i) {
        // Flat pictures at levels 0, 20 and so on up to 180, so no two frames are alike.
        std::fill(gray.begin(), gray.end(), static_cast<uint8_t>(i * 20));
        ASSERT_TRUE(exporter.WriteFrame(gray.data(), 64, 0)) << exporter.ErrorText();
    }
    VideoExportResult result;
    ASSERT_TRUE(exporter.EndEvent(&result)) << result.error;
    EXPECT_EQ(result.path, dir / "event.mp4");
    EXPECT_EQ(FfmpegFrameCount(result.path), 10);
    // The first EndEvent closed the event, but the exporter stays configured. The refusal
    // therefore comes from the plug-in and not from the service's own readiness check.
    EXPECT_FALSE(exporter.EndEvent(&result));
    EXPECT_EQ(result.error, "no active event");
    exporter.Destroy();
}

// Gray frames come back from the clip at their own levels, as gray: dark,
// middle and bright levels keep their place in the video range, and the
// chroma stays neutral. Nearly lossless, so only the conversion shows.
TEST(VideoExporterService, GrayFramesKeepTheirLevelsInTheClip) {
    TempDir dir;
    PluginManager manager;
    LoadLibavPlugins(manager);
    VideoExporter exporter;
    exporter.SetBackend(FindPluginEntry(manager.video_exporter, "LIBAV"));
    ASSERT_TRUE(exporter.Configure(R"({"crf":0})"));
    constexpr int kWidth = 64, kHeight = 48, kStride = 80, kFrames = 3;
    VideoExportRequest request;
    request.output_base = dir / "event";
    request.fps = 25;
    request.width = kWidth;
    request.height = kHeight;
    ASSERT_TRUE(exporter.BeginEvent(request));
    // Bands of 16 columns at 0, 40, 200 and 255; the padding past the width is never shown.
    const uint8_t levels[4] = {0, 40, 200, 255};
    // The padding value 99 lies more than 3 from every band level, so a padding byte shown as a
    // pixel fails the check below.
    std::vector<uint8_t> gray(kStride * kHeight, 99);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) gray[y * kStride + x] = levels[x / 16];
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(exporter.WriteFrame(gray.data(), kStride, 0)) << exporter.ErrorText();
    VideoExportResult result;
    ASSERT_TRUE(exporter.EndEvent(&result)) << result.error;
    exporter.Destroy();

    const std::string raw = dir / "back.rgb";
    ASSERT_TRUE(
        RunTool("ffmpeg", {"-y", "-loglevel", "error", "-i", result.path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}));
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Raw video has no header, so the size alone proves the frame count: 3 * 64 * 48 * 3 = 27648
    // bytes.
    ASSERT_EQ(back.size(), size_t(kFrames) * kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c) {
                // Indexes the first frame only, with packed rows of 64 pixels and no stride.
                const int got = back[(size_t(y) * kWidth + x) * 3 + c];
                // Video range has fewer steps than 256, so rounding can shift a level: 40 is
                // stored as 16 + 40 * 219 / 255, about 50, and comes back as 39.6. Checking each
                // channel against the same gray also catches a colour tint.
                ASSERT_NEAR(got, levels[x / 16], 3) << "x " << x << " y " << y << " channel " << c;
            }
}

}  // namespace
