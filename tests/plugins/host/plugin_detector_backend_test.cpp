// The plug-in detector back-end against real fixture detector plug-ins: the
// settings text, option override, mask, input formats and result copying.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/cam.h"
#include "capture/meteor_queue.h"
#include "capture/plugin_detector_backend.h"
#include "classifier_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/capture/cam_test_view.h"

namespace {

// Loads three detector plug-ins for each test and records the calls they receive. Tests make a
// back-end with Make, drive it, and then compare the recorded lines or the captured log.
class PluginDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"det_fixture", "det_plain", "det_broken"}) plugins.LoadPlugin(ClsFixture("det", file));
        // A failed assertion in SetUp skips the test body, so no test goes on to look up a type
        // that was not loaded.
        ASSERT_EQ(plugins.detector.size(), 3u);
    }
    // The type must belong to a loaded plug-in, because the lookup result is dereferenced
    // unchecked. A context is expected too, so the cases where creation fails build their back-end
    // without this helper.
    std::unique_ptr<PluginDetectorBackend> Make(const std::string& type, const std::string& options) {
        auto backend = std::make_unique<PluginDetectorBackend>(*FindPluginEntry(plugins.detector, type), options);
        EXPECT_NE(backend->context, nullptr);
        return backend;
    }
    // The settings text the plug-in received last.
    nlohmann::json Sent() {
        // With returns the matching lines with the prefix taken off, which leaves plain JSON to
        // parse here.
        std::vector<std::string> lines = record.With("configure ");
        EXPECT_FALSE(lines.empty());
        // An empty list gives a null JSON value, so the test reports the failure above instead of
        // reading a line that does not exist.
        return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
    }

    // Declared before plugins and therefore destroyed after it, so the recorder is still there
    // while the plug-ins are released.
    FixtureRecorder record;
    PluginManager plugins;
};

// The settings are grouped by the JSON type they must arrive as: 18 integers here, 4 booleans and
// 20 floating-point numbers below, 42 together. A setting added to the text or taken from it has
// to be changed in these lists too.
const std::vector<std::string> kIntegerKeys = {"AccumFrames",
                                               "BackgroundSabotageCountMax",
                                               "CalibrationScaleLevelMax",
                                               "DenoiseLevel",
                                               "DifferenceDxFeatureWeight",
                                               "DifferenceDyFeatureWeight",
                                               "DifferenceGrayFeatureWeight",
                                               "FrameBufferCount",
                                               "MaxDetectSize",
                                               "MotionChainLimit",
                                               "PersistenceSearchRadius",
                                               "SegmentationMergeBorder",
                                               "TrackingAveragingHalfRange",
                                               "TrackingTrajectoryMax",
                                               "UnlinearLimit",
                                               "brightThreshold",
                                               "objectsLimit",
                                               "regionWidthThresh"};
const std::vector<std::string> kBoolKeys = {"AccumBeforeBinarize", "DifferencePropagateForward",
                                            "DifferenceRoiMaskEnable", "StrictConnectivity"};
// These must be floating-point even when the value is whole: 45 has to be written as 45.0, or
// parsing would give an integer.
const std::vector<std::string> kNumberKeys = {"AdaptiveThreshK",
                                              "BackgroundGrowTime",
                                              "BackgroundStatUpdateTime",
                                              "BackgroundUpdateTime",
                                              "BboxDominance",
                                              "BboxMinRatio",
                                              "ClassificationShiftMin",
                                              "ClassificationTimeMin",
                                              "DurationLimit",
                                              "LinkAngleThreshold",
                                              "MaxDeviationRatio",
                                              "MinAspectRatio",
                                              "MinLength",
                                              "MotionChainHeadingTol",
                                              "PixelSpeedLimit",
                                              "SegmentationCreateThreshold",
                                              "SegmentationExpandCoefficient",
                                              "StabilityRegionAreaMax",
                                              "TrackingAdditionalLinking",
                                              "TrackingRemoveTime"};

TEST_F(PluginDetectorTest, SettingsTextCarriesExactlyTheFortyTwoSettings) {
    DetectorOptions options;
    // Sets at least one value of each JSON type. The checks at the end cover these and two
    // settings left at their defaults, DurationLimit and MotionChainHeadingTol.
    options.FrameBufferCount = 25;
    options.LinkAngleThreshold = 45.0f;
    options.StrictConnectivity = true;
    options.MaxDeviationRatio = 0.15f;
    options.shortTrackRescue = true;  // not sent, nor anything after BboxMinRatio
    options.diagnostics = true;
    options.source = "cam0";
    auto backend = Make("DETFX", "{}");
    backend->Configure(options, Image());
    const std::string text = record.With("configure ").at(0);
    nlohmann::json sent = nlohmann::json::parse(text);
    // Parsing and dumping again gives nlohmann's compact form with sorted keys, so equal text
    // proves that the plug-in received exactly this form.
    EXPECT_EQ(text, sent.dump());  // compact, keys ascending
    std::vector<std::string> keys;
    for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = kIntegerKeys;
    expected.insert(expected.end(), kBoolKeys.begin(), kBoolKeys.end());
    expected.insert(expected.end(), kNumberKeys.begin(), kNumberKeys.end());
    // The three lists are joined group by group, so they need sorting to match the key order of
    // the JSON object. Both orders go by character code, which puts brightThreshold after
    // UnlinearLimit.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected.size(), 42u);
    EXPECT_EQ(keys, expected);
    for (const std::string& k : kIntegerKeys) EXPECT_TRUE(sent[k].is_number_integer()) << k;
    for (const std::string& k : kBoolKeys) EXPECT_TRUE(sent[k].is_boolean()) << k;
    for (const std::string& k : kNumberKeys) EXPECT_TRUE(sent[k].is_number_float()) << k;
    EXPECT_EQ(sent["FrameBufferCount"], 25);
    EXPECT_EQ(sent["LinkAngleThreshold"].get<double>(), 45.0);
    // The float nearest to 0.15 is about 0.150000006 as a double. Comparing with the literal 0.15
    // would fail.
    EXPECT_EQ(sent["MaxDeviationRatio"].get<double>(), static_cast<double>(0.15f));  // widened, not re-rounded
    EXPECT_EQ(sent["StrictConnectivity"], true);
    EXPECT_EQ(sent["DurationLimit"].get<double>(), 10.0);
    EXPECT_EQ(sent["MotionChainHeadingTol"].get<double>(), -1.0);
}

TEST_F(PluginDetectorTest, CameraOptionsOverrideTheSettings) {
    struct Case {
        const char* name;
        std::string options;
        size_t keys;
        int frame_buffer;
        bool warned;
    };
    // A JSON object is merged over the settings: a known key replaces its value and an unknown one
    // is added, so "lens" makes 42 into 43. Empty text counts as no options and gives no warning.
    // Text that is not an object is dropped with one warning, and the settings go out unchanged
    // with the default of 20 buffered frames.
    const Case cases[] = {
        {"override_and_extra", R"({"FrameBufferCount":30,"lens":"wide"})", 43, 30, false},
        {"empty_text", "", 42, 20, false},
        {"not_an_object", "[1,2]", 42, 20, true},
        {"unparsable", "{oops", 42, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record.Clear();
        // Starts before the back-end is made, so a warning is caught whether it comes from
        // construction or from Configure.
        LogCapture log;
        auto backend = Make("DETFX", c.options);
        backend->Configure(DetectorOptions(), Image());
        nlohmann::json sent = Sent();
        EXPECT_EQ(sent.size(), c.keys);
        EXPECT_EQ(sent["FrameBufferCount"], c.frame_buffer);
        std::vector<std::string> warnings = log.With("warning|");
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].rfind("PluginDetectorBackend: ignoring invalid options for 'DETFX': ", 0), 0u)
                << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST_F(PluginDetectorTest, MaskIsPassedOnlyWhenItIsGray) {
    Image gray(6, 4, ImageFormatGray8);
    // Fills the visible pixels only. Row 0 holds 200, which is the value the plug-in must report
    // as the first mask byte.
    for (uint64_t y = 0; y < 4; ++y) std::fill(gray.Row(y), gray.Row(y) + 6, static_cast<uint8_t>(200 + y));
    Image bgr(6, 4, ImageFormatBgr24);
    auto backend = Make("DETFX", "{}");
    backend->Configure(DetectorOptions(), gray);
    // A colour mask is treated like no mask at all: the plug-in is still configured, but sees an
    // empty one. The same back-end is configured three times, so this also shows that the earlier
    // grey mask is not kept.
    backend->Configure(DetectorOptions(), bgr);
    backend->Configure(DetectorOptions(), Image());
    EXPECT_EQ(
        record.With("mask "),
        (std::vector<std::string>{"6x4 stride=" + std::to_string(gray.stride) + " first=200", "none 0x0", "none 0x0"}));
}

std::shared_ptr<FrameBundle> Bundle(int32_t format, int32_t width, int32_t height, int32_t stride, uint8_t first) {
    // For MJPEG the stride stands for the byte length of the compressed data, so the buffer is one
    // stride long whatever the height. Other formats need stride * height bytes, for example 24 *
    // 4 = 96 for the BGR frame.
    std::vector<uint8_t> bytes(static_cast<size_t>(stride) * (format == FrameFormat::MJPEG ? 1 : height), first);
    return MakeFrameBundle(bytes.data(), stride, width, height, format);
}

TEST_F(PluginDetectorTest, FramesArriveInTheFormTheFixtureAsksFor) {
    // 8x4 BGR frame of value 90: its grey is 90 too.
    auto bgr = [] { return Bundle(FrameFormat::BGR24, 8, 4, 24, 90); };
    // The stride of 10 is wider than the 8 pixels, so a frame passed on untouched can be told from
    // one that was copied into a new image.
    auto gray = [] { return Bundle(FrameFormat::GRAY8, 8, 4, 10, 60); };
    auto mjpeg = [] { return Bundle(FrameFormat::MJPEG, 8, 4, 333, 0xFF); };
    // Computed rather than written as numbers, because the row alignment is a property of the
    // image library.
    const int64_t bgr_stride = static_cast<int64_t>(AlignedStride(8, ImageFormatBgr24));
    const int64_t gray_stride = static_cast<int64_t>(AlignedStride(8, ImageFormatGray8));
    struct Case {
        const char* name;
        const char* type;
        int preference;
        std::shared_ptr<FrameBundle> frame;
        std::string expected;
    };
    // The preference decides the form: 0 asks for grey, 1 for BGR, and other answers, such as -1
    // or 7, take the frame as delivered. In the recorded lines format 0 is BGR, 4 is grey and 2 is
    // MJPEG. A grey frame that needs no conversion keeps its stride of 10, and MJPEG goes through
    // undecoded with its length as stride.
    const Case cases[] = {
        {"plain_bgr", "DETPLAIN", -1, bgr(), "format=0 stride=" + std::to_string(bgr_stride) + " size=8x4 first=90"},
        {"plain_gray", "DETPLAIN", -1, gray(), "format=4 stride=10 size=8x4 first=60"},
        {"plain_mjpeg", "DETPLAIN", -1, mjpeg(), "format=2 stride=333 size=8x4 first=255"},
        {"gray_wanted_from_bgr", "DETFX", 0, bgr(),
         "format=4 stride=" + std::to_string(gray_stride) + " size=8x4 first=90"},
        {"bgr_wanted_from_gray", "DETFX", 1, gray(),
         "format=0 stride=" + std::to_string(bgr_stride) + " size=8x4 first=60"},
        {"other_answer_as_delivered", "DETFX", 7, gray(), "format=4 stride=10 size=8x4 first=60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frames are built while the table is initialised, so a failed build would otherwise
        // show up only as a null pointer inside NextFrame.
        ASSERT_TRUE(c.frame);
        record.Clear();
        // The preference travels in the options text, giving for example
        // {"fixture_input_format":0}, from which the fixture takes its answer.
        auto backend = Make(c.type, R"({"fixture_input_format":)" + std::to_string(c.preference) + "}");
        backend->Configure(DetectorOptions(), Image());
        EXPECT_EQ(backend->PreferredInputFormat(), c.preference);
        EXPECT_TRUE(backend->NextFrame(c.frame, 2.5).empty());
        EXPECT_EQ(record.With("next_frame "), std::vector<std::string>{c.expected + " time=2.5 zeroed=1"});
    }
}

TEST_F(PluginDetectorTest, MalformedResultsAreHandledPartByPart) {
    struct Case {
        const char* scenario;
        size_t meteors;
        std::vector<std::string> log;
    };
    // Missing or impossible meteor lists count as an empty result and log nothing. Only a failed
    // call is an error. In "full" two frames are bad, and each is dropped with a warning that
    // names its index, while both meteors are kept.
    const Case cases[] = {
        {"none", 0, {}},
        {"null_meteors", 0, {}},
        {"zero_count", 0, {}},
        {"negative_count", 0, {}},
        {"fail", 0, {"error|PluginDetectorBackend: next_frame failed for 'DETFX' (status=4, error=frame rejected)"}},
        {"full",
         2,
         {"warning|PluginDetectorBackend: ignoring invalid frame 1 in result from 'DETFX'",
          "warning|PluginDetectorBackend: ignoring invalid frame 3 in result from 'DETFX'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto backend = Make("DETFX", std::string(R"({"fixture_scenario":")") + c.scenario + "\"}");
        backend->Configure(DetectorOptions(), Image());
        // Created after Configure, so the expected lists hold only what NextFrame logs.
        LogCapture log;
        MeteorPtrList meteors = backend->NextFrame(Bundle(FrameFormat::GRAY8, 8, 4, 8, 1), 7.0);
        EXPECT_EQ(meteors.size(), c.meteors);
        EXPECT_EQ(log.Lines(), c.log);
    }
}

// Has to follow the same formula as the pixel data the plug-in hands out. Byte 100 is 100 * 7 + 1
// = 701, stored as 189. Since 7 is odd, values repeat only after 256 bytes, so a wrong offset or
// stride shows.
uint8_t FixturePixel(size_t i) {
    return static_cast<uint8_t>(i * 7 + 1);
}

// The offset and stride describe the plug-in's buffer, not the copied image, whose own stride may
// differ. With offset 200 and stride 5, the first pixel of row 1 is byte 205.
bool RowsMatch(const Image& img, size_t offset, size_t stride, size_t row_bytes) {
    for (uint64_t y = 0; y < img.height; ++y)
        for (size_t x = 0; x < row_bytes; ++x)
            if (img.Row(y)[x] != FixturePixel(offset + y * stride + x)) return false;
    return true;
}

TEST_F(PluginDetectorTest, ResultRecordsAreCopiedFieldByField) {
    auto backend = Make("DETFX", R"({"fixture_scenario":"full"})");
    backend->Configure(DetectorOptions(), Image());
    MeteorPtrList meteors = backend->NextFrame(Bundle(FrameFormat::GRAY8, 8, 4, 8, 1), 7.0);
    ASSERT_EQ(meteors.size(), 2u);
    // The plug-in reuses its memory on the next call; the copies must not change.
    backend->NextFrame(Bundle(FrameFormat::GRAY8, 8, 4, 8, 1), 9.0);

    const auto& a = *meteors[0];
    // Four different numbers, so two swapped coordinates cannot pass unnoticed.
    EXPECT_EQ((std::vector<int32_t>{a.beginX, a.beginY, a.endX, a.endY}), (std::vector<int32_t>{1, 2, 30, 40}));
    EXPECT_EQ(a.eventTime, 7.0);
    EXPECT_EQ(a.duration, 0.5);
    EXPECT_EQ(a.speed, 12.5);
    EXPECT_EQ(a.length, 50.0);
    EXPECT_EQ(a.pixelSpeed, 100.0);
    EXPECT_EQ(a.box.left, 1);
    EXPECT_EQ(a.box.top, 2);
    EXPECT_EQ(a.box.right, 31);
    EXPECT_EQ(a.box.bottom, 41);
    EXPECT_FALSE(a.flag_a);
    EXPECT_TRUE(a.flag_b);
    // The record holds a float, so the expected value is narrowed in the same way; the double
    // 29.97 would not be equal.
    EXPECT_EQ(a.fps, static_cast<float>(29.97));
    EXPECT_EQ(a.id, -1);  // record defaults stay
    EXPECT_EQ(a.magnitude, 99.0);
    ASSERT_EQ(a.trajectory.size(), 3u);
    // The middle point of three shows that the copy steps through the array correctly, which the
    // first point alone would not.
    const auto& p1 = a.trajectory[1];
    EXPECT_EQ(p1.point.x, 13);
    EXPECT_EQ(p1.point.y, 14);
    EXPECT_EQ((std::vector<int64_t>{p1.rect.left, p1.rect.top, p1.rect.right, p1.rect.bottom}),
              (std::vector<int64_t>{11, 12, 15, 16}));
    EXPECT_DOUBLE_EQ(p1.time, 6.9);
    // The negative sum shows that the sign survives the copy.
    EXPECT_EQ((std::vector<int32_t>{p1.bmax, p1.bavg, p1.bsum, p1.bcnt}), (std::vector<int32_t>{20, 21, -22, 23}));
    EXPECT_EQ(p1.flag, 0);

    // Frames 1 (stride below width) and 3 (no grey) are gone; 0 has colour, 2 only grey.
    ASSERT_EQ(a.frames.size(), 2u);
    const auto& f0 = *a.frames[0];
    EXPECT_EQ(f0.image.width, 4u);
    EXPECT_EQ(f0.image.height, 3u);
    EXPECT_EQ(f0.image.format, ImageFormatGray8);
    EXPECT_TRUE(f0.image.owner);
    // The plug-in's rows are 8 bytes apart with 4 visible pixels, so the gaps must not end up in
    // the copy. The colour image below has 4 * 3 = 12 bytes a row and no gaps, and starts at byte
    // 100.
    EXPECT_TRUE(RowsMatch(f0.image, 0, 8, 4));
    ASSERT_TRUE(f0.color);
    EXPECT_EQ(f0.color->format, ImageFormatBgr24);
    EXPECT_TRUE(RowsMatch(*f0.color, 100, 12, 12));
    // The plug-in's result has no frame bundle and no frame time to give, so both keep their empty
    // defaults.
    EXPECT_FALSE(f0.bundle);
    EXPECT_EQ(f0.time, 0.0);
    // Index 1 in the copy is the plug-in's frame 2, since the dropped frame leaves no gap in the
    // list.
    const auto& f2 = *a.frames[1];
    EXPECT_EQ(f2.image.width, 5u);
    EXPECT_EQ(f2.image.height, 2u);
    EXPECT_TRUE(RowsMatch(f2.image, 200, 5, 5));
    EXPECT_FALSE(f2.color);

    const auto& b = *meteors[1];
    EXPECT_EQ(b.beginX, -1);
    EXPECT_EQ(b.eventTime, 8.0);
    EXPECT_TRUE(b.flag_a);
    // A negative count or a null pointer empties only that part; the meteor itself and its other
    // fields are still copied.
    EXPECT_TRUE(b.trajectory.empty());  // point_count -5
    EXPECT_TRUE(b.frames.empty());      // frames pointer null
}

TEST_F(PluginDetectorTest, FinishReturnsOpenMeteors) {
    auto backend = Make("DETFX", R"({"fixture_scenario":"full"})");
    backend->Configure(DetectorOptions(), Image());
    // Finish converts its result the same way as NextFrame, and the event time of 100 marks these
    // meteors as coming from the finish call.
    MeteorPtrList meteors = backend->Finish();
    ASSERT_EQ(meteors.size(), 2u);
    EXPECT_EQ(meteors[0]->eventTime, 100.0);

    auto failing = Make("DETFX", R"({"fixture_scenario":"fail"})");
    failing->Configure(DetectorOptions(), Image());
    LogCapture log;
    // A failing finish gives an empty list and one error that names the call; nothing is thrown.
    EXPECT_TRUE(failing->Finish().empty());
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "error|PluginDetectorBackend: finish failed for 'DETFX' (status=4, error=frame rejected)"});
}

TEST_F(PluginDetectorTest, OptionsAndConfigureFailures) {
    auto backend = Make("DETFX", R"({"fixture_configure_fails":true})");
    // Starts before Configure, because the configure error is the first of the expected lines.
    LogCapture log;
    backend->Configure(DetectorOptions(), Image());
    // A failed Configure does not shut the back-end down: the options that follow still reach the
    // plug-in.
    backend->SetOption("FrameBufferCount", "12");
    backend->SetOption("unsupported_gain", "3");
    backend->SetOption("fail", "1");
    // The log level depends on the answer. An accepted option is silent, an unsupported one is
    // only a debug line, and another failure is an error with the plug-in's status and text.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "error|PluginDetectorBackend: configure failed for 'DETFX' (status=4, error=bad settings)",
                  "debug|PluginDetectorBackend: option 'unsupported_gain' unsupported by 'DETFX', error=unknown key",
                  "error|PluginDetectorBackend: option 'fail' failed for 'DETFX' (status=4, error=option broke)"}));
    EXPECT_EQ(record.With("set_option "),
              (std::vector<std::string>{"FrameBufferCount=12", "unsupported_gain=3", "fail=1"}));
}

TEST_F(PluginDetectorTest, CountsReportClearAndDestroy) {
    {
        auto backend = Make("DETFX", "{}");
        EXPECT_EQ(backend->TrackedObjectCount(), 0u);
        EXPECT_EQ(backend->MovingObjectCount(), 0u);
        // A line that is already there shows that the report is appended and does not replace the
        // list.
        std::vector<std::string> lines{"earlier"};
        backend->MemoryReport(lines);
        EXPECT_EQ(lines, (std::vector<std::string>{"earlier", "detector plugin type=DETFX memory_stats=unavailable"}));
        backend->Clear();
        // The whole record is compared, so creating the back-end, asking for counts and asking for
        // the memory report must leave no lines in it.
        EXPECT_EQ(record.Lines(), std::vector<std::string>{"clear"});
    }
    // Leaving the block destroys the back-end, which must release the plug-in's context exactly
    // once.
    EXPECT_EQ(record.Lines(), (std::vector<std::string>{"clear", "destroy"}));
}

TEST_F(PluginDetectorTest, WithoutAContextNothingIsCalled) {
    LogCapture log;
    // A context handed back with a failed create is destroyed at once.
    EXPECT_EQ(CreatePluginDetectorBackend(*FindPluginEntry(plugins.detector, "DETBROKEN"), "{}"), nullptr);
    EXPECT_EQ(record.Lines(), std::vector<std::string>{"destroy"});

    // A copy of the entry, so removing its create function leaves the loaded plug-in table as it
    // was.
    DetectorPluginEntry no_create = *FindPluginEntry(plugins.detector, "DETFX");
    no_create.table.create = nullptr;
    PluginDetectorBackend backend(no_create, "{}");
    EXPECT_EQ(backend.context, nullptr);
    // Without a context each call returns its neutral value: -1 for the format, empty lists for
    // meteors. The calls may come in the usual order, so a caller needs no check of its own.
    EXPECT_EQ(backend.PreferredInputFormat(), -1);
    backend.Configure(DetectorOptions(), Image());
    EXPECT_TRUE(backend.NextFrame(Bundle(FrameFormat::GRAY8, 8, 4, 8, 1), 1.0).empty());
    EXPECT_TRUE(backend.Finish().empty());
    backend.SetOption("a", "b");
    backend.Clear();
    // Still only the line from the failed create above: none of the calls on the back-end without
    // a context reached the plug-in, and neither did its destructor's part so far.
    EXPECT_EQ(record.Lines(), std::vector<std::string>{"destroy"});
    // Two errors in all, both from creation. The later calls add nothing, so a camera without a
    // context would not fill the log with every frame.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "error|PluginDetectorBackend: failed to create detector plugin 'DETBROKEN' (status=4, error=camera "
                  "model unknown)",
                  "error|PluginDetectorBackend: detector plugin 'DETFX' has no create function"}));
}

// A camera with nothing to capture: only its detector side is used here.
class IdleCam : public Cam {
public:
    using Cam::Cam;
    bool ResetStopRequest() override { return false; }
    bool RequestStop() override { return false; }
    bool Start() override { return false; }
    void Stop(bool) override {}
};

TEST_F(PluginDetectorTest, CameraDrivesTheNamedPluginOrFallsBack) {
    CameraConfig config;
    config.name = "east";
    config.fps = 25;
    config.bufferTime = 1.0f;
    config.detector_type = "DETFX";
    // Input format 0 asks for grey, and the scenario "none" makes the plug-in return no meteors.
    config.detector_options = R"({"fixture_input_format":0,"fixture_scenario":"none"})";
    // Declared before the cameras, which receive its address, so that it outlives them.
    MeteorQueue queue;
    {
        IdleCam cam(config, &queue, StationCfg(), &plugins.detector);
        // An assertion rather than an expectation, since everything below reads what the plug-in
        // recorded.
        ASSERT_NE(dynamic_cast<PluginDetectorBackend*>(CamTestView::Backend(cam)), nullptr);
        nlohmann::json sent = Sent();
        EXPECT_EQ(sent["FrameBufferCount"], 25);  // from the camera's fps and buffer time
        EXPECT_EQ(sent["TrackingTrajectoryMax"], 75);
        // The camera's option text is merged into the settings as well as being sent whole as
        // plugin_config below.
        EXPECT_EQ(sent["fixture_input_format"], 0);
        std::vector<std::string> options = record.With("set_option ");
        // Searched for rather than compared as a list, so the camera may set other options in any
        // order.
        EXPECT_NE(std::find(options.begin(), options.end(), "result_mode=block"), options.end());
        EXPECT_NE(std::find(options.begin(), options.end(), "plugin_config=" + config.detector_options), options.end());
        CamTestView::ProcessFrame(cam, Bundle(FrameFormat::BGR24, 8, 4, 24, 77), 3.0);
        std::vector<std::string> frames = record.With("next_frame ");
        ASSERT_EQ(frames.size(), 1u);
        // The frame went in as BGR and arrives as format 4, grey, so the camera's path respects
        // the preference too.
        EXPECT_EQ(frames[0].rfind("format=4 ", 0), 0u) << frames[0];
    }
    EXPECT_EQ(record.With("destroy").size(), 1u);  // the camera's back-end went with it

    // Starts only now, so warnings from the first camera cannot be mistaken for those of the
    // fallback.
    LogCapture log;
    config.detector_type = "DETBROKEN";
    IdleCam fallback(config, &queue, StationCfg(), &plugins.detector);
    // The plug-in exists but fails to create its context, so the camera must end up with a
    // back-end of another type and say so in a warning.
    EXPECT_EQ(dynamic_cast<PluginDetectorBackend*>(CamTestView::Backend(fallback)), nullptr);
    std::vector<std::string> warnings = log.With("warning|");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "Detector plugin 'DETBROKEN' could not create a context, falling back to builtin"),
              warnings.end());
}

}  // namespace
